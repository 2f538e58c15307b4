// Registers the shell's screens: the main menu, the game-type screen and the web page screen.
#include "shell/screen.h"

namespace quiz {

void registerMenuScreen(App& app);
void registerGameTypeScreen(App& app);
void registerWebViewScreen(App& app);

void registerShellScreens(App& app) {
    registerMenuScreen(app);
    registerGameTypeScreen(app);
    registerWebViewScreen(app);
}

}  // namespace quiz
