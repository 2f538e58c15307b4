// Registers the screens of this subsystem.
#include "shell/screen.h"

namespace quiz {

void registerCommunityScreens(App& app) {
    (void)app;
}

}  // namespace quiz
