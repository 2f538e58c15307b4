// The duel lobby: which rooms it lists, its rows, its create button, and the creation,
// waiting and rules overlays, on phones that meet through one rooms hub (or, for the states
// the hub cannot be made to show, a scripted client).
#include <gtest/gtest.h>

#include "duel/lobby_rules.h"
#include "duel_fixture.h"

namespace quiz::dueltest {
namespace {

// The third field is the nickname, which the listing rules compare. Bruno's has a capital B here,
// so a room reserved for "BRUNO" matches it only if both sides are folded to one case.
const Player kAna{7, "Ana Lopes", "ana"};
const Player kBruno{9, "Bruno Kerr", "Bruno"};
const Player kCarla{11, "Carla Moretti", "carla"};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(DuelLobbyRules, ListsOnlyTheRoomsThisPlayerMayJoin) {
    // The defaults describe a room that can be joined: one player, open, visible, not removed.
    // Most cases below therefore change a single thing, and a wrong result points at one rule.
    auto room = [](engine::Json props, int players = 1, bool open = true, bool visible = true,
                   bool removed = false) {
        return engine::Json{{"playerCount", players},
                            {"open", open},
                            {"visible", visible},
                            {"removed", removed},
                            {"customProperties", std::move(props)}};
    };
    const engine::Json base = {{"name", "Ana Lopes"}, {"nickname", "ana"}};
    // Works on a copy of the base properties, so a key added or replaced for one case does not
    // leak into the next.
    auto with = [&](const char* key, engine::Json value) {
        engine::Json p = base;
        p[key] = std::move(value);
        return p;
    };
    struct Case {
        const char* what;
        engine::Json room;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"an open room of another player", room(base), true},
        {"two players", room(base, 2), false},
        {"no player", room(base, 0), false},
        {"closed", room(base, 1, false), false},
        {"hidden", room(base, 1, true, false), false},
        {"removed", room(base, 1, true, true, true), false},
        {"a closed room of two", room(with("nickname", "deadroom"), 2, false, false), false},
        {"the player's own nickname", room(with("nickname", "bruno")), false},
        {"reserved for this nickname in capitals", room(with("limitAccessTo", "BRUNO")), true},
        {"reserved in another mix of case", room(with("limitAccessTo", "bRuNo")), true},
        {"reserved for someone else", room(with("limitAccessTo", "carla")), false},
        {"reserved with accents", room(with("limitAccessTo", "ÉLÉONORE")), false},
        {"no name", room({{"nickname", "ana"}}), false},
        {"the last room tried", room(base), false},
    };
    for (const auto& c : cases) {
        // The last case uses the same room as the first, which is listed. Only its name differs:
        // "r-last" equals the last argument of isRoomListed, so the refusal comes from the name
        // alone.
        const std::string name = std::string(c.what) == "the last room tried" ? "r-last" : "r1";
        EXPECT_EQ(isRoomListed(name, c.room, "bruno", std::string("r-last")), c.listed) << c.what;
    }
    // Both sides are accented here, so folding only A to Z would leave É and é different and hide
    // the room from the player it is reserved for.
    EXPECT_TRUE(isRoomListed("r1", room(with("limitAccessTo", "ÉLÉONORE")), "éléonore", {}));
}

TEST(DuelLobbyRules, ARowShowsTheFirst22BytesOfTheNameWithoutSplittingACharacter) {
    auto room = [](const std::string& name) {
        return engine::Json{{"customProperties", {{"name", name}}}};
    };
    // The name has 30 letters of one byte each; the first 22 end at "v" and the other 8 are
    // dropped.
    EXPECT_EQ(roomRowLabel(room("Abcdefghijklmnopqrstuvwxyzabcd")), "Abcdefghijklmnopqrstuv");
    EXPECT_EQ(roomRowLabel(room("Ana Lopes")), "Ana Lopes");
    // "é" takes bytes 22 and 23: it is left out whole.
    EXPECT_EQ(roomRowLabel(room("Abcdefghijklmnopqrstué")), "Abcdefghijklmnopqrstu");
}

TEST(DuelLobby, ListsTheOtherPlayersRoomUnderItsCreatorsName) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    w.openLobby(a);
    w.openLobby(b);
    EXPECT_TRUE(a.visible("OU SÉLECTIONNEZ UN JOUEUR"));
    const std::string room = w.createGame(a);
    EXPECT_EQ(a.overlay(), screens::kWaitingOverlay);
    EXPECT_TRUE(a.visible("En attente de l'adversaire..."));
    // The new room reaches the other phone through the hub as time advances, so the list is polled
    // rather than read right after the creation.
    ASSERT_TRUE(w.runUntil([&] { return contains(b.listedRooms(), room); }, 3000));
    EXPECT_EQ(b.rowTexts(), std::vector<std::string>{"Ana Lopes"});
    EXPECT_EQ(b.roomList()->contentHeight(), 50);
}

TEST(DuelLobby, AReservedRoomIsListedForThatNicknameInAnyCaseAndForNoOneElse) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);  // "Bruno"
    auto& c = w.add(kCarla);
    w.openLobby(a);
    w.openLobby(b);
    w.openLobby(c);
    const std::string room = w.createGame(a, "BRUNO");
    // Waiting until Bruno sees the room proves that it has been published. Without this wait, the
    // check on Carla's list could pass merely because nothing had arrived yet.
    ASSERT_TRUE(w.runUntil([&] { return contains(b.listedRooms(), room); }, 3000));
    EXPECT_FALSE(contains(c.listedRooms(), room));
    // The property keeps the capitals it was created with, so the difference in case is settled
    // when a room is listed, not when it is created.
    EXPECT_EQ(a.multiplayer().client().room().customProperties["limitAccessTo"], "BRUNO");
}

TEST(DuelLobby, ARoomOfThePlayersOwnNicknameIsNotListed) {
    DuelWorld w;
    auto& a = w.add(kAna);
    // This player has another id and another name than Ana; the shared nickname alone keeps her
    // room off the list. Carla, whose nickname differs, shows that the room is listed for others.
    auto& twin = w.add({21, "Ana Bis", "ana"});
    auto& c = w.add(kCarla);
    w.openLobby(a);
    w.openLobby(twin);
    w.openLobby(c);
    const std::string room = w.createGame(a);
    ASSERT_TRUE(w.runUntil([&] { return contains(c.listedRooms(), room); }, 3000));
    EXPECT_FALSE(contains(twin.listedRooms(), room));
}

TEST(DuelLobby, CreateDoesNothingBeforeTheFirstRoomList) {
    engine::RoomsHub hub{[] { return 0.0; }};
    DuelPhone phone(hub, kAna);
    // Borrowed pointer to the client that the factory hands over to the app. It stays null until
    // the app calls the factory, and must not be used once the app has destroyed the client.
    engine::FakeRoomsClient* fake = nullptr;
    phone.app->roomsClientFactory = [&fake] {
        auto client = std::make_unique<engine::FakeRoomsClient>();
        fake = client.get();
        return client;
    };
    phone.app->start();
    phone.device.advance(kLaunchMs);
    phone.app->utils->goTo(screens::kLobby);
    phone.device.advance(kSlideMs);
    ASSERT_EQ(phone.scene(), screens::kLobby);
    EXPECT_EQ(phone.byId("createButton")->alpha, 0.5);
    // The tap itself succeeds, as the button is on screen; the empty overlay after half a second
    // is what shows that it had no effect.
    EXPECT_TRUE(phone.tapText("Créer une partie"));
    phone.device.advance(500);
    EXPECT_EQ(phone.overlay(), "");

    // The first list makes it opaque and active; the rows follow the list's rules.
    engine::RoomInfo open, full;
    open.name = "r1";
    open.playerCount = 1;
    open.customProperties = {{"name", "Bruno Kerr Abcdefghijklmnopq"}, {"nickname", "bruno"}};
    // A copy of the open room, so the name and the count of two players are the only differences,
    // and the count is what keeps r2 out of the list.
    full = open;
    full.name = "r2";
    full.playerCount = 2;
    fake->injectConnected();
    fake->injectEnteredLobby({{"r1", open}, {"r2", full}});
    phone.device.advance(50);
    EXPECT_EQ(phone.byId("createButton")->alpha, 1);
    EXPECT_EQ(phone.listedRooms(), std::vector<std::string>{"r1"});
    // "Bruno Kerr " takes 11 bytes, which leaves 11 of the 22 for "Abcdefghijk".
    EXPECT_EQ(phone.rowTexts(), std::vector<std::string>{"Bruno Kerr Abcdefghijk"});

    // A tapped room drops out at once and stays out when the join is refused.
    ASSERT_TRUE(phone.tapRoom("r1"));
    ASSERT_EQ(fake->callsNamed("joinRoom").size(), 1u);
    EXPECT_TRUE(phone.listedRooms().empty());
    fake->injectJoinFailed("r1", engine::JoinRefusal::full, "full");
    // The service still offers r1 with one player and open, so its absence from the rows can only
    // come from the lobby remembering the room it last tried.
    fake->injectRoomList({{"r1", open}});
    phone.device.advance(50);
    EXPECT_TRUE(phone.listedRooms().empty());
    EXPECT_EQ(phone.scene(), screens::kLobby);

    EXPECT_TRUE(phone.tapText("Créer une partie"));
    phone.device.advance(500);
    EXPECT_EQ(phone.overlay(), screens::kCreateGameOverlay);
    EXPECT_TRUE(phone.visible("Pseudo de l'adversaire\n(vide = ouvert à tout le monde)"));
}

TEST(DuelLobby, TheRulesShowTheNicknameAndATouchBelowTheTopBarClosesThem) {
    DuelWorld w;
    auto& a = w.add(kAna);
    w.openLobby(a);
    ASSERT_TRUE(a.tapText("Comment jouer\u00a0?"));
    w.advance(500);
    ASSERT_EQ(a.overlay(), screens::kRulesOverlay);
    auto* rules = a.byId("duelRules");
    ASSERT_TRUE(rules);
    EXPECT_EQ(
        dynamic_cast<engine::Text*>(rules)->text(),
        "Votre pseudo\u00a0: ana\n\nLes règles du jeu en duel sont les suivantes\u00a0:\n\n- Les "
        "questions sont posées automatiquement\n- Vous avez 10 secondes pour continuer les "
        "manches");
    // Half a second passes after this touch, as after the one at height 300, so an overlay that
    // was closing would be gone by the check.
    a.device.tapAt(160, 10);  // on the top bar: nothing
    w.advance(500);
    EXPECT_EQ(a.overlay(), screens::kRulesOverlay);
    a.device.tapAt(160, 300);
    w.advance(500);
    EXPECT_EQ(a.overlay(), "");
    EXPECT_EQ(a.scene(), screens::kLobby);
}

TEST(DuelLobby, TheKeyboardsSubmitKeyCreatesAGameReservedForTheTypedNickname) {
    DuelWorld w;
    auto& a = w.add(kAna);
    w.openLobby(a);
    // The button ignores taps until the first room list has come, and its full opacity is the sign
    // of that; tapping earlier would leave no nickname field to find.
    ASSERT_TRUE(w.runUntil([&] { return a.byId("createButton")->alpha == 1; }, 3000));
    ASSERT_TRUE(a.tapText("Créer une partie"));
    w.advance(500);
    auto* field = dynamic_cast<engine::TextField*>(a.byId("opponentNickname"));
    ASSERT_TRUE(field);
    a.device.typeText(*field, "carla");
    a.device.pressReturn(*field);
    EXPECT_EQ(a.overlay(), screens::kWaitingOverlay);
    // The waiting overlay appears at once, but the room exists only when the client has entered
    // it; its properties are read after that.
    ASSERT_TRUE(w.runUntil(
        [&] { return a.multiplayer().client().state() == engine::RoomsState::inRoom; }, 3000));
    EXPECT_EQ(a.multiplayer().client().room().customProperties["limitAccessTo"], "carla");
}

TEST(DuelLobby, QuittingFromTheWaitingOverlayLeadsToTheGameTypeOverTheMenu) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    w.openLobby(a);
    w.openLobby(b);
    const std::string room = w.createGame(a);
    // The room must first be seen in Bruno's list, or its absence at the end would prove nothing.
    ASSERT_TRUE(w.runUntil([&] { return contains(b.listedRooms(), room); }, 3000));
    ASSERT_TRUE(a.tapId("quitWaiting"));
    w.advance(kSlideMs);
    EXPECT_EQ(a.scene(), screens::kGameType);
    EXPECT_EQ(a.overlay(), "");
    // The lobby is no longer in the stack, so going back from the game type screen leads to the
    // menu and not to a lobby whose client is disconnected.
    EXPECT_EQ(a.app->utils->backStack(),
              (std::vector<std::string>{screens::kMenu, screens::kGameType}));
    EXPECT_EQ(a.multiplayer().client().state(), engine::RoomsState::disconnected);
    // The room ends with its creator: the other lobby no longer lists it.
    EXPECT_TRUE(w.runUntil([&] { return !contains(b.listedRooms(), room); }, 3000));
}

}  // namespace
}  // namespace quiz::dueltest
