// Registers the screens of this subsystem.
#include "shell/screen.h"

namespace quiz {

void registerPlayalongScreens(App& app) {
    (void)app;
}

}  // namespace quiz
