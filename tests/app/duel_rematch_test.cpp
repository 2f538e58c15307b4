// Rematch: "Revanche" at "Partie terminée" offers the same opponent a new duel; the other phone
// shows the offer and accepts or refuses it; a refusal, an opponent who left or a withdrawn
// offer is said plainly, and both phones can always leave.
#include <gtest/gtest.h>

#include "duel_match.h"

namespace quiz::dueltest {
namespace {

// Compared whole with alertText, title before the bar and message after it. The text names Ana
// Lopes, so it fits only an offer made by phone A.
constexpr const char* kOffer = "Revanche|Ana Lopes vous propose une revanche.";
// Expected in two cases: on B when A withdraws its offer, and on A when B quits while the offer
// waits.
constexpr const char* kGone = "Revanche|Votre adversaire a quitté la partie.";

// The rematch's room is named by the service: both phones find its game data under any name.
void giveAnyRoomsData(Duel& d) {
    for (auto* p : {&d.a, &d.b})
        p->device.fakeHttp()->setAnswers("GET api/game/data/*", duelGameDataAnswers());
}

// Both phones at the end of a duel, A's "Revanche" pressed and B shown the offer.
void offerRematch(Duel& d) {
    d.playToTheEnd();
    giveAnyRoomsData(d);
    auto end = d.a.device.ui().currentAlert();
    // A fatal assertion here only returns from this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE; without that, a test would carry on with no offer pending. It also
    // guards the dereference of end below.
    ASSERT_TRUE(end);
    EXPECT_EQ(end->buttons, (std::vector<std::string>{"Oui", "Non", "Revanche"}));
    ASSERT_TRUE(d.a.device.ui().pressAlertButton("Revanche"));
    ASSERT_TRUE(d.w.runUntil([&] { return d.alertText(d.b) == kOffer; }, 3000));
    EXPECT_EQ(d.a.overlay(), screens::kRematchOverlay);
    EXPECT_TRUE(d.a.visible("Revanche proposée à Bruno Kerr.\nEn attente de sa réponse..."));
    // B's alert can be dereferenced unchecked because the wait above ended with its text equal to
    // kOffer.
    EXPECT_EQ(d.b.device.ui().currentAlert()->buttons,
              (std::vector<std::string>{"Accepter", "Refuser"}));
}

TEST(DuelRematch, AnAcceptedRematchStartsANewDuelOnBothPhonesTheOfferFirst) {
    Duel d;
    ASSERT_NO_FATAL_FAILURE(offerRematch(d));
    // Taken as a copy before B accepts, since the client's room name is expected to change with
    // the new duel.
    const std::string oldRoom = d.a.multiplayer().client().roomName();
    ASSERT_TRUE(d.b.device.ui().pressAlertButton("Accepter"));
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheUne); }, 20000))
        << d.a.scene() << " / " << d.b.scene();
    EXPECT_NE(d.a.multiplayer().client().roomName(), oldRoom);
    // Together with the check above, this shows that both phones moved, and to the same room: two
    // different new rooms would pass the first check alone.
    EXPECT_EQ(d.a.multiplayer().client().roomName(), d.b.multiplayer().client().roomName());
    EXPECT_TRUE(d.a.game().isFirstPlayer);
    EXPECT_FALSE(d.b.game().isFirstPlayer);
    EXPECT_EQ(d.a.game().score, 0) << "a new game";
    EXPECT_EQ(d.a.game().questions, d.b.game().questions);
    EXPECT_EQ(d.a.overlay(), "");
    EXPECT_FALSE(d.a.device.ui().currentAlert());
    EXPECT_FALSE(d.b.device.ui().currentAlert()) << "the old end alert does not come back";
    // The new duel plays as any duel does.
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.both(screens::kBet));
    // A goes from 0 to 5 points, and the same 5 read as opponentScore on B shows that the result
    // crossed to the other phone.
    d.question(true, false);
    EXPECT_EQ(d.a.game().score, 5);
    EXPECT_EQ(d.b.game().opponentScore, 5);
}

TEST(DuelRematch, ARefusalIsSaidToTheOneWhoOfferedAndBothLeaveForTheChoiceOfAGame) {
    Duel d;
    ASSERT_NO_FATAL_FAILURE(offerRematch(d));
    ASSERT_TRUE(d.b.device.ui().pressAlertButton("Refuser"));
    ASSERT_TRUE(d.w.runUntil(
        [&] { return d.alertText(d.a) == "Revanche|Votre adversaire a refusé la revanche."; },
        3000));
    EXPECT_EQ(d.a.overlay(), "");
    // B reaches the choice of a game with no further tap after refusing, while A stays on its
    // alert until OK is pressed.
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.b.scene(), screens::kGameType);
    ASSERT_TRUE(d.a.device.ui().pressAlertButton("OK"));
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.a.scene(), screens::kGameType);
    // B has left by now as well. The extra 2000 ms give late news of that time to reach A,
    // otherwise the missing alert would prove little.
    d.w.advance(2000);
    EXPECT_FALSE(d.a.device.ui().currentAlert()) << "no second alert about the same opponent";
}

TEST(DuelRematch, AWithdrawnOfferIsSaidAndTheOneWhoOfferedCanLeaveAtAnyTime) {
    Duel d;
    ASSERT_NO_FATAL_FAILURE(offerRematch(d));
    // A leaves without any alert of its own; only B, whose offer alert was still open, has
    // something to acknowledge.
    ASSERT_TRUE(d.a.tapId("cancelRematch"));
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.a.scene(), screens::kGameType);
    EXPECT_EQ(d.a.overlay(), "");
    ASSERT_TRUE(d.w.runUntil([&] { return d.alertText(d.b) == kGone; }, 3000));
    ASSERT_TRUE(d.b.device.ui().pressAlertButton("OK"));
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.b.scene(), screens::kGameType);
}

TEST(DuelRematch, AnOpponentWhoLeftIsSaidToTheOneWhoOffered) {
    Duel d;
    ASSERT_NO_FATAL_FAILURE(offerRematch(d));
    // B's phone leaves the duel service altogether while the offer waits.
    d.b.multiplayer().quit(true);
    ASSERT_TRUE(d.w.runUntil([&] { return d.alertText(d.a) == kGone; }, 3000));
    // The waiting overlay must be gone once the alert is up, or A would return to it after OK.
    EXPECT_EQ(d.a.overlay(), "");
    ASSERT_TRUE(d.a.device.ui().pressAlertButton("OK"));
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.a.scene(), screens::kGameType);
    d.w.advance(2000);
    EXPECT_FALSE(d.a.device.ui().currentAlert()) << "no second alert about the same opponent";
}

TEST(DuelRematch, AnOfferReachesAnOpponentWhoWentBackToTheMenuAndStartsTheDuelFromThere) {
    Duel d;
    d.playToTheEnd();
    giveAnyRoomsData(d);
    // offerRematch does not fit here, because B has to answer its end alert before A makes the
    // offer.
    ASSERT_TRUE(d.b.device.ui().pressAlertButton("Non"));
    d.w.advance(kSlideMs);
    ASSERT_EQ(d.b.scene(), screens::kMenu);
    ASSERT_TRUE(d.a.device.ui().pressAlertButton("Revanche"));
    ASSERT_TRUE(d.w.runUntil([&] { return d.alertText(d.b) == kOffer; }, 3000));
    ASSERT_TRUE(d.b.device.ui().pressAlertButton("Accepter"));
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheUne); }, 20000))
        << d.a.scene() << " / " << d.b.scene();
    EXPECT_TRUE(d.a.game().isFirstPlayer);
}

TEST(DuelRematch, BothOfferingAtOnceMakesOneDuel) {
    Duel d;
    d.playToTheEnd();
    giveAnyRoomsData(d);
    ASSERT_TRUE(d.a.device.ui().pressAlertButton("Revanche"));
    // No frame runs between the two presses, so neither phone can have heard of the other's offer.
    // The duel must then start without anyone pressing "Accepter", and the order of the presses
    // decides who plays first.
    ASSERT_TRUE(d.b.device.ui().pressAlertButton("Revanche"));
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheUne); }, 20000))
        << d.a.scene() << " / " << d.b.scene();
    EXPECT_TRUE(d.a.game().isFirstPlayer) << "A offered first";
    EXPECT_FALSE(d.b.game().isFirstPlayer);
    EXPECT_FALSE(d.a.device.ui().currentAlert());
    EXPECT_FALSE(d.b.device.ui().currentAlert());
}

}  // namespace
}  // namespace quiz::dueltest
