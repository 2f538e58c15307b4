// Whole solo games on the fixture back-end, from the new game to the end-of-game alert.
#include <algorithm>

#include "game_fixture.h"

namespace quiz::gametest {
namespace {

// Compared as a whole string with the requests sent, so it must stay the same as the address the
// app builds on the test back-end.
constexpr const char* kScoreUrl = "http://127.0.0.1:8480/api/score";

// Round one 5 + 10 + 20; round two the bets 40, 30, 20, 10; the final doubles.
void playPerfectGame(GamePhone& p) {
    // A failed ASSERT in this helper returns from the helper only; the calling test goes on and
    // fails again at its own check of the alert.
    p.startSoloGame();
    ASSERT_EQ(p.scene(), screens::kChoosePerson);
    const int afterRoundOne[] = {5, 15, 35};
    for (int q = 0; q < 3; ++q) {
        // The face changes with the question, 1 then 2 then 3, so that more than one position is
        // played.
        p.playRoundOne(1 + q % 4, true);
        EXPECT_EQ(p.game().score, afterRoundOne[q]) << "round one, question " << q + 1;
        EXPECT_TRUE(p.visible(std::to_string(afterRoundOne[q]) + " points"));
        p.nextScreen();
    }
    ASSERT_EQ(p.scene(), screens::kMancheDeux);
    ASSERT_TRUE(p.tapText("COMMENCER"));
    p.advance(kSlideMs);
    // Each bet can be used once, so the four questions use up all four. Starting from 35, the
    // score goes 75, 105, 125, 135.
    const int bets[] = {40, 30, 20, 10};
    int expected = 35;
    for (int q = 0; q < 4; ++q) {
        p.playRoundTwo(bets[q], 1 + q % 4, true);
        expected += bets[q];
        EXPECT_EQ(p.game().score, expected) << "round two, question " << q + 1;
        p.nextScreen();
    }
    ASSERT_EQ(p.scene(), screens::kMancheFinal);
    // 135 doubled is 270; half of it is 67.5, rounded up to 68.
    EXPECT_TRUE(
        p.text("Si vous choisissez la bonne réponse,\nvos points sont multipliés par 2 = "
               "270pts\n\nSi c'est une mauvaise réponse,\nvos points sont divisés par "
               "2 = 68pts"));
    ASSERT_TRUE(p.tapText("COMMENCER"));
    p.advance(kSlideMs);
    ASSERT_EQ(p.scene(), screens::kChoosePerson);
    p.advance(kFacesShownMs);
    ASSERT_TRUE(p.tapId("face2"));
    // The final has no bet screen: a face leads directly to the answer screen, so kBetToAnswerMs
    // is not waited for here.
    p.advance(kSlideMs + kCountdownStartMs);
    ASSERT_EQ(p.scene(), screens::kAnswerQuestion);
    ASSERT_TRUE(p.answer(true));
    p.advance(520);
    EXPECT_EQ(p.game().score, 270);
    // Eight choices of four askers were dealt: three in round one, four in round two and one in
    // the final. The index is 5 after the first, and seven more make 5 + 28 = 33.
    EXPECT_EQ(p.game().currentQuestionsIndex, 33);
    // The end-of-game alert opens after this pause; the tests rely on it being up when the helper
    // returns.
    p.advance(3000);
}

TEST(SoloGame, PerfectGameScoresEveryStepAndSignedInUploadsTheScore) {
    GamePhone p;
    p.signIn();
    p.start();
    playPerfectGame(p);
    auto alert = p.device.ui().currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Partie terminée");
    EXPECT_EQ(alert->text,
              "Félicitations, vous avez fait un score de 270.\n\nSouhaitez-vous faire une "
              "nouvelle partie\u00a0?");
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"Oui", "Non"}));
    EXPECT_EQ(p.requestsTo("POST", kScoreUrl), 1);
    p.advance(100);
    ASSERT_TRUE(p.device.answerAlert("Oui"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kGameType);
    // The finished game's screens are gone from the stack, so going back from here leads to the
    // menu and not into the old game.
    EXPECT_EQ(p.app->utils->backStack(),
              (std::vector<std::string>{screens::kMenu, screens::kGameType}));
}

TEST(SoloGame, TheScoreGoesBackWithTheGameTheBackEndDealtToThePlayer) {
    engine::Json fixture = soloFixture();
    // The id is put into the first answer to the game data request before the phone is built, so
    // the game is dealt with it and the upload can be checked for the same value.
    fixture["GET api/game/data"][0]["body"]["data"]["idGame"] = "g1.s.1.ab.cd";
    GamePhone p("iphone4", fixture);
    p.signIn();
    p.start();
    playPerfectGame(p);
    const engine::HttpRequest* deal = nullptr;
    const engine::HttpRequest* upload = nullptr;
    for (const auto& r : p.device.fakeHttp()->sent()) {
        // Without a break the last match wins, for the deal as for the upload.
        if (r.url == "http://127.0.0.1:8480/api/game/data") deal = &r;
        if (r.url == kScoreUrl) upload = &r;
    }
    ASSERT_TRUE(deal && upload);
    const auto header = std::find_if(deal->headers.begin(), deal->headers.end(),
                                     [](const auto& h) { return h.first == "idUser"; });
    ASSERT_NE(header, deal->headers.end()) << "the deal is asked for the signed-in player";
    // The id may be a string or a number. dump() would put quotes around a string, which the
    // header does not have, so a string is read with get.
    EXPECT_EQ(header->second, p.app->user->id.is_string() ? p.app->user->id.get<std::string>()
                                                          : p.app->user->id.dump());
    const auto body = engine::Json::parse(upload->body);
    EXPECT_EQ(body["idGame"], "g1.s.1.ab.cd");
    EXPECT_EQ(body["score"], 270);
}

TEST(SoloGame, SignedOutPlayerUploadsNothingAndNonGoesToTheMenu) {
    GamePhone p;
    p.start();
    playPerfectGame(p);
    ASSERT_TRUE(p.device.ui().currentAlert());
    // Checked with the alert already up, the point at which the signed-in game has sent its score.
    EXPECT_EQ(p.requestsTo("POST", kScoreUrl), 0);
    ASSERT_TRUE(p.device.answerAlert("Non"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kMenu);
    EXPECT_EQ(p.app->utils->backStack(),
              (std::vector<std::string>{screens::kMenu, screens::kMenu}));
}

}  // namespace
}  // namespace quiz::gametest
