// The app against the real back-end: quizoria-server started as a child process on 127.0.0.1
// (a free port, a fresh data folder), and the app's own user, game and score modules on a
// headless phone with real HTTP (libcurl) on the real clock. Every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "real_server_phone.h"
#include "server_process.h"

namespace quiz::testing {

#ifndef QZ_SERVER_BINARY
TEST(AppAgainstRealServer, NeedsTheServerInTheSameBuild) {
    GTEST_SKIP() << "quizoria-server is not part of this build (QZ_PARTS)";
}
#else
namespace {

using engine::Json;

class AppAgainstRealServer : public ::testing::Test, public RealServerPhone {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server.base().empty()) << "quizoria-server did not start:\n" << server.log();
        startApp(configFor(server));
    }
    void TearDown() override { app.reset(); }  // while its server still answers

    /// Deals a game through the app's game module (a duel's when a room is given) and waits
    /// for its photos: its score may then be uploaded.
    void dealGame(const std::optional<std::string>& room) {
        double reached = 0;
        app->game->new_(room, true, [&](double p) { reached = p; });
        ASSERT_TRUE(runUntil([&] { return reached >= 1; }, 30000)) << alertLine();
        EXPECT_FALSE(app->game->idGame.empty()) << "a signed-in player's deal carries its game";
    }

    /// Uploads a finished game's score through the app's score module.
    void uploadScore(int points) {
        const double before = app->user->numGamesPlayed;
        app->game->score = points;
        app->score->update();
        EXPECT_TRUE(runUntil([&] { return app->user->numGamesPlayed > before; }))
            << "the score was not acknowledged; " << alertLine();
    }

    ServerProcess server;
};

}  // namespace

TEST_F(AppAgainstRealServer, RegistersSignsInPlaysWithPhotosUploadsTheScoreAndFindsItsRank) {
    // A rival with more points, so that the own rank is not trivially the first.
    ASSERT_TRUE(registerPlayer("Bruno", "bruno_e2e", "bruno@exemple.ch"));
    const Json rivalId = app->user->id;
    dealGame(std::string("salle-e2e"));  // a duel's finalist may score past a solo game's 270
    uploadScore(300);
    app->user->disconnect();

    // Registration, then a fresh sign-in with the same account.
    ASSERT_TRUE(registerPlayer("Léa", "lea_e2e", "lea@exemple.ch"));
    ASSERT_TRUE(app->user->id.is_string());
    const std::string ownId = app->user->id.get<std::string>();
    EXPECT_EQ(ownId.size(), 32u) << "the id is the account's 128-bit secret";
    const std::string publicId = app->user->publicId;
    EXPECT_FALSE(publicId.empty());
    app->user->disconnect();
    // Signing out replaces the credential on the back-end (the app does not wait for it).
    ASSERT_TRUE(runUntil([&] { return device.http().pendingCount() == 0; }));
    int signedIn = 0;
    std::string failure;
    app->user->connect(
        "LEA@exemple.ch", "secret-pass-123", [&] { signedIn = 1; },
        [&](const std::string& message) {
            signedIn = -1;
            failure = message;
        });
    ASSERT_TRUE(runUntil([&] { return signedIn != 0; })) << alertLine();
    ASSERT_EQ(signedIn, 1) << failure;
    EXPECT_TRUE(app->user->isConnected);
    ASSERT_TRUE(app->user->id.is_string());
    const std::string currentId = app->user->id.get<std::string>();
    EXPECT_NE(currentId, ownId) << "signing out replaced the credential";
    EXPECT_EQ(currentId.size(), 32u);
    EXPECT_EQ(app->user->publicId, publicId) << "the same account";
    EXPECT_EQ(app->user->nickname, "lea_e2e");

    // A solo game: 32 questions, the photos downloaded whole, the progress up to exactly 1.
    std::vector<double> progress;
    app->game->new_(std::nullopt, false, [&](double p) { progress.push_back(p); });
    ASSERT_TRUE(runUntil([&] { return !progress.empty() && progress.back() >= 1; }, 30000))
        << alertLine();
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(app->game->questions.size(), 32u);
    ASSERT_GE(app->game->persons.size(), 4u);
    const std::filesystem::path temp = device.files().dir(engine::BaseDir::Temporary);
    for (const core::Person& person : app->game->persons) {
        const std::string name = person.filename;
        const auto saved = temp / name;
        ASSERT_TRUE(std::filesystem::exists(saved)) << name;
        EXPECT_EQ(std::filesystem::file_size(saved), static_cast<std::uintmax_t>(person.filesize))
            << name;
        EXPECT_EQ(fileBytes(saved), fileBytes(server.photosDir() / name)) << name;
    }

    // The score, then the leaderboard with the own entry and rank.
    uploadScore(120);
    EXPECT_EQ(app->user->numGamesPlayed, 1);
    Json board;
    bool boardFailed = false;
    app->score->getScores([&](const Json& data) { board = data; }, [&] { boardFailed = true; });
    ASSERT_TRUE(runUntil([&] { return !board.is_null() || boardFailed; })) << alertLine();
    ASSERT_FALSE(boardFailed);
    const Json& top = board["topScores"];
    ASSERT_EQ(top.size(), 2u) << board.dump();
    EXPECT_EQ(top[0]["userName"], "bruno_e2e");
    EXPECT_NE(top[0]["idUser"], rivalId) << "another player's secret id was handed out";
    EXPECT_EQ(top[1]["idUser"], currentId);
    EXPECT_EQ(top[1]["userScore"], 120);
    EXPECT_EQ(board["userScore"]["rank"], 2);
    EXPECT_EQ(board["userScore"]["score"], 120);
}
#endif  // QZ_SERVER_BINARY

}  // namespace quiz::testing
