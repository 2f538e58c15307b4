// Registers the play-along's entry screens.
#include "playalong/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerPlayalongEntryScreens(App& app) {
    (void)app;
}

}  // namespace quiz
