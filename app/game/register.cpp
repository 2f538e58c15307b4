// Registers the screens of this subsystem.
#include "shell/screen.h"

namespace quiz {

void registerGameScreens(App& app) {
    (void)app;
}

}  // namespace quiz
