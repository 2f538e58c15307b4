// The one table of the app's screens and overlays, and their registration at start-up.
#include "shell/screen_table.h"

#include <array>

#include "shell/app.h"
#include "shell/screen_names.h"

namespace quiz {

namespace {

constexpr std::array kScreens = std::to_array<ScreenEntry>({
    // The shell.
    {screens::kMenu, makeMenuScreen},
    {screens::kGameType, makeGameTypeScreen},
    {screens::kWebView, makeWebViewScreen},
    // The account.
    {screens::kLogin, makeLoginScreen},
    {screens::kRegister, makeRegisterScreen},
    // The game.
    {screens::kNewSoloGame, makeNewSoloGameScreen},
    {screens::kMancheDeux, makeMancheDeuxScreen},
    {screens::kMancheFinal, makeMancheFinalScreen},
    {screens::kChoosePerson, makeChoosePersonScreen},
    {screens::kBet, makeBetScreen},
    {screens::kAnswerQuestion, makeAnswerQuestionScreen},
    // The duel: its screens, then its overlays.
    {screens::kLobby, makeLobbyScreen},
    {screens::kNewMultiGame, makeNewMultiGameScreen},
    {screens::kMancheUne, makeMancheUneScreen},
    {screens::kCreateGameOverlay, makeCreateGameOverlay},
    {screens::kWaitingOverlay, makeWaitingOverlay},
    {screens::kRulesOverlay, makeRulesOverlay},
    {screens::kReconnectingOverlay, makeReconnectingOverlay},
    {screens::kQuickMatchOverlay, makeQuickMatchOverlay},
    {screens::kJoinCodeOverlay, makeJoinCodeOverlay},
    {screens::kRematchOverlay, makeRematchOverlay},
    // The broadcast play-along.
    {screens::kNewPlayalongGame, makeNewPlayalongGameScreen},
    {screens::kDownload, makeDownloadScreen},
    {screens::kSync, makeSyncScreen},
    {screens::kBetPlayalong, makeBetPlayalongScreen},
    {screens::kAnswerQuestionPlayalong, makeAnswerQuestionPlayalongScreen},
    {screens::kNextQuestion, makeNextQuestionScreen},
    {screens::kAds, makeAdsScreen},
    {screens::kScore, makeScoreScreen},
    // The community.
    {screens::kLeaderboard, makeLeaderboardScreen},
    {screens::kSubmitQuestion, makeSubmitQuestionScreen},
});

}  // namespace

std::span<const ScreenEntry> screenTable() {
    return kScreens;
}

void registerScreens(App& app) {
    for (const auto& entry : kScreens) {
        app.device.scenes().registerScene(entry.name,
                                          [&app, make = entry.make] { return make(app); });
    }
}

}  // namespace quiz
