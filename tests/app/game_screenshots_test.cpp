// Screenshots of the moments a player looks at: the asker choice, the bet of round two and
// the answer screen at the reveal (in game_screenshots/ of the test's working folder).
#include <filesystem>

#include "game_fixture.h"

namespace quiz::gametest {
namespace {

std::string shot(const std::string& name) {
    std::filesystem::create_directories("game_screenshots");
    return "game_screenshots/" + name;
}

TEST(GameScreens, ScreenshotsOfTheAskerChoiceTheRoundTwoBetAndTheReveal) {
    for (const char* profile : {"iphone4", "iphonex"}) {
        GamePhone p(profile);
        p.start();
        p.startSoloGame();
        p.advance(kFacesShownMs);
        EXPECT_TRUE(p.device.screenshot(shot(std::string(profile) + "_choose_person.png")));
        // Round one: a right answer, a wrong one, and the 50/50's question left to time.
        p.playRoundOne(1, true);
        p.nextScreen();
        p.playRoundOne(2, false);
        p.nextScreen();
        p.advance(kFacesShownMs);
        ASSERT_TRUE(p.tapId("face3"));
        p.advance(kSlideMs + 1000);
        EXPECT_TRUE(p.device.screenshot(shot(std::string(profile) + "_bet_round_one.png")));
        p.advance(kBetToAnswerMs - 1000 + kSlideMs + kCountdownStartMs);
        ASSERT_TRUE(p.answer(true));
        p.advance(720);
        EXPECT_TRUE(p.device.screenshot(shot(std::string(profile) + "_answer_reveal.png")));
        p.nextScreen();
        ASSERT_TRUE(p.tapText("COMMENCER"));
        p.advance(kSlideMs);
        p.playRoundTwo(30, 1, false);
        p.nextScreen();
        p.advance(600);
        EXPECT_TRUE(p.device.screenshot(shot(std::string(profile) + "_bet_round_two.png")));
        ASSERT_TRUE(p.tapId("bet40"));
        p.advance(4600);
        p.advance(kFacesShownMs);
        ASSERT_TRUE(p.tapId("face4"));
        p.advance(kSlideMs + 3500);
        EXPECT_TRUE(p.device.screenshot(shot(std::string(profile) + "_answer_rows.png")));
        p.advance(3000 + 4200);
        EXPECT_TRUE(p.device.screenshot(shot(std::string(profile) + "_answer_countdown.png")));
    }
}

}  // namespace
}  // namespace quiz::gametest
