// Registers the play-along's waiting screens.
#include "playalong/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerPlayalongWaitingScreens(App& app) {
    (void)app;
}

}  // namespace quiz
