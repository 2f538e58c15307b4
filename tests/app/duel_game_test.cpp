// Whole duels on two phones that meet through one rooms hub: the start on both devices, the
// READY of each round introduction, the bets and answers exchanged, the final decided by the
// scores (or the faster last answer) and its transfer of points, and the end of a duel whose
// opponent leaves.
#include <gtest/gtest.h>

#include "duel_match.h"

namespace quiz::dueltest {
namespace {

TEST(DuelGame, BothDevicesFetchTheRoomsDataAndMeetOnRoundOne) {
    Duel d;
    d.meet();
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheUne); }, 20000));
    EXPECT_TRUE(d.a.game().isMulti);
    EXPECT_TRUE(d.a.game().isFirstPlayer);
    EXPECT_FALSE(d.b.game().isFirstPlayer);
    EXPECT_EQ(d.a.game().opponentName, "Bruno Kerr");
    EXPECT_EQ(d.b.game().opponentName, "Ana Lopes");
    EXPECT_TRUE(
        d.a.visible("Vous jouez une partie contre Bruno Kerr.\n\nLes questions sont posées "
                    "automatiquement et aléatoirement."));
    EXPECT_TRUE(d.b.visible("Vous jouez une partie contre Ana Lopes.", true));
    EXPECT_TRUE(d.a.visible("JEU EN DUEL"));
    const std::string url = std::string(kBase) + "api/game/data/" + d.room;
    for (DuelPhone* p : {&d.a, &d.b}) {
        int asked = 0;
        for (const auto& r : p->device.fakeHttp()->sent()) asked += r.url == url;
        EXPECT_EQ(asked, 1);
    }
    // The room is closed to everyone else.
    auto info = d.a.multiplayer().client().room();
    EXPECT_FALSE(info.open);
    EXPECT_FALSE(info.visible);
    EXPECT_EQ(info.customProperties["nickname"], "deadroom");
    // Both devices deal the same questions.
    EXPECT_EQ(d.a.game().questions, d.b.game().questions);
}

TEST(DuelGame, AWholeDuelScoresBothPlayersAndTheFinalistTakesTheOpponentsPoints) {
    Duel d;
    d.startRoundOne();
    // Round one, bets 5, 10, 20: A 35, B 20.
    d.question(true, false);
    d.question(true, false);
    d.question(true, true);
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheDeux); }, 3000));
    EXPECT_EQ(d.a.game().score, 35);
    EXPECT_EQ(d.b.game().score, 20);
    EXPECT_EQ(d.a.game().opponentScore, 20);
    EXPECT_EQ(d.b.game().opponentScore, 35);
    ASSERT_TRUE(d.ready());
    // Round two: A wins its 10 (45), the rest is lost on both sides.
    d.question(true, false, 10, 10);
    EXPECT_EQ(d.b.game().getOpponentBetStatus(10), Game::betWon);
    EXPECT_EQ(d.a.game().getOpponentBetStatus(10), Game::betLost);
    d.question(false, false, 20, 20);
    d.question(false, false, 30, 30);
    d.question(false, false, 40, 40);
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheFinal); }, 3000));
    EXPECT_EQ(d.a.game().score, 45);
    EXPECT_EQ(d.b.game().score, 20);
    EXPECT_TRUE(d.a.game().canPlay);
    EXPECT_FALSE(d.b.game().canPlay);
    EXPECT_TRUE(d.a.visible(
        "Si vous choisissez la bonne réponse, vous doublez vos points et cumulez ceux de votre "
        "adversaire\u00a0: 2 x 45 + 20 = 110pts\n\nEn cas de mauvaise réponse, vos points sont "
        "divisés "
        "par 2 = 23pts et votre adversaire garde les siens."));
    EXPECT_TRUE(
        d.b.visible("Si le joueur adverse répond correctement, vous ne gagnerez pas de "
                    "points sinon vous conserverez vos points."));
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.both(screens::kAnswerQuestion));
    d.w.advance(kCountdownStartMs + 200);
    // The other player's rows take no answer: its outcome waits for the finalist's.
    d.b.answer(true);
    d.w.advance(800);
    EXPECT_EQ(d.b.game().score, 20);
    ASSERT_TRUE(d.a.answer(true));
    d.w.advance(800);
    EXPECT_EQ(d.a.game().score, 110);
    EXPECT_EQ(d.b.game().score, 0);
    EXPECT_TRUE(d.a.visible("0pts"));
    EXPECT_TRUE(d.b.visible("110pts"));
    d.w.advance(3200);
    EXPECT_EQ(d.alertText(d.a),
              "Partie terminée|Félicitations, vous avez fait un score de 110."
              "\n\nSouhaitez-vous faire une nouvelle partie\u00a0?");
    EXPECT_EQ(d.alertText(d.b),
              "Partie terminée|Vous avez fait un score de 0."
              "\n\nSouhaitez-vous faire une nouvelle partie\u00a0?")
        << "the one who did not win is not congratulated";
}

TEST(DuelGame, OnEqualScoresTheFasterLastAnswerPlaysTheFinal) {
    Duel d;
    d.startRoundOne();
    d.question(true, true);  // 5 each
    d.question(false, false);
    d.question(false, false);
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheDeux); }, 3000));
    ASSERT_TRUE(d.ready());
    d.question(false, false, 10, 10);
    d.question(false, false, 20, 20);
    d.question(false, false, 30, 30);
    d.question(false, false, 40, 40, 1500);  // B answers the last question 1.5 s after A
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheFinal); }, 3000));
    EXPECT_EQ(d.a.game().score, d.b.game().score);
    EXPECT_LT(d.a.game().lastQuestionAnswerTime + 1000, d.b.game().lastQuestionAnswerTime);
    EXPECT_TRUE(d.a.game().canPlay);
    EXPECT_FALSE(d.b.game().canPlay);
    EXPECT_TRUE(
        d.b.visible("Vous avez fait le même score mais votre adversaire a répondu plus "
                    "rapidement. Si le joueur adverse répond correctement, vous ne "
                    "gagnerez pas de points sinon vous conserverez vos points."));
    ASSERT_TRUE(d.ready());
    d.w.advance(kCountdownStartMs + 200);
    ASSERT_TRUE(d.a.answer(false));  // a wrong answer halves the finalist's points
    d.w.advance(800);
    EXPECT_EQ(d.a.game().score, 3);
    EXPECT_EQ(d.b.game().score, 5);
    EXPECT_TRUE(d.b.visible("3pts"));
}

TEST(DuelGame, TheOpponentLeavingDuringAQuestionEndsTheDuelOnTheGameTypeScreen) {
    Duel d;
    d.startRoundOne();
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kAnswerQuestion); }, 8000));
    d.w.advance(kCountdownStartMs + 1000);
    ASSERT_TRUE(d.b.tapText("Quitter la partie"));
    ASSERT_TRUE(d.b.device.answerAlert("Quitter"));
    ASSERT_TRUE(d.w.runUntil([&] { return !d.alertText(d.a).empty(); }, 3000));
    EXPECT_EQ(d.alertText(d.a),
              "Multijoueur|Votre adversaire ayant quitté la partie, celle-ci est terminée.");
    ASSERT_TRUE(d.a.device.answerAlert("OK"));
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.a.scene(), screens::kGameType);
    EXPECT_EQ(d.a.app->utils->backStack(),
              (std::vector<std::string>{screens::kMenu, screens::kGameType}));
    EXPECT_EQ(d.a.multiplayer().client().state(), engine::RoomsState::disconnected);
    EXPECT_FALSE(d.a.game().isPlaying);
    EXPECT_EQ(d.b.scene(), screens::kMenu);
}

TEST(DuelGame, AJoinerWhosePhotosComeLateOpensRoundOneWithItsLastPhoto) {
    Duel d(duelFixture(3000));
    d.meet();
    const std::string url = std::string(kBase) + "api/game/data/";
    auto askedData = [&](DuelPhone& p) {
        for (const auto& r : p.device.fakeHttp()->sent())
            if (r.url == url + d.room) return true;
        return false;
    };
    ASSERT_TRUE(d.w.runUntil([&] { return askedData(d.b); }, 5000));
    // The creator's photos are all in and its READY has gone; the joiner's are still coming.
    d.w.advance(2000);
    EXPECT_EQ(d.a.scene(), screens::kNewMultiGame);
    EXPECT_EQ(d.b.scene(), screens::kNewMultiGame);
    auto* bar = dynamic_cast<engine::ProgressView*>(d.b.byId("duelProgress"));
    ASSERT_TRUE(bar);
    EXPECT_LT(bar->progress(), 1);
    ASSERT_TRUE(d.w.runUntil([&] { return d.b.scene() == screens::kMancheUne; }, 2000));
    ASSERT_TRUE(d.w.runUntil([&] { return d.a.scene() == screens::kMancheUne; }, 200));
}

TEST(DuelGame, RoundIntroductionsWaitForBothReadyAndTheCountdownSendsItAlone) {
    Duel d;
    d.meet();
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheUne); }, 20000));
    d.w.advance(kSlideMs);
    ASSERT_TRUE(d.a.tapText("JE SUIS PRÊT"));
    d.w.advance(100);
    EXPECT_EQ(d.a.overlay(), screens::kWaitingOverlay);
    EXPECT_EQ(d.a.scene(), screens::kMancheUne);
    // B's countdown reaches 0 ten seconds after its screen appeared, sends READY, and both
    // start the round.
    EXPECT_TRUE(d.b.visible("Lancement dans", true));
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kBet); }, 11000));
    EXPECT_EQ(d.a.overlay(), "");
}

}  // namespace
}  // namespace quiz::dueltest
