// Registers the play-along's waiting screens: the interlude, the advertising break and the
// final ranking.
#include "playalong/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerNextQuestionScreen(App& app);
void registerAdsScreen(App& app);
void registerScoreScreen(App& app);

void registerPlayalongWaitingScreens(App& app) {
    registerNextQuestionScreen(app);
    registerAdsScreen(app);
    registerScoreScreen(app);
}

}  // namespace quiz
