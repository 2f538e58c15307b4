// Registers the play-along's question screens.
#include "playalong/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerPlayalongQuestionScreens(App& app) {
    (void)app;
}

}  // namespace quiz
