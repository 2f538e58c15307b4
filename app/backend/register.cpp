// Registers the screens of this subsystem.
#include "shell/screen.h"

namespace quiz {

void registerBackendScreens(App& app) {
    (void)app;
}

}  // namespace quiz
