// Every screen and overlay of the app, one row each: the constant that names it in code, the
// name the YAML flows, the web page and the window's --script use (part of the app's outside
// face: a constant may be renamed, its text must not change), and the factory defined beside the
// screen's class in its own file. A new screen is its class plus one row here; the name
// constants (screen_names.h), the factories' declarations (screen_table.h) and the table that
// start-up registers (screen_table.cpp) are all made from these rows.
//
// Not a header to include on its own: the includer defines QZ_SCREEN(constant, name, factory)
// first, so this file has no include guard.
#ifndef QZ_SCREEN
#error "define QZ_SCREEN(constant, name, factory) before including shell/screen_list.h"
#endif

// The shell.
QZ_SCREEN(kMenu, "scene_menu", makeMenuScreen)
QZ_SCREEN(kGameType, "scene_game_type", makeGameTypeScreen)
QZ_SCREEN(kWebView, "scene_webview", makeWebViewScreen)
// The account.
QZ_SCREEN(kLogin, "scene_login", makeLoginScreen)
QZ_SCREEN(kRegister, "scene_register", makeRegisterScreen)
// The game (solo, and the rounds a duel shares with it).
QZ_SCREEN(kNewSoloGame, "scene_new_solo_game", makeNewSoloGameScreen)
QZ_SCREEN(kMancheDeux, "scene_manche_deux", makeMancheDeuxScreen)
QZ_SCREEN(kMancheFinal, "scene_manche_final", makeMancheFinalScreen)
QZ_SCREEN(kChoosePerson, "scene_choose_person", makeChoosePersonScreen)
QZ_SCREEN(kBet, "scene_bet", makeBetScreen)
QZ_SCREEN(kAnswerQuestion, "scene_answer_question", makeAnswerQuestionScreen)
// The duel: its screens, then its overlays.
QZ_SCREEN(kLobby, "scene_lobby", makeLobbyScreen)
QZ_SCREEN(kNewMultiGame, "scene_new_multi_game", makeNewMultiGameScreen)
QZ_SCREEN(kMancheUne, "scene_manche_une", makeMancheUneScreen)
QZ_SCREEN(kCreateGameOverlay, "create_multigame_overlay", makeCreateGameOverlay)
QZ_SCREEN(kWaitingOverlay, "multiplayer_waiting_for_opponent", makeWaitingOverlay)
QZ_SCREEN(kRulesOverlay, "multiplayer_rules", makeRulesOverlay)
QZ_SCREEN(kReconnectingOverlay, "multiplayer_reconnecting", makeReconnectingOverlay)
QZ_SCREEN(kQuickMatchOverlay, "multiplayer_quick_match", makeQuickMatchOverlay)
QZ_SCREEN(kJoinCodeOverlay, "join_code_overlay", makeJoinCodeOverlay)
QZ_SCREEN(kRematchOverlay, "multiplayer_rematch", makeRematchOverlay)
// The broadcast play-along.
QZ_SCREEN(kNewPlayalongGame, "scene_new_playalong_game", makeNewPlayalongGameScreen)
QZ_SCREEN(kDownload, "scene_download", makeDownloadScreen)
QZ_SCREEN(kSync, "scene_sync", makeSyncScreen)
QZ_SCREEN(kBetPlayalong, "scene_bet_playalong", makeBetPlayalongScreen)
QZ_SCREEN(kAnswerQuestionPlayalong, "scene_answer_question_playalong",
          makeAnswerQuestionPlayalongScreen)
QZ_SCREEN(kNextQuestion, "scene_next_question", makeNextQuestionScreen)
QZ_SCREEN(kAds, "scene_ads", makeAdsScreen)
QZ_SCREEN(kScore, "scene_score", makeScoreScreen)
// The community.
QZ_SCREEN(kLeaderboard, "scene_leaderboard", makeLeaderboardScreen)
QZ_SCREEN(kSubmitQuestion, "scene_submit_question", makeSubmitQuestionScreen)
