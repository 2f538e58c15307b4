// Registers the screens of this subsystem. scene_manche_une comes with the duel screens; until
// then the shell's placeholder stands under its name.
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
