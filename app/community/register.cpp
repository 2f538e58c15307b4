// Registers the screens of this subsystem.
#include "shell/screen.h"

namespace quiz {

void registerLeaderboardScreen(App& app);
void registerSubmitQuestionScreen(App& app);

void registerCommunityScreens(App& app) {
    registerLeaderboardScreen(app);
    registerSubmitQuestionScreen(app);
}

}  // namespace quiz
