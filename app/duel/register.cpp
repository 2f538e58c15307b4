// Registers the screens and overlays of the duel.
#include "duel/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerDuelScreens(App& app) {
    registerLobbyScreen(app);
    registerNewMultiGameScreen(app);
    registerMancheUneScreen(app);
    registerCreateGameOverlay(app);
    registerWaitingOverlay(app);
    registerRulesOverlay(app);
    registerReconnectingOverlay(app);
    registerQuickMatchOverlay(app);
    registerJoinCodeOverlay(app);
    registerRematchOverlay(app);
}

}  // namespace quiz
