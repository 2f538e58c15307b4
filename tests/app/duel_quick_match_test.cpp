// Quick match: "Partie rapide" in the lobby pairs the player with whoever else is looking,
// through the service (no race for a room of the list), with "Recherche d'un adversaire..."
// meanwhile and "Annuler" to stop looking.
#include <gtest/gtest.h>

#include "duel_match.h"

namespace quiz::dueltest {
namespace {

void giveAnyRoomsData(DuelWorld& w) {
    for (auto& p : w.phones)
        p->device.fakeHttp()->setAnswers("GET api/game/data/*", duelGameDataAnswers());
}

bool lobbyReady(DuelPhone& p) {
    auto* quick = p.byId("quickMatchButton");
    return quick && quick->alpha == 1;
}

TEST(DuelQuickMatch, TwoPlayersLookingForAnOpponentMeetAndTheFirstToAskPlaysFirst) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    auto& c = w.add({11, "Carla Moretti", "carla"});
    giveAnyRoomsData(w);
    for (auto* p : {&a, &b, &c}) w.openLobby(*p);
    ASSERT_TRUE(w.runUntil([&] { return lobbyReady(a) && lobbyReady(b) && lobbyReady(c); }));
    ASSERT_TRUE(a.tapText("Partie rapide"));
    w.advance(500);
    EXPECT_EQ(a.overlay(), screens::kQuickMatchOverlay);
    EXPECT_TRUE(a.visible("Recherche d'un adversaire..."));
    EXPECT_TRUE(a.multiplayer().quickMatchPending());
    ASSERT_TRUE(b.tapText("Partie rapide"));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
    EXPECT_TRUE(a.game().isFirstPlayer);
    EXPECT_FALSE(b.game().isFirstPlayer);
    EXPECT_EQ(a.game().opponentName, "Bruno Kerr");
    EXPECT_EQ(b.game().opponentName, "Ana Lopes");
    EXPECT_EQ(a.game().questions, b.game().questions);
    // The quick match's room was never offered to anyone else.
    EXPECT_TRUE(c.listedRooms().empty());
    EXPECT_EQ(c.scene(), screens::kLobby);
}

TEST(DuelQuickMatch, CancellingStopsTheSearchAndLeavesThePlayerInTheLobby) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    giveAnyRoomsData(w);
    w.openLobby(a);
    w.openLobby(b);
    ASSERT_TRUE(w.runUntil([&] { return lobbyReady(a) && lobbyReady(b); }));
    ASSERT_TRUE(a.tapText("Partie rapide"));
    w.advance(500);
    ASSERT_TRUE(a.tapText("Annuler"));
    w.advance(500);
    EXPECT_EQ(a.overlay(), "");
    EXPECT_FALSE(a.multiplayer().quickMatchPending());
    ASSERT_TRUE(b.tapText("Partie rapide"));
    w.advance(2000);
    EXPECT_EQ(a.scene(), screens::kLobby);
    EXPECT_EQ(b.scene(), screens::kLobby);
    EXPECT_EQ(b.overlay(), screens::kQuickMatchOverlay);
    // A looks again: now they meet.
    ASSERT_TRUE(a.tapText("Partie rapide"));
    EXPECT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
    EXPECT_TRUE(b.game().isFirstPlayer);
}

// A cancel and the service's pairing in the same frame, in both orders: whichever the service
// sees first decides for both phones, never a duel for one side only.
TEST(DuelQuickMatch, ACancelAtTheMomentOfThePairingDecidesTheSameOnBothPhones) {
    for (bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "the cancel first" : "the pairing first");
        DuelWorld w;
        auto& a = w.add(kAna);
        auto& b = w.add(kBruno);
        giveAnyRoomsData(w);
        w.openLobby(a);
        w.openLobby(b);
        ASSERT_TRUE(w.runUntil([&] { return lobbyReady(a) && lobbyReady(b); }));
        ASSERT_TRUE(a.tapText("Partie rapide"));
        w.advance(500);
        ASSERT_TRUE(a.multiplayer().quickMatchPending());
        // No frame between the two taps: neither phone has heard anything of the other's.
        if (cancelFirst) {
            ASSERT_TRUE(a.tapText("Annuler"));
            ASSERT_TRUE(b.tapText("Partie rapide"));
        } else {
            ASSERT_TRUE(b.tapText("Partie rapide"));
            ASSERT_TRUE(a.tapText("Annuler"));
        }
        if (cancelFirst) {
            w.advance(3000);
            EXPECT_EQ(a.scene(), screens::kLobby);
            EXPECT_EQ(a.overlay(), "");
            EXPECT_EQ(b.scene(), screens::kLobby);
            EXPECT_EQ(b.overlay(), screens::kQuickMatchOverlay);
            EXPECT_TRUE(b.multiplayer().quickMatchPending()) << "B still looks for someone";
            EXPECT_NE(a.multiplayer().client().state(), engine::RoomsState::inRoom);
        } else {
            ASSERT_TRUE(w.runUntil(
                [&] {
                    return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne;
                },
                20000))
                << a.scene() << " / " << b.scene();
            EXPECT_TRUE(a.game().isFirstPlayer);
            EXPECT_EQ(a.overlay(), "");
            EXPECT_EQ(b.overlay(), "");
            EXPECT_FALSE(a.device.ui().currentAlert());
            EXPECT_FALSE(b.device.ui().currentAlert());
        }
    }
}

}  // namespace
}  // namespace quiz::dueltest
