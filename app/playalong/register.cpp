// Registers the screens of the play-along.
#include "playalong/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerPlayalongScreens(App& app) {
    registerPlayalongEntryScreens(app);
    registerPlayalongQuestionScreens(app);
    registerPlayalongWaitingScreens(app);
}

}  // namespace quiz
