// The names of every screen and overlay, in one place. The strings themselves are part of the
// app's outside face: the YAML flows, the web page and the window's --script name screens by
// them, so a constant may be renamed but its text must not change.
#pragma once

namespace quiz::screens {

// The shell.
inline constexpr const char* kMenu = "scene_menu";
inline constexpr const char* kGameType = "scene_game_type";
inline constexpr const char* kWebView = "scene_webview";
// The account.
inline constexpr const char* kLogin = "scene_login";
inline constexpr const char* kRegister = "scene_register";
// The game (solo, and the rounds a duel shares with it).
inline constexpr const char* kNewSoloGame = "scene_new_solo_game";
inline constexpr const char* kMancheDeux = "scene_manche_deux";
inline constexpr const char* kMancheFinal = "scene_manche_final";
inline constexpr const char* kChoosePerson = "scene_choose_person";
inline constexpr const char* kBet = "scene_bet";
inline constexpr const char* kAnswerQuestion = "scene_answer_question";
// The duel: its screens, then its overlays.
inline constexpr const char* kLobby = "scene_lobby";
inline constexpr const char* kNewMultiGame = "scene_new_multi_game";
inline constexpr const char* kMancheUne = "scene_manche_une";
inline constexpr const char* kCreateGameOverlay = "create_multigame_overlay";
inline constexpr const char* kWaitingOverlay = "multiplayer_waiting_for_opponent";
inline constexpr const char* kRulesOverlay = "multiplayer_rules";
inline constexpr const char* kReconnectingOverlay = "multiplayer_reconnecting";
inline constexpr const char* kQuickMatchOverlay = "multiplayer_quick_match";
inline constexpr const char* kJoinCodeOverlay = "join_code_overlay";
inline constexpr const char* kRematchOverlay = "multiplayer_rematch";
// The broadcast play-along.
inline constexpr const char* kNewPlayalongGame = "scene_new_playalong_game";
inline constexpr const char* kDownload = "scene_download";
inline constexpr const char* kSync = "scene_sync";
inline constexpr const char* kBetPlayalong = "scene_bet_playalong";
inline constexpr const char* kAnswerQuestionPlayalong = "scene_answer_question_playalong";
inline constexpr const char* kNextQuestion = "scene_next_question";
inline constexpr const char* kAds = "scene_ads";
inline constexpr const char* kScore = "scene_score";
// The community.
inline constexpr const char* kLeaderboard = "scene_leaderboard";
inline constexpr const char* kSubmitQuestion = "scene_submit_question";

}  // namespace quiz::screens
