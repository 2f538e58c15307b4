// Registers the play-along's entry screens: the welcome, the downloads and the first
// synchronisation.
#include "playalong/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerNewPlayalongGameScreen(App& app);
void registerDownloadScreen(App& app);
void registerSyncScreen(App& app);

void registerPlayalongEntryScreens(App& app) {
    registerNewPlayalongGameScreen(app);
    registerDownloadScreen(app);
    registerSyncScreen(app);
}

}  // namespace quiz
