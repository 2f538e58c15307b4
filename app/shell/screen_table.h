// The table of every screen and overlay of the app: its name and the factory that builds it.
// A new screen is its class, a factory beside it (declared here) and one row of the table;
// start-up registers every row with the device's scene manager.
#pragma once
#include <memory>
#include <span>

#include "engine/scene.h"

namespace quiz {

struct App;

/// Builds a fresh screen for one visit.
using ScreenFactory = std::unique_ptr<engine::Scene> (*)(App& app);

/// One row of the table: the screen's name (one of shell/screen_names.h) and its factory.
struct ScreenEntry {
    const char* name;
    ScreenFactory make;
};

/// Every screen and overlay, one row each.
std::span<const ScreenEntry> screenTable();

/// Registers every row of the table with the app's scene manager.
void registerScreens(App& app);

// The factories, each defined in its screen's file.
// The shell.
std::unique_ptr<engine::Scene> makeMenuScreen(App& app);      // scene_menu.cpp
std::unique_ptr<engine::Scene> makeGameTypeScreen(App& app);  // scene_game_type.cpp
std::unique_ptr<engine::Scene> makeWebViewScreen(App& app);   // scene_webview.cpp
// The account.
std::unique_ptr<engine::Scene> makeLoginScreen(App& app);     // scene_login.cpp
std::unique_ptr<engine::Scene> makeRegisterScreen(App& app);  // scene_register.cpp
// The game.
std::unique_ptr<engine::Scene> makeNewSoloGameScreen(App& app);     // scene_new_solo_game.cpp
std::unique_ptr<engine::Scene> makeMancheDeuxScreen(App& app);      // scene_manche_deux.cpp
std::unique_ptr<engine::Scene> makeMancheFinalScreen(App& app);     // scene_manche_final.cpp
std::unique_ptr<engine::Scene> makeChoosePersonScreen(App& app);    // scene_choose_person.cpp
std::unique_ptr<engine::Scene> makeBetScreen(App& app);             // scene_bet.cpp
std::unique_ptr<engine::Scene> makeAnswerQuestionScreen(App& app);  // scene_answer_question.cpp
// The duel: its screens, then its overlays.
std::unique_ptr<engine::Scene> makeLobbyScreen(App& app);          // scene_lobby.cpp
std::unique_ptr<engine::Scene> makeNewMultiGameScreen(App& app);   // scene_new_multi_game.cpp
std::unique_ptr<engine::Scene> makeMancheUneScreen(App& app);      // scene_manche_une.cpp
std::unique_ptr<engine::Scene> makeCreateGameOverlay(App& app);    // create_multigame_overlay.cpp
std::unique_ptr<engine::Scene> makeWaitingOverlay(App& app);       // waiting_overlay.cpp
std::unique_ptr<engine::Scene> makeRulesOverlay(App& app);         // rules_overlay.cpp
std::unique_ptr<engine::Scene> makeReconnectingOverlay(App& app);  // reconnecting_overlay.cpp
std::unique_ptr<engine::Scene> makeQuickMatchOverlay(App& app);    // quick_match_overlay.cpp
std::unique_ptr<engine::Scene> makeJoinCodeOverlay(App& app);      // join_code_overlay.cpp
std::unique_ptr<engine::Scene> makeRematchOverlay(App& app);       // rematch_overlay.cpp
// The broadcast play-along.
std::unique_ptr<engine::Scene> makeNewPlayalongGameScreen(
    App& app);                                                    // scene_new_playalong_game.cpp
std::unique_ptr<engine::Scene> makeDownloadScreen(App& app);      // scene_download.cpp
std::unique_ptr<engine::Scene> makeSyncScreen(App& app);          // scene_sync.cpp
std::unique_ptr<engine::Scene> makeBetPlayalongScreen(App& app);  // scene_bet_playalong.cpp
std::unique_ptr<engine::Scene> makeAnswerQuestionPlayalongScreen(
    App& app);  // scene_answer_question_playalong.cpp
std::unique_ptr<engine::Scene> makeNextQuestionScreen(App& app);  // scene_next_question.cpp
std::unique_ptr<engine::Scene> makeAdsScreen(App& app);           // scene_ads.cpp
std::unique_ptr<engine::Scene> makeScoreScreen(App& app);         // scene_score.cpp
// The community.
std::unique_ptr<engine::Scene> makeLeaderboardScreen(App& app);     // scene_leaderboard.cpp
std::unique_ptr<engine::Scene> makeSubmitQuestionScreen(App& app);  // scene_submit_question.cpp

}  // namespace quiz
