// The duel client's requests and reactions against a scripted rooms client: when rooms are
// created and joined, what a room is created with, how a room is closed and the duel started,
// and what happens on refusals, lost connections and quitting.
#include <gtest/gtest.h>

#include "duel_fixture.h"

namespace quiz::dueltest {
namespace {

// DuelPhone stores this player as the signed-in user with the public id "p-ana", derived from the
// nickname, a score of 120 and 4 games played. The id 7 is the credential, which is why the first
// test searches for it in what is sent.
const Player kAna{7, "Ana Lopes", "ana"};

// Pairs one DuelPhone with a scripted rooms client. A test calls the Multiplayer through mp(),
// plays the service's part with the inject calls on `fake`, lets frames run with step(), then
// checks the calls the fake recorded and the messages gathered in `received`.
class FakeDuelPhone {
  public:
    explicit FakeDuelPhone(const Player& player = kAna, engine::Json fixture = duelFixture())
        : phone(hub, player, std::move(fixture)) {
        // Replaces the hub factory that DuelPhone installed, so it must be set before a rooms
        // client is made. The caller owns the client; `fake` only points at it, and would point at
        // a newer one if the factory ran again.
        phone.app->roomsClientFactory = [this] {
            auto client = std::make_unique<engine::FakeRoomsClient>();
            fake = client.get();
            return client;
        };
        phone.app->start();
        phone.device.advance(kLaunchMs);
    }
    // Installs the recording handler on the first call only. Later calls leave the handler alone,
    // so a test can set its own and still go through mp() without losing it.
    Multiplayer& mp() {
        Multiplayer& m = phone.app->ensureMultiplayer();
        if (!handlerSet) {
            handlerSet = true;
            m.setCallback(
                [this](int code, const engine::Json& payload) {
                    // Tests also find EVENT_ROOMS_LIST and EVENT_START_GAME here, although the
                    // list of codes below names neither; that list decides which messages of the
                    // other player this handler takes.
                    received.push_back({code, payload});
                },
                {EVENT_READY, EVENT_START_DOWNLOAD, EVENT_BET_SELECTED, EVENT_ANSWER_SELECTED});
        }
        return m;
    }
    // Tests that inject something step before looking at its effects; two frames are enough for
    // that.
    void step(double ms = 2 * kFrameMs) { phone.device.advance(ms); }
    /// Connected and in the lobby with `rooms`.
    void enterLobby(const engine::RoomList& rooms = {}) {
        // init() has to come before the injections, since `fake` is null until the factory has
        // run.
        mp().init();
        fake->injectConnected();
        fake->injectEnteredLobby(rooms);
        step();
    }
    // Counts requests of that name since the client was made, so a test that repeats an action
    // expects the running total. Needs a client to exist.
    std::size_t count(const std::string& call) const { return fake->callsNamed(call).size(); }
    // Returns copies in order of arrival, and an empty list if no message had that code.
    std::vector<DuelMessage> receivedWith(int code) const {
        std::vector<DuelMessage> out;
        for (const auto& m : received)
            if (m.code == code) out.push_back(m);
        return out;
    }

    // Declared before the phone because DuelPhone's constructor takes a reference to it and keeps
    // that in its first factory. Its clock stands still at 0, as these tests talk to the fake and
    // not to the hub.
    engine::RoomsHub hub{[] { return 0.0; }};
    DuelPhone phone;
    // Not owned, and null until the app asks the factory for a client.
    engine::FakeRoomsClient* fake = nullptr;
    std::vector<DuelMessage> received;
    bool handlerSet = false;
};

// The rooms service must never see the credential (the user id): the phone fetches a ticket
// for a new connection and is known there by its public id.
TEST(DuelClient, ConnectsWithTheBackEndsTicketAsThePublicIdNeverTheCredential) {
    // A back-end id may be a number or a string. The string case also covers the escaping of the
    // request path, where the dash of "u-42" becomes "%2d".
    struct Case {
        engine::Json id;
        std::string ticketKey;
    };
    for (const Case& c :
         {Case{7, "GET api/rooms/ticket/7"}, Case{"u-42", "GET api/rooms/ticket/u%2d42"}}) {
        SCOPED_TRACE(c.ticketKey);
        engine::Json fixture = duelFixture();
        fixture[c.ticketKey] = {{{"status", 200},
                                 {"body",
                                  {{"error", "OK"},
                                   {"data",
                                    {{"ticket", "v1.signed"},
                                     {"publicId", "p-from-ticket"},
                                     {"nickname", "ana"},
                                     {"expiresMs", 1}}}}}}};
        FakeDuelPhone f({c.id, "Ana Lopes", "ana"}, fixture);
        f.mp().init();
        f.step();
        auto connects = f.fake->callsNamed("connect");
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(connects[0].args["ticket"], "v1.signed");
        // The ticket's public id differs on purpose from the stored "p-ana", so this passes only
        // if the ticket's one is used.
        EXPECT_EQ(connects[0].args["userId"], "p-from-ticket");
        EXPECT_EQ(connects[0].args["displayName"], "Ana Lopes");
        EXPECT_EQ(connects[0].args["appVersion"], "5.0");
        EXPECT_EQ(connects[0].args["endpoint"], Config{}.roomsEndpoint);
        EXPECT_EQ(f.count("joinLobby"), 1u);
        // The search is for the id as a complete quoted string, so a 7 that is merely a digit
        // within another value does not count as the credential.
        const std::string credential = Multiplayer::userIdText(c.id);
        for (const auto& call : f.fake->calls)
            EXPECT_EQ(call.args.dump().find("\"" + credential + "\""), std::string::npos)
                << call.name << " carries the credential";
    }
}

TEST(DuelClient, WithoutATicketItConnectsAsTheStoredPublicIdAllTheSame) {
    FakeDuelPhone f;  // the back-end has no ticket route: 404
    f.mp().init();
    EXPECT_TRUE(f.fake->callsNamed("connect").empty()) << "not before the ticket's answer";
    f.step();
    auto connects = f.fake->callsNamed("connect");
    ASSERT_EQ(connects.size(), 1u);
    // With no ticket the public id comes from the stored user, where DuelPhone wrote "p-" and the
    // nickname.
    EXPECT_EQ(connects[0].args["userId"], "p-ana");
    EXPECT_EQ(connects[0].args["ticket"], "");
    f.mp().init();
    f.step();
    EXPECT_EQ(f.fake->callsNamed("connect").size(), 1u) << "one connection at a time";
}

TEST(DuelClient, InitInTheLobbyHandsTheCurrentListAtOnce) {
    FakeDuelPhone f;
    engine::RoomInfo room;
    room.name = "r1";
    room.playerCount = 1;
    f.enterLobby({{"r1", room}});
    // Drops what arrived on entering the lobby, so the single list expected below can only come
    // from the second init().
    f.received.clear();
    f.mp().init();  // no step: delivered from inside init
    auto lists = f.receivedWith(EVENT_ROOMS_LIST);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].payload["r1"]["playerCount"], 1);
    EXPECT_EQ(f.count("connect"), 1u);
}

TEST(DuelClient, CreationAskedWhileConnectingHappensInTheLobbyWithItsOptions) {
    FakeDuelPhone f;
    f.mp().init();
    f.mp().createGame("BRUNO");
    EXPECT_EQ(f.count("createRoom"), 0u);
    // The wish to create outlives the connecting phase and is cleared only once the room exists,
    // as the end of this test checks.
    EXPECT_TRUE(f.mp().pendingCreate);
    f.fake->injectConnected();
    f.fake->injectEnteredLobby({});
    f.step();
    auto creates = f.fake->callsNamed("createRoom");
    ASSERT_EQ(creates.size(), 1u);
    const auto& o = creates[0].args;
    EXPECT_EQ(o["maxPlayers"], 2);
    EXPECT_EQ(o["emptyRoomTtlMs"], 1);
    EXPECT_EQ(o["uniqueUserIds"], true);
    EXPECT_EQ(o["visible"], true);
    // The score and the number of games are those DuelPhone stored for the user; "limitAccessTo"
    // carries the nickname given to createGame.
    EXPECT_EQ(o["customProperties"], (engine::Json{{"name", "Ana Lopes"},
                                                   {"score", 120},
                                                   {"games", 4},
                                                   {"nickname", "ana"},
                                                   {"limitAccessTo", "BRUNO"}}));
    f.fake->injectCreatedRoom("r1", {1, "7", "Ana Lopes"});
    f.step();
    EXPECT_FALSE(f.mp().pendingCreate);
}

TEST(DuelClient, EmptyNicknameCreatesARoomOpenToAnyone) {
    FakeDuelPhone f;
    f.enterLobby();
    f.mp().createGame("");
    // No step is needed: in the lobby, createGame sends its request before it returns.
    auto creates = f.fake->callsNamed("createRoom");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_FALSE(creates[0].args["customProperties"].contains("limitAccessTo"));
}

TEST(DuelClient, QuitWhileACreationIsPendingCreatesNoRoomAfterwards) {
    FakeDuelPhone f;
    f.mp().init();
    f.mp().createGame("");
    // Outside a room even an unforced quit disconnects, unlike the quit in a room tested at the
    // end.
    f.mp().quit(false);
    EXPECT_EQ(f.count("disconnect"), 1u);
    f.fake->injectDisconnected("disconnected");
    // Long enough for a retry to show: after a lost connection with a join pending, the second
    // connect is there within 1100 ms.
    f.step(3000);
    // Even if the service connects and reaches the lobby after all, the creation dropped by quit
    // must not come back to life.
    f.fake->injectConnected();
    f.fake->injectEnteredLobby({});
    f.step();
    EXPECT_EQ(f.count("createRoom"), 0u);
    EXPECT_EQ(f.count("connect"), 1u);  // no new attempt either
}

TEST(DuelClient, MessagesTravelOnlyInsideARoom) {
    FakeDuelPhone f;
    f.enterLobby();
    // In the lobby there is nobody to send to, so the message is dropped: the count of one further
    // down shows that it is not sent later, once the room exists.
    f.mp().sendMessage(Message::ready());
    EXPECT_EQ(f.count("raiseEvent"), 0u);
    f.mp().createGame("");
    f.fake->injectCreatedRoom("r1", {1, "7", "Ana Lopes"});
    f.step();
    f.mp().sendMessage(Message::answerSelected("Paris", 10, true, 3200.5));
    auto sent = f.fake->callsNamed("raiseEvent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args["code"], EVENT_ANSWER_SELECTED);
    EXPECT_EQ(sent[0].args["payload"],
              (engine::Json{
                  {"answer", "Paris"}, {"bet", 10}, {"goodAnswer", true}, {"answerTime", 3200.5}}));
    // The other player's message reaches the handler; without one it is held for the next.
    f.fake->injectEvent(EVENT_BET_SELECTED, 20, {2, "9", "Bruno"});
    f.step();
    auto bets = f.receivedWith(EVENT_BET_SELECTED);
    ASSERT_EQ(bets.size(), 1u);
    EXPECT_EQ(bets[0].payload, 20);
    // The empty handler stays in place through the following mp() calls, because the recording one
    // has already been installed once.
    f.mp().setCallback({});
    f.fake->injectEvent(EVENT_READY, nullptr, {2, "9", "Bruno"});
    f.step();
    EXPECT_TRUE(f.receivedWith(EVENT_READY).empty());
    EXPECT_EQ(f.mp().heldMessages(), 1u);
}

TEST(DuelClient, AnEarlyMessageWaitsForTheScreenThatTakesItsCodeAndKeepsItsOrder) {
    FakeDuelPhone f;
    f.enterLobby();
    f.mp().createGame("");
    f.fake->injectCreatedRoom("r1", {1, "7", "Ana Lopes"});
    f.step();
    std::vector<int> ready, bets;
    // This screen takes neither of the two codes injected next, so both must be held rather than
    // delivered or lost.
    f.mp().setCallback([&](int code, const engine::Json&) { ready.push_back(code); },
                       {EVENT_ANSWER_SELECTED});
    f.fake->injectEvent(EVENT_READY, nullptr, {2, "9", "Bruno"});
    f.fake->injectEvent(EVENT_BET_SELECTED, 10, {2, "9", "Bruno"});
    f.step();
    EXPECT_TRUE(ready.empty()) << "an answer screen takes no READY and no bet";
    EXPECT_EQ(f.mp().heldMessages(), 2u);
    // The bet is delivered although the READY before it is still held: a message nobody takes yet
    // does not block those behind it.
    f.mp().setCallback([&](int code, const engine::Json&) { bets.push_back(code); },
                       {EVENT_BET_SELECTED});
    f.step();
    EXPECT_EQ(bets, std::vector<int>{EVENT_BET_SELECTED});
    f.mp().setCallback([&](int code, const engine::Json&) { ready.push_back(code); },
                       {EVENT_READY});
    f.step();
    EXPECT_EQ(ready, std::vector<int>{EVENT_READY});
    EXPECT_EQ(f.mp().heldMessages(), 0u);
    // A new duel forgets what the last one left.
    f.fake->injectEvent(EVENT_ANSWER_SELECTED, engine::Json::object(), {2, "9", "Bruno"});
    f.step();
    f.mp().quit(true);
    EXPECT_EQ(f.mp().heldMessages(), 0u);
}

TEST(DuelClient, ASecondJoinWhileOneIsUnderWayIsIgnored) {
    FakeDuelPhone f;
    f.enterLobby();
    f.mp().joinGame("r1");
    // The join of "r1" is unanswered, as no frame has run since. Both this join and the creation
    // after it are dropped, not queued, and "r1" remains the last room joined.
    f.mp().joinGame("r2");
    f.mp().createGame("");
    auto joins = f.fake->callsNamed("joinRoom");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].args["room"], "r1");
    EXPECT_EQ(f.count("createRoom"), 0u);
    EXPECT_EQ(f.mp().lastRoomJoined, "r1");
    EXPECT_TRUE(f.mp().joinInProgress);
}

TEST(DuelClient, ARefusedJoinLeavesThePlayerFreeToJoinAnotherRoom) {
    FakeDuelPhone f;
    f.enterLobby();
    f.mp().joinGame("r1");
    f.received.clear();
    f.fake->injectJoinFailed("r1", engine::JoinRefusal::full, "full");
    f.step();
    EXPECT_FALSE(f.mp().joinInProgress);
    // The two flags differ here: joinInProgress covers a request awaiting its answer, while
    // pendingJoin stays set until a room is actually joined. Only the first one blocks a new
    // joinGame.
    EXPECT_TRUE(f.mp().pendingJoin);
    EXPECT_EQ(f.receivedWith(EVENT_ROOMS_LIST).size(), 1u);  // the lobby refreshes its list
    f.mp().joinGame("r2");
    auto joins = f.fake->callsNamed("joinRoom");
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_EQ(joins[1].args["room"], "r2");
}

TEST(DuelClient, ALostConnectionWithAPendingJoinConnectsAgainAndRetriesTheJoin) {
    FakeDuelPhone f;
    f.mp().init();
    // Asked before the lobby is reached, the join is remembered instead of sent, and must survive
    // the error below.
    f.mp().joinGame("r1");
    EXPECT_EQ(f.count("joinRoom"), 0u);
    f.fake->injectError("cannot reach the rooms service", true);
    f.step(1100);
    // Both attempts are counted on one fake, so the client object is kept across the reconnection;
    // a new one would start its count again.
    EXPECT_EQ(f.count("connect"), 2u);
    f.fake->injectConnected();
    f.fake->injectEnteredLobby({});
    f.step();
    auto joins = f.fake->callsNamed("joinRoom");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].args["room"], "r1");
    EXPECT_TRUE(f.mp().joinInProgress);
}

TEST(DuelClient, TheJoinerClosesTheRoomAndStartsSecondAgainstTheOtherName) {
    struct Case {
        std::string otherName, expectedOpponent;
    };
    // In the second case both players bear the same name. Picking the opponent as "the one whose
    // name is not mine" would find nobody there, so the players must be told apart by something
    // else.
    for (const Case& c : {Case{"Bruno Kerr", "Bruno Kerr"}, Case{"Ana Lopes", "Ana Lopes"}}) {
        FakeDuelPhone f;
        f.enterLobby();
        f.mp().joinGame("r1");
        f.fake->injectJoinedRoom("r1", {{1, "9", c.otherName}, {2, "7", "Ana Lopes"}});
        f.step();
        auto starts = f.receivedWith(EVENT_START_GAME);
        ASSERT_EQ(starts.size(), 1u) << c.otherName;
        EXPECT_EQ(starts[0].payload, (engine::Json{{"idRoom", "r1"}, {"isFirstPlayer", false}}));
        EXPECT_EQ(f.phone.game().opponentName, c.expectedOpponent);
        EXPECT_FALSE(f.mp().pendingJoin);
        EXPECT_FALSE(f.mp().joinInProgress);
        // Once the duel starts the room is closed and hidden, and its nickname property is
        // overwritten, so it no longer appears as a game to join.
        EXPECT_EQ(f.fake->room().open, false);
        EXPECT_EQ(f.fake->room().visible, false);
        EXPECT_EQ(f.fake->room().customProperties["nickname"], "deadroom");
        auto ttl = f.fake->callsNamed("setRoomEmptyTtl");
        ASSERT_EQ(ttl.size(), 1u);
        EXPECT_EQ(ttl[0].args["emptyRoomTtlMs"], 1);
    }
}

TEST(DuelClient, TheCreatorClosesTheRoomWhenTheOpponentEntersAndStartsFirst) {
    FakeDuelPhone f;
    f.enterLobby();
    f.mp().createGame("");
    f.fake->injectCreatedRoom("r7", {1, "7", "Ana Lopes"});
    // Injected with no frame after the creation, so the client has to cope with both events in the
    // same step and in this order.
    f.fake->injectPlayerEntered({2, "9", "Bruno Kerr"});
    f.step();
    auto starts = f.receivedWith(EVENT_START_GAME);
    ASSERT_EQ(starts.size(), 1u);
    // The creator plays first and the joiner second; each phone works this out from its own role,
    // and the two must come out opposite.
    EXPECT_EQ(starts[0].payload, (engine::Json{{"idRoom", "r7"}, {"isFirstPlayer", true}}));
    EXPECT_EQ(f.phone.game().opponentName, "Bruno Kerr");
    EXPECT_EQ(f.fake->room().open, false);
    EXPECT_EQ(f.fake->room().visible, false);
    EXPECT_EQ(f.fake->room().customProperties["nickname"], "deadroom");
}

TEST(DuelClient, AnOpponentLeavingBeforeTheGameStartedOnlyLeavesTheRoom) {
    FakeDuelPhone f;
    f.enterLobby();
    f.mp().createGame("");
    f.fake->injectCreatedRoom("r7", {1, "7", "Ana Lopes"});
    f.fake->injectPlayerEntered({2, "9", "Bruno Kerr"});
    f.step();
    // The opponent's arrival has already started the duel, so the flag is reset by hand to
    // reproduce a departure before play began. In that state the player gets no alert.
    f.phone.game().isPlaying = false;
    f.fake->injectPlayerLeft({2, "9", "Bruno Kerr"});
    f.step();
    EXPECT_EQ(f.count("leaveRoom"), 1u);
    EXPECT_FALSE(f.phone.device.ui().currentAlert());
}

TEST(DuelClient, QuitInARoomLeavesItUnlessForced) {
    FakeDuelPhone f;
    f.enterLobby();
    f.mp().createGame("");
    f.fake->injectCreatedRoom("r7", {1, "7", "Ana Lopes"});
    f.step();
    // Set by hand, as no opponent has entered, so that the check after quit can see the flag being
    // cleared.
    f.phone.game().isPlaying = true;
    f.mp().quit(false);
    EXPECT_FALSE(f.phone.game().isPlaying);
    EXPECT_EQ(f.count("leaveRoom"), 1u);
    // An unforced quit keeps the connection, so the player can go back to the lobby without
    // connecting again; only the forced one below gives it up.
    EXPECT_EQ(f.count("disconnect"), 0u);
    f.mp().quit(true);
    EXPECT_EQ(f.count("disconnect"), 1u);
}

}  // namespace
}  // namespace quiz::dueltest
