// Registers the shell's screens.
#include "shell/screen.h"

namespace quiz {

void registerShellScreens(App& app) {
    (void)app;
}

}  // namespace quiz
