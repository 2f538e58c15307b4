// The play-along against the real back-end: quizoria-server started as a child process on
// 127.0.0.1 with the small test episode on the air, and the app on a headless phone with real
// HTTP (libcurl) on the real clock, from the welcome's status block through the downloads to
// an answer scored by the server; and the advertising break flipped with the server's own
// administration command while the app waits it out. Every wait is bounded. The recognitions
// are the test's own: a stand-in plugin counts the requests, the positions arrive as the
// app-wide "syncEvent".
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "playalong/sync_manager.h"
#include "real_server_phone.h"
#include "server_process.h"

namespace quiz::testing {

#ifndef QZ_SERVER_BINARY
TEST(AppPlayAlongAgainstRealServer, NeedsTheServerInTheSameBuild) {
    GTEST_SKIP() << "quizoria-server is not part of this build (QZ_PARTS)";
}
#else
namespace {

using engine::Json;

/// The server's small episode: 11 questions, the right answer of question n is
/// "ABCD"[(n - 1) % 4]; question 1 shows answer A at 00:02:10.00 and reveals at 00:02:30.00.
std::filesystem::path episodeDir() {
    return (std::filesystem::path(__FILE__).parent_path() / ".." / "server" / "fixtures" /
            "episode")
        .lexically_normal();
}
constexpr double kQuestion1ChronoMs = 134000;   // displayPropositions + 4 s
constexpr double kQuestion1ResultsMs = 150000;  // displayResults
constexpr int kQuestion1Bet = 5;                // round one, the first question's imposed bet

/// The companion plugin: counts the recognitions asked of it and keeps the fingerprint paths;
/// it recognises nothing by itself.
class RecordingPlugin : public NativePlugin {
  public:
    void viewEvent(const std::string&) override {}
    void setFingerprint(const std::string& path) override { fingerprints.push_back(path); }
    void startRecognition() override { ++recognitions; }
    void stop() override {}
    std::vector<std::string> fingerprints;
    int recognitions = 0;
};

class AppPlayAlongAgainstRealServer : public ::testing::Test, public RealServerPhone {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server.base().empty()) << "quizoria-server did not start:\n" << server.log();
        std::smatch found;
        const std::string& startup = server.startupOutput();
        ASSERT_TRUE(std::regex_search(startup, found, std::regex(R"(episode #(\d+))")))
            << "the episode was not put on the air:\n"
            << startup << server.log();
        episodeId = found[1];
        startApp(configFor(server));
        auto recording = std::make_unique<RecordingPlugin>();
        plugin = recording.get();
        app->nativePlugin = std::move(recording);
        app->nativePlugin->installWatchdog(*app);
    }
    void TearDown() override { app.reset(); }  // while its server still answers

    /// The plugin's answer to a recognition: the broadcast is at `positionMs` now.
    void recognise(double positionMs) {
        device.system().dispatchEvent("syncEvent", Json{{"timestamp", positionMs}});
    }

    /// The server's broadcast clock: the programme is at `position` now.
    void onAirAt(const std::string& position) {
        std::string out;
        ASSERT_EQ(server.command({"episode", "on-air", episodeId, position}, &out), 0)
            << out << server.commandLog();
    }
    /// Registers and opens the welcome, until its status block has opened (`block`).
    void openWelcome(engine::DisplayObject*& block) {
        ASSERT_TRUE(registerPlayer("Léa", "lea_pa", "lea.pa@exemple.ch"));
        ASSERT_TRUE(runUntil([&] { return settledOn(screens::kMenu); }, 3000));
        goTo(screens::kNewPlayalongGame);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(runUntil(
            [&] {
                block = byId("playalongStatus");
                return block && block->alpha == 1;
            },
            5000))
            << "the status block never opened; " << alertLine();
    }
    /// Taps the welcome's status block and waits for the downloads, up to the sync screen.
    void download(engine::DisplayObject& block) {
        ASSERT_TRUE(device.tap(block));
        ASSERT_TRUE(runUntil([&] { return settledOn(screens::kSync); }, 10000))
            << scene() << "; " << alertLine();
    }
    /// Registers, opens the welcome and downloads the episode, up to the sync screen.
    void downloadEpisode() {
        engine::DisplayObject* block = nullptr;
        openWelcome(block);
        if (!HasFatalFailure()) download(*block);
    }

    /// Taps answer A (the right one of question 1) and waits for the server's answer, which
    /// ranks the only player first.
    void answerAFirst() {
        auto* rowA = byId("rowA");
        ASSERT_NE(rowA, nullptr);
        ASSERT_TRUE(device.tap(*rowA));
        ASSERT_TRUE(runUntil([&] { return app->game->rank == 1; }, 5000))
            << "rank " << app->game->rank << "; " << alertLine() << "\n"
            << server.log();
    }

    /// One call of a route through the app's api; its data, or null after a failure.
    Json ask(const Route& route, const Json& params) {
        Json data;
        bool answered = false;
        app->api->call(
            route, params,
            [&](const Json& d) {
                data = d;
                answered = true;
            },
            [&](const std::string& message) {
                ADD_FAILURE() << message;
                answered = true;
            });
        EXPECT_TRUE(runUntil([&] { return answered; }, 5000)) << alertLine();
        return data;
    }

    ServerProcess server{{"--episode", episodeDir().string()}};
    std::string episodeId;
    RecordingPlugin* plugin = nullptr;
};

}  // namespace

TEST_F(AppPlayAlongAgainstRealServer, DownloadsSynchronisesAnswersRightAndIsScoredByTheServer) {
    // The welcome: the open episode's message, and the status block opens.
    engine::DisplayObject* block = nullptr;
    openWelcome(block);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(visible("L'émission a commencé ! Touchez ici pour jouer."));
    EXPECT_EQ(app->game->idEpisode, Json(std::stoll(episodeId)));
    EXPECT_EQ(app->game->rank, 0) << "no answer yet in this episode";
    const int scoreBefore = app->game->score;

    // The real downloads: the fingerprint reaches the plugin, the script the engine.
    download(*block);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(plugin->fingerprints.size(), 1u);
    EXPECT_EQ(fileBytes(plugin->fingerprints[0]), fileBytes(episodeDir() / "episode.fpr"));
    EXPECT_EQ(app->syncManager->numQuestions, 11);
    EXPECT_EQ(plugin->recognitions, 1) << "the sync screen asks for a recognition";

    // Recognised 2.5 s before question 1's countdown ends, where the server's broadcast
    // clock stands too: the answer screen, open for answers.
    onAirAt("0:02:21.5");
    recognise(kQuestion1ChronoMs + 7500);
    ASSERT_TRUE(runUntil([&] { return settledOn(screens::kAnswerQuestionPlayalong); }, 3000))
        << scene() << "; " << alertLine();
    EXPECT_EQ(app->syncManager->currentQuestion, 1);
    EXPECT_TRUE(app->syncManager->isPlaying);
    EXPECT_EQ(app->betValue, kQuestion1Bet);

    // The choice reaches the server, whose answer carries the provisional rank.
    answerAFirst();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(app->game->score, scoreBefore) << "settled only at the reveal";

    // A recognition just before the reveal: the result step comes a second later.
    recognise(kQuestion1ResultsMs - 1000);
    ASSERT_TRUE(runUntil([&] { return app->game->score == scoreBefore + kQuestion1Bet; }, 4000))
        << "score " << app->game->score << "; " << alertLine();
    EXPECT_EQ(app->game->getBetStatus(kQuestion1Bet), Game::betWon);
    EXPECT_EQ(scene(), screens::kAnswerQuestionPlayalong);
    EXPECT_EQ(app->game->rank, 1);

    // The server keeps the standing: the score, the rank and the bet won.
    const Json data = ask(app->api->playAlongData, app->user->id);
    ASSERT_TRUE(data.is_object()) << data.dump();
    EXPECT_EQ(data.value("score", Json()), scoreBefore + kQuestion1Bet) << data.dump();
    EXPECT_EQ(data.value("rank", Json()), 1) << data.dump();
    ASSERT_TRUE(data["bets"].is_array()) << data.dump();
    ASSERT_EQ(data["bets"].size(), 1u) << data.dump();
    const Json& bet = data["bets"][0];
    EXPECT_EQ(bet.value("question", Json()), 1) << bet.dump();
    EXPECT_EQ(bet.value("value", Json()), std::to_string(kQuestion1Bet)) << bet.dump();
    EXPECT_EQ(bet.value("point", Json()), kQuestion1Bet) << bet.dump();
    const Json rank = ask(app->api->playAlongRank,
                          {{"idEpisode", app->game->idEpisode}, {"idUser", app->user->id}});
    EXPECT_EQ(rank.value("rank", Json()), 1) << rank.dump();
}

// Suspended on the bet screen and resumed during the countdown: the answer screen opens at
// once, answering open, and the answer is counted by the server in its window.
TEST_F(AppPlayAlongAgainstRealServer, AResumeMidQuestionLetsThePlayerAnswerInTime) {
    downloadEpisode();
    ASSERT_FALSE(HasFatalFailure());
    onAirAt("0:02:04.5");
    recognise(124500);  // question 1's presentation
    ASSERT_TRUE(runUntil([&] { return settledOn(screens::kBetPlayalong); }, 3000))
        << scene() << "; " << alertLine();
    device.suspend();
    // The real clock runs on while the app is away: until the countdown has begun.
    runFor((kQuestion1ChronoMs - 124500) + 1500);
    device.resume();
    ASSERT_TRUE(runUntil([&] { return settledOn(screens::kAnswerQuestionPlayalong); }, 3000))
        << scene() << "; " << alertLine();
    answerAFirst();
    ASSERT_FALSE(HasFatalFailure());
    const Json data = ask(app->api->playAlongData, app->user->id);
    ASSERT_TRUE(data.is_object()) << data.dump();
    EXPECT_EQ(data["bets"].size(), 1u) << "the answer was counted: " << data.dump();
}

// A break of a length nobody planned, started and ended with the server's command while the
// app plays along: the app's re-check finds the break and opens its screen, the break's end
// brings a recognition, and the player answers the question in progress, counted by the
// server on its broadcast clock (stood still during the break).
TEST_F(AppPlayAlongAgainstRealServer, ABreakOfUnplannedLengthIsWaitedOutAndThePlayGoesOn) {
    downloadEpisode();
    ASSERT_FALSE(HasFatalFailure());
    app->syncManager->recheckIntervalMs = 500;  // the test's patience, not the product's
    onAirAt("0:02:10");
    const double t0 = device.clock().sinceLaunchMs();
    recognise(130000);  // answer A of question 1 is shown
    ASSERT_TRUE(runUntil([&] { return settledOn(screens::kAnswerQuestionPlayalong); }, 3000))
        << scene() << "; " << alertLine();

    std::string out;
    ASSERT_EQ(server.command({"episode", "ads", episodeId, "on"}, &out), 0) << out;
    const double adsOn = device.clock().sinceLaunchMs();
    ASSERT_TRUE(runUntil([&] { return settledOn(screens::kAds); }, 5000))
        << scene() << "; " << alertLine();
    runFor(2500);
    const int asked = plugin->recognitions;
    ASSERT_EQ(server.command({"episode", "ads", episodeId, "off"}, &out), 0) << out;
    const double adsOff = device.clock().sinceLaunchMs();
    ASSERT_TRUE(runUntil([&] { return plugin->recognitions > asked; }, 7000)) << alertLine();

    // The programme stood still during the break: it comes back where it was left.
    const double now = device.clock().sinceLaunchMs();
    recognise(130000 + (adsOn - t0) + (now - adsOff));
    ASSERT_TRUE(runUntil([&] { return settledOn(screens::kAnswerQuestionPlayalong); }, 3000))
        << scene() << "; " << alertLine();
    ASSERT_TRUE(runUntil(
        [&] {
            auto* countdown = byId("countdown");
            return countdown && countdown->alpha == 1;
        },
        8000))
        << "the countdown never showed";
    runFor(600);  // its text fades in last
    answerAFirst();
    ASSERT_FALSE(HasFatalFailure());
}

TEST_F(AppPlayAlongAgainstRealServer, AdvertisingBreakEndedByTheAdminCommandBringsARecognition) {
    ASSERT_TRUE(runUntil([&] { return settledOn(screens::kMenu); }, 3000));
    std::string out;
    ASSERT_EQ(server.command({"episode", "ads", episodeId, "on"}, &out), 0)
        << out << server.commandLog();
    EXPECT_EQ(ask(app->api->playAlongEndOfAds, Json()), Json({{"startSync", false}}));

    // The break is on: the screen's first question is answered "not over", nothing recognised.
    goTo(screens::kAds);
    device.advance(1000);
    EXPECT_EQ(plugin->recognitions, 0) << "asked for a recognition during the break";
    ASSERT_EQ(scene(), screens::kAds) << alertLine();

    // Ended from the server's command line: the screen's next question (5 s apart) brings
    // the recognition.
    ASSERT_EQ(server.command({"episode", "ads", episodeId, "off"}, &out), 0)
        << out << server.commandLog();
    ASSERT_TRUE(runUntil([&] { return plugin->recognitions > 0; }, 7000)) << alertLine();
    EXPECT_EQ(plugin->recognitions, 1);
    EXPECT_EQ(scene(), screens::kAds) << "the engine, not the break, opens the next screen";
}
#endif  // QZ_SERVER_BINARY

}  // namespace quiz::testing
