// Registers the screens and overlays of the duel; the rules overlay replaces the shell's
// stand-in of the same name.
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
