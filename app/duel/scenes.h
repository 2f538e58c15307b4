// The registration of each screen and overlay of the duel, one function per file.
#pragma once

namespace quiz {

struct App;

void registerLobbyScreen(App& app);
void registerNewMultiGameScreen(App& app);
void registerMancheUneScreen(App& app);
void registerCreateGameOverlay(App& app);
void registerWaitingOverlay(App& app);
void registerRulesOverlay(App& app);
void registerReconnectingOverlay(App& app);
void registerQuickMatchOverlay(App& app);
void registerJoinCodeOverlay(App& app);
void registerRematchOverlay(App& app);

}  // namespace quiz
