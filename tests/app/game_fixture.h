// A solo game on a headless phone for the game's tests: the app started on a device whose
// back-end is the solo fixture (game data of 32 questions, the askers' photos, the score
// upload), and the moves a player makes: tapping faces, waiting for the bet, answering.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer_taps.h"
#include "test_phone.h"

namespace quiz::gametest {

constexpr const char* kBase = testing::kBackendBase;
using testing::kLaunchMs;
using testing::kSlideMs;
/// From the asker choice's creation until its faces can be tapped (500 ms + 500 ms fade).
constexpr double kFacesShownMs = 1100;
/// From the bet screen's creation until the answer screen opens (0.5 + 1.2 + 3 s).
constexpr double kBetToAnswerMs = 4700;
/// From the answer screen's creation until the countdown runs.
constexpr double kCountdownStartMs = 6500;

using fixtures::fixtureDir;
using fixtures::soloFixture;

/// The game data of the fixture.
inline engine::Json soloGameData() {
    return soloFixture()["GET api/game/data"][0]["body"]["data"]["gameData"];
}

class GamePhone : public testing::TestPhone {
  public:
    explicit GamePhone(const std::string& profile = "iphone4", engine::Json fixture = soloFixture())
        : TestPhone({engine::DeviceProfile::named(profile), std::move(fixture), fixtureDir(), 7}) {}

    void signIn() {
        device.store().set(
            "user", {{"isConnected", true}, {"id", 7}, {"name", "Ana Lopes"}, {"nickname", "ana"}});
    }
    void start() {
        startApp();
        advance(kLaunchMs);
    }
    /// Opens the new solo game as the game-type screen does and waits for the asker choice.
    void startSoloGame() {
        app->utils->goTo(screens::kNewSoloGame);
        advance(500 + kSlideMs + 200);
    }

    Game& game() const { return *app->game; }

    /// The question record shown on the answer screen.
    std::optional<core::Question> shownQuestion() { return quiz::testing::shownQuestionOn(*this); }
    /// Taps the correct answer, or the first wrong one in display order.
    bool answer(bool right) { return quiz::testing::tapAnswerOn(*this, right); }

    /// One question of round one from the asker choice: a face, the imposed bet, an answer,
    /// then the 500 ms to the outcome.
    void playRoundOne(int face, bool right) {
        advance(kFacesShownMs);
        ASSERT_TRUE(tapId("face" + std::to_string(face))) << "face " << face;
        advance(kSlideMs);
        ASSERT_EQ(scene(), screens::kBet);
        advance(kBetToAnswerMs);
        ASSERT_EQ(scene(), screens::kAnswerQuestion);
        advance(kSlideMs + kCountdownStartMs);
        ASSERT_TRUE(answer(right));
        advance(520);
    }
    /// One question of round two from its bet screen: a bet, a face, an answer.
    void playRoundTwo(int bet, int face, bool right) {
        ASSERT_EQ(scene(), screens::kBet);
        ASSERT_TRUE(tapId("bet" + std::to_string(bet))) << "bet " << bet;
        advance(1200 + 3000 + kSlideMs);
        ASSERT_EQ(scene(), screens::kChoosePerson);
        advance(kFacesShownMs);
        ASSERT_TRUE(tapId("face" + std::to_string(face)));
        advance(kSlideMs);
        ASSERT_EQ(scene(), screens::kAnswerQuestion);
        advance(kCountdownStartMs);
        ASSERT_TRUE(answer(right));
        advance(520);
    }
    /// The 3-second pause after an outcome and the slide to the next screen.
    void nextScreen() { advance(3000 + kSlideMs); }

    int played(const std::string& file) {
        int n = 0;
        for (const auto& f : device.audio().played()) n += f == file;
        return n;
    }
};

}  // namespace quiz::gametest
