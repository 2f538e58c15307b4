// Coming back after a network drop: a duel survives a lost connection of up to 30 seconds,
// the player sees "Connexion perdue, reconnexion..." and the opponent that the other is
// reconnecting; past that the duel ends on both phones with the usual alert.
#include <gtest/gtest.h>

#include "duel_match.h"

namespace quiz::dueltest {
namespace {

constexpr const char* kOwnDrop = "Connexion perdue, reconnexion...";
constexpr const char* kOpponentDrop = "Votre adversaire se reconnecte...";

std::string alertOf(DuelPhone& p) {
    auto alert = p.device.ui().currentAlert();
    return alert ? alert->title + "|" + alert->text : "";
}

TEST(DuelDrop, AConnectionLostFor20SecondsComesBackIntoTheDuel) {
    Duel d;
    d.startRoundOne();
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kAnswerQuestion); }, 8000));
    d.w.advance(kCountdownStartMs + 200);
    ASSERT_TRUE(d.a.answer(true));
    d.w.hub.setOffline("p-bruno", true);  // Bruno's network goes down
    d.w.advance(1000);
    EXPECT_EQ(d.b.overlay(), screens::kReconnectingOverlay);
    EXPECT_TRUE(d.b.visible(kOwnDrop));
    EXPECT_EQ(d.a.overlay(), screens::kReconnectingOverlay);
    EXPECT_TRUE(d.a.visible(kOpponentDrop));
    d.w.advance(19000);
    EXPECT_TRUE(alertOf(d.a).empty());
    EXPECT_TRUE(alertOf(d.b).empty());
    EXPECT_TRUE(d.b.visible(kOwnDrop));
    d.w.hub.setOffline("p-bruno", false);
    ASSERT_TRUE(d.w.runUntil([&] { return d.a.overlay() == "" && d.b.overlay() == ""; }, 3000));
    // Bruno's time ran out meanwhile; his answer reaches Ana and the duel goes on.
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kBet); }, 8000))
        << d.a.scene() << " / " << d.b.scene();
    EXPECT_EQ(d.a.game().score, 5);
    EXPECT_EQ(d.b.game().opponentScore, 5);
    EXPECT_EQ(d.a.game().opponentAvailableBets[0][5], Game::betLost);
}

TEST(DuelDrop, AConnectionThatDoesNotComeBackEndsTheDuelForBoth) {
    Duel d;
    d.startRoundOne();
    d.w.hub.setOffline("p-bruno", true);
    d.w.advance(29000);
    EXPECT_TRUE(alertOf(d.a).empty()) << "still within the 30 seconds";
    EXPECT_TRUE(d.a.visible(kOpponentDrop));
    ASSERT_TRUE(d.w.runUntil([&] { return !alertOf(d.a).empty() && !alertOf(d.b).empty(); }, 3000));
    const std::string left =
        "Multijoueur|Votre adversaire ayant quitté la partie, celle-ci est terminée.";
    EXPECT_EQ(alertOf(d.a), left);
    EXPECT_EQ(alertOf(d.b), left);
    EXPECT_EQ(d.a.overlay(), "");
    EXPECT_EQ(d.b.overlay(), "");
    ASSERT_TRUE(d.b.device.answerAlert("OK"));
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.b.scene(), screens::kGameType);
}

TEST(DuelDrop, TheWaitingOverlayComesBackWithTheConnection) {
    Duel d;
    d.meet();
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheUne); }, 20000));
    d.w.advance(kSlideMs);
    ASSERT_TRUE(d.a.tapText("JE SUIS PRÊT"));
    d.w.advance(500);
    ASSERT_EQ(d.a.overlay(), screens::kWaitingOverlay);
    d.w.hub.setOffline("p-ana", true);
    d.w.advance(1000);
    EXPECT_EQ(d.a.overlay(), screens::kReconnectingOverlay);
    d.w.hub.setOffline("p-ana", false);
    ASSERT_TRUE(d.w.runUntil([&] { return d.a.overlay() == screens::kWaitingOverlay; }, 3000));
    ASSERT_TRUE(d.b.tapText("JE SUIS PRÊT"));
    EXPECT_TRUE(d.w.runUntil([&] { return d.both(screens::kBet); }, 3000));
}

}  // namespace
}  // namespace quiz::dueltest
