// Registers the screens of this subsystem. scene_manche_une, the duel's round one, is
// registered with the duel's screens.
#include "game/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerGameScreens(App& app) {
    registerNewSoloGameScreen(app);
    registerMancheDeuxScreen(app);
    registerMancheFinalScreen(app);
    registerChoosePersonScreen(app);
    registerBetScreen(app);
    registerAnswerQuestionScreen(app);
}

}  // namespace quiz
