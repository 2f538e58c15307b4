// Inviting a friend: a game created with "Inviter un ami avec un code" is not listed; its
// waiting overlay shows a short code, which the friend types in the lobby (or which opens the
// lobby directly) to join it. The service enforces the code.
#include <gtest/gtest.h>

#include "duel_match.h"

namespace quiz::dueltest {
namespace {

// Ana creates a game for a friend; returns its code (empty on failure).
std::string inviteGame(DuelWorld& w, DuelPhone& a) {
    for (auto& p : w.phones)
        p->device.fakeHttp()->setAnswers("GET api/game/data/*", duelGameDataAnswers());
    EXPECT_TRUE(w.runUntil([&] { return a.byId("createButton")->alpha == 1; }));
    EXPECT_TRUE(a.tapText("Créer une partie"));
    w.advance(500);
    EXPECT_TRUE(a.tapText("Inviter un ami avec un code"));
    EXPECT_TRUE(w.runUntil([&] { return a.byId("inviteCode") != nullptr; }, 3000));
    EXPECT_EQ(a.overlay(), screens::kWaitingOverlay);
    std::string code = a.multiplayer().inviteCode();
    EXPECT_TRUE(a.visible("Code pour votre ami : " + code));
    EXPECT_TRUE(a.visible(std::string(kBase) + "?code=" + code)) << "the web app's link";
    EXPECT_EQ(code.size(), 6u);
    return code;
}

TEST(DuelInvite, TheFriendTypesTheCodeAndBothStartTheDuel) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    auto& c = w.add({11, "Carla Moretti", "carla"});
    for (auto* p : {&a, &b, &c}) w.openLobby(*p);
    std::string code = inviteGame(w, a);
    ASSERT_FALSE(code.empty());
    w.advance(500);
    EXPECT_TRUE(c.listedRooms().empty()) << "a game for a friend is not listed";
    // A wrong code is refused in plain words.
    ASSERT_TRUE(c.tapText("Rejoindre avec un code"));
    w.advance(500);
    auto* field = dynamic_cast<engine::TextField*>(c.byId("inviteCodeField"));
    ASSERT_TRUE(field);
    c.device.typeText(*field, "ZZZZZZ");
    ASSERT_TRUE(c.tapText("Rejoindre"));
    ASSERT_TRUE(
        w.runUntil([&] { return c.visible("Aucune partie n'attend avec ce code."); }, 2000));
    // Bruno types it in small letters.
    ASSERT_TRUE(b.tapText("Rejoindre avec un code"));
    w.advance(500);
    field = dynamic_cast<engine::TextField*>(b.byId("inviteCodeField"));
    ASSERT_TRUE(field);
    std::string typed = code;
    for (auto& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    b.device.typeText(*field, typed);
    ASSERT_TRUE(b.tapText("Rejoindre"));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
    EXPECT_TRUE(a.game().isFirstPlayer);
    EXPECT_EQ(b.game().opponentName, "Ana Lopes");
}

TEST(DuelInvite, TheLobbyOpenedWithACodeJoinsThatGameAtOnce) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    w.openLobby(a);
    std::string code = inviteGame(w, a);
    ASSERT_FALSE(code.empty());
    b.app->start();
    w.advance(kLaunchMs);
    b.app->utils->goTo(screens::kLobby, engine::Effect::SlideLeft, {{"code", code}});
    EXPECT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
}

// The web build passes the code of its address ("?code=...") to the app's start.
TEST(DuelInvite, AnAppOpenedWithAnInvitationCodeJoinsThatGameFromTheMenu) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    w.openLobby(a);
    std::string code = inviteGame(w, a);
    ASSERT_FALSE(code.empty());
    b.app->config.inviteCode = code;
    b.app->start();
    EXPECT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000))
        << a.scene() << " / " << b.scene();
    EXPECT_TRUE(b.app->config.inviteCode.empty()) << "used once";
}

}  // namespace
}  // namespace quiz::dueltest
