// Registers the screens of this subsystem.
#include "shell/screen.h"

namespace quiz {

void registerLoginScreen(App& app);
void registerRegisterScreen(App& app);

void registerBackendScreens(App& app) {
    registerLoginScreen(app);
    registerRegisterScreen(app);
}

}  // namespace quiz
