// Two (or three) devices meeting in the lobby, a room, its closing, ordered events, cuts and
// resumes, the grace, an empty room's end and join refusals: each scenario runs through the real
// service on loopback and through the in-process hub.
#include <deque>
#include <functional>

#include "rooms_world.h"

namespace {

using engine::JoinRefusal;
using engine::Json;
using engine::RoomOptions;
using engine::RoomsState;
using rooms_test::Device;

// The bound turns a condition that never comes true into a failed check instead of a hanging test.
constexpr int kMaxPumps = 200000;
// The tests take this as the grace that applies when a client asks for no other, and step the
// clock to either side of it.
constexpr double kGraceMs = 5000;
constexpr double kHeartbeatTimeoutMs = 5000;

enum class Kind { service, hub };

class RoomsScenario : public ::testing::TestWithParam<Kind> {
  public:
    void SetUp() override {
        // Both worlds run on the same virtual clock, so the timed scenarios need no real waiting
        // with either.
        if (GetParam() == Kind::service) {
            world_ = std::make_unique<rooms_test::ServiceWorld>(clock_);
        } else {
            world_ = std::make_unique<rooms_test::HubWorld>(clock_);
        }
    }

    void TearDown() override {
        // The clients go before the world that made them.
        devices_.clear();
        world_.reset();
    }

    Device& device() {
        auto d = std::make_unique<Device>();
        d->client = world_->makeClient();
        // The recorder is attached before the client connects, so nothing that happens during the
        // connection is missed.
        rooms_test::record(*d);
        devices_.push_back(std::move(d));
        // Each device lives behind its own pointer, so the references the tests hold stay valid
        // when more devices are added.
        return *devices_.back();
    }

    void pumpOnce() {
        world_->pumpService();
        for (auto& d : devices_)
            if (d->active) d->client->poll();
    }

    // Polls everything until cond holds; false after a bounded number of rounds.
    bool pumpUntil(const std::function<bool()>& cond) {
        for (int i = 0; i < kMaxPumps; ++i) {
            pumpOnce();
            // The condition is tested after a round, so at least one round runs even if it already
            // holds.
            if (cond()) return true;
            // The first hundred rounds spin without pause. After that, other threads are given a
            // chance to run between rounds.
            if (i > 100) std::this_thread::yield();
        }
        return cond();
    }

    void pumpRounds(int n) {
        for (int i = 0; i < n; ++i) pumpOnce();
    }

    // Moves the virtual clock forward in small steps, letting heartbeats and sweeps run.
    void advance(double ms, double stepMs = 250) {
        for (double done = 0; done < ms; done += stepMs) {
            // The last step is cut to what is left: 600 ms in steps of 250 moves the clock by 250,
            // 250 and 100.
            clock_.ms = clock_.ms.load() + std::min(stepMs, ms - done);
            // The rounds before the sweep let heartbeats for the new time arrive before anyone is
            // judged silent. The rounds after it deliver what the sweep produced.
            pumpRounds(30);
            world_->sweep();
            pumpRounds(30);
        }
    }

    Device& connected(const std::string& userId, const std::string& name, bool lobby = true) {
        Device& d = device();
        world_->identify(*d.client, userId, name);
        d->connect(world_->endpoint(), "quizoria-local", "5.0", userId, name);
        // The lobby is asked for without waiting for the connection, so the client has to carry
        // the request over until it is connected.
        if (lobby) d->joinLobby();
        RoomsState want = lobby ? RoomsState::inLobby : RoomsState::connected;
        // A device that misses the state fails the test but is still returned, so the caller goes
        // on with it.
        EXPECT_TRUE(pumpUntil([&] { return d->state() == want; }))
            << userId << " is " << engine::toString(d->state());
        return d;
    }

    static RoomOptions duelOptions(const std::string& nickname) {
        RoomOptions o;
        o.maxPlayers = 2;
        // With 1 ms to live, an empty duel room is due at the first step of the clock.
        o.emptyRoomTtlMs = 1;
        o.uniqueUserIds = true;
        o.visible = true;
        // Only the nickname differs between callers. It shows later whose options a shared room
        // was made from.
        o.customProperties = {
            {"name", "Alice Martin"}, {"score", 120}, {"games", 3}, {"nickname", nickname}};
        return o;
    }

    std::string createRoom(Device& d, const RoomOptions& o) {
        d->createRoom(o);
        // The room name is read only once the client is in the room, since it comes with the
        // answer.
        EXPECT_TRUE(pumpUntil([&] { return d->state() == RoomsState::inRoom; }));
        return d->roomName();
    }

    // A creates a duel room, B sees it and joins it by name.
    std::string meet(Device& a, Device& b) {
        std::string room = createRoom(a, duelOptions("alice"));
        // The joiner first waits to see the room in its own list, so both devices must be in the
        // lobby and the room must be visible.
        EXPECT_TRUE(pumpUntil([&] { return b.seen.lastList.count(room) > 0; }));
        b->joinRoom(room);
        EXPECT_TRUE(pumpUntil(
            [&] { return b->state() == RoomsState::inRoom && a.seen.entered.size() == 1; }));
        return room;
    }

    // Codes come out in order of arrival, so comparing them with range() catches loss, repeats and
    // reordering at once.
    static std::vector<int> codes(const Device& d) {
        std::vector<int> out;
        for (const auto& e : d.seen.events) out.push_back(e.code);
        return out;
    }

    // The end is left out: range(0, 40) gives 0 to 39.
    static std::vector<int> range(int from, int to) {
        std::vector<int> out;
        for (int i = from; i < to; ++i) out.push_back(i);
        return out;
    }

    // Declared before the world and the devices, so the clock outlives both of them.
    rooms_test::VirtualClock clock_;
    std::unique_ptr<rooms_test::World> world_;
    std::deque<std::unique_ptr<Device>> devices_;
};

TEST_P(RoomsScenario, TwoPlayersMeetCloseTheRoomAndExchangeEventsInOrder) {
    Device& a = connected("u-alice", "Alice Martin");
    Device& b = connected("u-bob", "Bob");
    Device& c = connected("u-carol", "Carol");

    std::string room = createRoom(a, duelOptions("alice"));
    EXPECT_EQ(a.seen.createdRoom, room);
    ASSERT_TRUE(pumpUntil([&] { return b.seen.lastList.count(room) > 0; }));
    // This is a copy, because later news about the room replaces the entry in lastList.
    const engine::RoomInfo listed = b.seen.lastList.at(room);
    EXPECT_EQ(listed.playerCount, 1);
    EXPECT_TRUE(listed.open);
    EXPECT_TRUE(listed.visible);
    EXPECT_FALSE(listed.removed);
    EXPECT_EQ(listed.customProperties["nickname"], "alice");
    EXPECT_EQ(listed.customProperties["name"], "Alice Martin");
    EXPECT_EQ(listed.customProperties["score"], 120);

    b->joinRoom(room);
    ASSERT_TRUE(
        pumpUntil([&] { return b->state() == RoomsState::inRoom && !a.seen.entered.empty(); }));
    // The joiner gets the full list of players, itself included, with the creator first.
    ASSERT_EQ(b.seen.joinedWith.size(), 2u);
    EXPECT_EQ(b.seen.joinedWith[0].displayName, "Alice Martin");
    EXPECT_EQ(b.seen.joinedWith[1].userId, "u-bob");
    EXPECT_EQ(a.seen.entered[0].displayName, "Bob");
    EXPECT_EQ(a->players().size(), 2u);

    // The creator closes the room once both players are in.
    a->setRoomProperties({{"nickname", "deadroom"}});
    a->setRoomOpen(false);
    a->setRoomVisible(false);
    a->setRoomEmptyTtl(1);
    // Visibility is changed after the nickname and the open flag. Once it has reached both
    // players, the earlier changes are expected to be there too, and the checks below rely on
    // that.
    ASSERT_TRUE(pumpUntil([&] {
        return !b->room().visible && !a->room().visible && c->roomList().count(room) == 0;
    }));
    // The recorded lastList keeps the final news of the room, while the client's own roomList()
    // has already dropped it.
    ASSERT_EQ(c.seen.lastList.count(room), 1u) << "the lobby hears the room go out of sight";
    EXPECT_FALSE(c.seen.lastList.at(room).visible);
    for (Device* d : {&a, &b}) {
        EXPECT_EQ((*d)->room().customProperties["nickname"], "deadroom");
        EXPECT_FALSE((*d)->room().open);
        EXPECT_EQ((*d)->room().playerCount, 2);
    }
    // The room is full as well as closed at this point, so the reason given shows that closed is
    // reported ahead of full.
    c->joinRoom(room);
    ASSERT_TRUE(pumpUntil([&] { return !c.seen.refusals.empty(); }));
    EXPECT_EQ(c.seen.refusals[0], JoinRefusal::closed);
    EXPECT_EQ(c->state(), RoomsState::inLobby);

    // The two senders take turns and use separate code ranges, 0 to 39 and 100 to 139, so each
    // direction can be checked for order on its own.
    for (int i = 0; i < 40; ++i) {
        a->raiseEvent(i, {{"i", i}});
        b->raiseEvent(100 + i, {{"i", i}});
    }
    ASSERT_TRUE(
        pumpUntil([&] { return a.seen.events.size() == 40 && b.seen.events.size() == 40; }));
    EXPECT_EQ(codes(b), range(0, 40));
    EXPECT_EQ(codes(a), range(100, 140));
    EXPECT_EQ(b.seen.events[7].payload["i"], 7);
    EXPECT_EQ(b.seen.events[0].sender.userId, "u-alice");
    EXPECT_EQ(a.seen.events[0].sender.displayName, "Bob");
    // Carol stayed in the lobby, and a room's events must not reach her.
    EXPECT_TRUE(c.seen.events.empty());
}

TEST_P(RoomsScenario, ACutConnectionResumesInsideTheGraceWithoutLosingEvents) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    meet(a, b);

    for (int i = 0; i < 10; ++i) b->raiseEvent(i, i);
    // Only a few rounds, with no wait for arrival, so that traffic may still be under way when the
    // link is cut.
    pumpRounds(3);
    world_->cut("u-alice");
    // Both sides go on raising events right after the cut. Those from the cut device must be kept
    // by its client, and those for it by the other end.
    for (int i = 10; i < 20; ++i) b->raiseEvent(i, i);
    for (int i = 0; i < 20; ++i) a->raiseEvent(100 + i, i);

    ASSERT_TRUE(
        pumpUntil([&] { return a.seen.events.size() >= 20 && b.seen.events.size() >= 20; }));
    // An event delivered twice would turn up only after the twentieth, so extra rounds run before
    // the exact lists are compared.
    pumpRounds(50);
    EXPECT_EQ(codes(a), range(0, 20));
    EXPECT_EQ(codes(b), range(100, 120));
    EXPECT_TRUE(b.seen.left.empty());
    // The client resumes by itself: the code using it gets no disconnect and stays in the room.
    EXPECT_TRUE(a.seen.disconnects.empty());
    EXPECT_EQ(a->state(), RoomsState::inRoom);

    // Time passes beyond the grace: the resumed session lives on.
    advance(kGraceMs + 1000);
    // The clock is now 6000 ms on, more than the grace. A grace left running after the resume
    // would have ended by now and reported the player as left.
    EXPECT_TRUE(b.seen.left.empty());
    EXPECT_EQ(a->state(), RoomsState::inRoom);
}

TEST_P(RoomsScenario, AVanishedPlayerIsReportedAsLeftOnlyWhenTheGraceEnds) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    meet(a, b);

    a.active = false;  // the device goes silent: no more heartbeats
    // Silence is noticed after 5000 ms and the grace lasts 5000 more, so the end is due at about
    // 10000. This stops at 9500, and the 1000 added below go past it.
    advance(kHeartbeatTimeoutMs + kGraceMs - 500);
    EXPECT_TRUE(b.seen.left.empty()) << "the others hear nothing during the grace";
    b->raiseEvent(7, "kept for Alice while she may come back");
    advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return !b.seen.left.empty(); }));
    EXPECT_EQ(b.seen.left[0].userId, "u-alice");
    EXPECT_EQ(b->players().size(), 1u);

    // The device comes back too late: its session is over.
    a.active = true;
    // Polling starts again only now, so the client learns on its return that its session has
    // ended. It must end as disconnected, not as an error.
    ASSERT_TRUE(pumpUntil([&] { return a->state() == RoomsState::disconnected; }));
    EXPECT_EQ(a.seen.disconnects.size(), 1u);
}

TEST_P(RoomsScenario, AnEmptyRoomEndsAfterItsTimeToLive) {
    Device& a = connected("u-alice", "Alice");
    Device& watcher = connected("u-wat", "Watcher");
    RoomOptions o;
    o.emptyRoomTtlMs = 3000;
    o.customProperties = {{"name", "Alice"}};
    std::string room = createRoom(a, o);

    a->leaveRoom();
    ASSERT_TRUE(pumpUntil([&] { return a->state() == RoomsState::inLobby; }));
    EXPECT_EQ(a.seen.log.back(), "enteredLobby");
    ASSERT_TRUE(pumpUntil([&] {
        // An empty room stays listed with no players until its time to live is over.
        return watcher.seen.lastList.count(room) && watcher.seen.lastList.at(room).playerCount == 0;
    }));

    // The room lasts 3000 ms once empty. 2750 stays inside that, and 500 more brings it to 3250.
    advance(2750);
    EXPECT_EQ(watcher.seen.lastList.count(room), 1u) << "still alive inside its time to live";
    // The count is taken before the clock moves, so the wait below is for a new list and not for
    // one already received.
    int lists = watcher.seen.roomLists;
    advance(500);
    ASSERT_TRUE(pumpUntil([&] { return watcher.seen.roomLists > lists; }));
    ASSERT_EQ(watcher.seen.lastList.count(room), 1u);
    EXPECT_TRUE(watcher.seen.lastList.at(room).removed);
    EXPECT_EQ(watcher->roomList().count(room), 0u) << "removed rooms drop out after their news";

    watcher->joinRoom(room);
    ASSERT_TRUE(pumpUntil([&] { return !watcher.seen.refusals.empty(); }));
    // A room that has ended gives the same reason as one that never existed.
    EXPECT_EQ(watcher.seen.refusals[0], JoinRefusal::gone);
}

TEST_P(RoomsScenario, ARoomWithTheShortestTimeToLiveEndsWhenItsLastPlayerLeaves) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    std::string room = meet(a, b);
    a->leaveRoom();
    // Waiting until b has heard a leave makes b the last one inside.
    ASSERT_TRUE(pumpUntil([&] { return !b.seen.left.empty(); }));
    b->leaveRoom();
    ASSERT_TRUE(pumpUntil([&] { return b->state() == RoomsState::inLobby; }));
    // One step of 250 ms means a single sweep, and that has to be enough to remove the room.
    advance(250);
    EXPECT_EQ(b->roomList().count(room), 0u);
    b->joinRoom(room);
    ASSERT_TRUE(pumpUntil([&] { return !b.seen.refusals.empty(); }));
    EXPECT_EQ(b.seen.refusals[0], JoinRefusal::gone);
}

TEST_P(RoomsScenario, JoinsAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        JoinRefusal expected;
        // Builds the room for its case with the owner's device and returns the name the joiner
        // will try.
        std::function<std::string(RoomsScenario&, Device& owner)> prepare;
    };
    const std::vector<Case> cases = {
        {"full room", JoinRefusal::full,
         [](RoomsScenario& t, Device& owner) {
             RoomOptions o;
             // The owner takes the only place, so the room is full from the start.
             o.maxPlayers = 1;
             return t.createRoom(owner, o);
         }},
        {"closed room", JoinRefusal::closed,
         [](RoomsScenario& t, Device& owner) {
             std::string r = t.createRoom(owner, RoomOptions{});
             owner->setRoomOpen(false);
             // The owner's own view shows the room closed only after the change has gone through,
             // so the joiner cannot slip in before it.
             t.pumpUntil([&] { return !owner->room().open; });
             return r;
         }},
        {"unknown room", JoinRefusal::gone,
         [](RoomsScenario&, Device&) { return std::string("no-such-room"); }},
        {"same user id inside", JoinRefusal::alreadyInside,
         [](RoomsScenario& t, Device& owner) {
             RoomOptions o;
             o.uniqueUserIds = true;
             return t.createRoom(owner, o);
         }},
    };
    // Devices from earlier cases stay connected until TearDown, so each case gets its own user
    // ids.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        std::string owner = "owner" + std::to_string(n);
        Device& o = connected(owner, "Owner");
        std::string room = c.prepare(*this, o);
        // The joiner uses the owner's user id for the duplicate case, its own otherwise.
        std::string joinerId =
            c.expected == JoinRefusal::alreadyInside ? owner : "joiner" + std::to_string(n);
        Device& j = connected(joinerId, "Joiner");
        j->joinRoom(room);
        ASSERT_TRUE(pumpUntil([&] { return !j.seen.refusals.empty(); }));
        EXPECT_EQ(j.seen.refusals[0], c.expected);
        EXPECT_EQ(j->state(), RoomsState::inLobby);
        // A refused join must leave no trace with the owner.
        EXPECT_TRUE(o.seen.entered.empty());
    }
}

TEST_P(RoomsScenario, AReservedRoomAdmitsOnlyThePlayerOfThatNameInAnyCase) {
    Device& owner = connected("u-alice", "Alice");
    RoomOptions o = duelOptions("alice");
    // The name is compared with the display name "bob", ignoring case. The user id "u-bob" would
    // not match it.
    o.customProperties["limitAccessTo"] = "BOB";
    std::string room = createRoom(owner, o);
    Device& carl = connected("u-carl", "Carl");
    carl->joinRoom(room);
    ASSERT_TRUE(pumpUntil([&] { return !carl.seen.refusals.empty(); }));
    // The second place is still free, so the reservation alone keeps this player out.
    EXPECT_EQ(carl.seen.refusals[0], JoinRefusal::reserved);
    EXPECT_TRUE(owner.seen.entered.empty());
    Device& bob = connected("u-bob", "bob");
    bob->joinRoom(room);
    ASSERT_TRUE(pumpUntil([&] { return bob->state() == RoomsState::inRoom; }));
    EXPECT_EQ(bob->roomName(), room);
}

TEST_P(RoomsScenario, AClientAskingForALongerGraceComesBackAfter20SecondsAndTheOtherHearsOfIt) {
    Device& a = device();
    // The longer window has to be set before connecting, so this device is built by hand instead
    // of through connected().
    a->setResumeWindow(30000);
    world_->identify(*a.client, "u-alice", "Alice");
    a->connect(world_->endpoint(), "quizoria-local", "5.0", "u-alice", "Alice");
    a->joinLobby();
    ASSERT_TRUE(pumpUntil([&] { return a->state() == RoomsState::inLobby; }));
    Device& b = connected("u-bob", "Bob");
    meet(a, b);

    a.active = false;  // silent for 20 s: the service drops the link, the grace runs
    // With the usual grace the player would have been reported as left after about 10 seconds.
    // Here the limit is 5000 + 30000 ms, so only "away" may have been heard.
    advance(20000);
    ASSERT_EQ(b.seen.away.size(), 1u);
    EXPECT_EQ(b.seen.away[0].userId, "u-alice");
    EXPECT_TRUE(b.seen.left.empty());
    b->raiseEvent(5, "kept for Alice");
    a.active = true;
    // Both halves of the return are awaited: the kept event reaches the one who was away, and the
    // other hears that the player is back.
    ASSERT_TRUE(pumpUntil([&] { return !a.seen.events.empty() && !b.seen.back.empty(); }));
    EXPECT_EQ(a.seen.events[0].code, 5);
    EXPECT_EQ(a->state(), RoomsState::inRoom);
    EXPECT_TRUE(a.seen.disconnects.empty());

    // A second silence past the 30 seconds ends the session.
    a.active = false;
    // 36000 ms in all, one second past the time-out and the longer grace together.
    advance(kHeartbeatTimeoutMs + 30000 + 1000);
    ASSERT_TRUE(pumpUntil([&] { return !b.seen.left.empty(); }));
    EXPECT_EQ(b.seen.left[0].userId, "u-alice");
}

TEST_P(RoomsScenario, AQuickMatchPairsTheOldestWaiterOfAnotherUserInAnUnlistedRoom) {
    Device& a = connected("u-alice", "Alice");
    // A second device under the same user id, to show that pairing goes by user and not by
    // connection.
    Device& alsoAlice = connected("u-alice", "Alice");
    Device& watcher = connected("u-wat", "Watcher");
    int waiting = 0, cancelled = 0;
    a->callbacks.matchWaiting = [&] { ++waiting; };
    a->quickMatch(duelOptions("alice"));
    ASSERT_TRUE(pumpUntil([&] { return waiting == 1; }));
    alsoAlice->quickMatch(duelOptions("alice"));  // the same user is never its own opponent
    // Nothing signals that no pairing took place, so a few rounds give a wrong one the time to
    // show.
    pumpRounds(20);
    EXPECT_EQ(a->state(), RoomsState::inLobby);
    EXPECT_EQ(alsoAlice->state(), RoomsState::inLobby);
    alsoAlice->callbacks.matchCancelled = [&] { ++cancelled; };
    // The second device withdraws and waits for the confirmation, which leaves one waiter for Bob
    // to meet.
    alsoAlice->cancelQuickMatch();
    ASSERT_TRUE(pumpUntil([&] { return cancelled == 1; }));

    Device& b = connected("u-bob", "Bob");
    b->quickMatch(duelOptions("bob"));
    ASSERT_TRUE(pumpUntil(
        [&] { return a->state() == RoomsState::inRoom && b->state() == RoomsState::inRoom; }));
    EXPECT_EQ(a->roomName(), b->roomName());
    EXPECT_EQ(a.seen.createdRoom, a->roomName()) << "the one who waited creates the room";
    ASSERT_EQ(a.seen.entered.size(), 1u);
    EXPECT_EQ(a.seen.entered[0].userId, "u-bob");
    EXPECT_EQ(b.seen.joinedWith.size(), 2u);
    // The options asked for a visible room, yet a matched room is closed and hidden, since both of
    // its places are already taken.
    EXPECT_FALSE(a->room().open);
    EXPECT_FALSE(a->room().visible);
    // The waiter's options make the room. Those of the player who arrived second would have given
    // "bob".
    EXPECT_EQ(a->room().customProperties["nickname"], "alice");
    pumpRounds(20);
    EXPECT_EQ(watcher.seen.lastList.count(a->roomName()), 0u);
    // Events flow as in any room.
    b->raiseEvent(3, "hi");
    ASSERT_TRUE(pumpUntil([&] { return !a.seen.events.empty(); }));
    EXPECT_EQ(a.seen.events[0].code, 3);
}

// The race of a cancel with the pairing, in both orders: the service's order decides for both.
TEST_P(RoomsScenario, ACancelThatArrivesAfterThePairingKeepsTheMatchForBoth) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    int waiting = 0, cancelled = 0;
    a->callbacks.matchWaiting = [&] { ++waiting; };
    a->callbacks.matchCancelled = [&] { ++cancelled; };
    a->quickMatch(duelOptions("alice"));
    ASSERT_TRUE(pumpUntil([&] { return waiting == 1; }));
    // A's cancel leaves while the service is pairing it with B: A has not heard of it yet.
    a.active = false;
    b->quickMatch(duelOptions("bob"));
    // The pairing is complete for B, while A is not being polled and still believes it is waiting.
    ASSERT_TRUE(pumpUntil([&] { return b->state() == RoomsState::inRoom; }));
    // The cancel is requested before A is polled again, so it is sure to come after the pairing.
    a->cancelQuickMatch();
    a.active = true;
    ASSERT_TRUE(pumpUntil([&] { return a.seen.matchKept == 1; }));
    // A cancel has one outcome: either the match is kept or it is cancelled, never both reported.
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(a->state(), RoomsState::inRoom);
    EXPECT_EQ(a->roomName(), b->roomName());
    EXPECT_EQ(a.seen.entered.size(), 1u);
    pumpRounds(20);
    EXPECT_TRUE(b.seen.left.empty()) << "the match stands for B too";
    b->raiseEvent(3, "hi");
    ASSERT_TRUE(pumpUntil([&] { return !a.seen.events.empty(); }));
}

TEST_P(RoomsScenario, ACancelThatArrivesBeforeThePairingLeavesNobodyPaired) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    int aWaiting = 0, bWaiting = 0, cancelled = 0;
    a->callbacks.matchWaiting = [&] { ++aWaiting; };
    a->callbacks.matchCancelled = [&] { ++cancelled; };
    b->callbacks.matchWaiting = [&] { ++bWaiting; };
    a->quickMatch(duelOptions("alice"));
    ASSERT_TRUE(pumpUntil([&] { return aWaiting == 1; }));
    a->cancelQuickMatch();
    // The confirmation is awaited before B asks, which fixes the order this test is about.
    ASSERT_TRUE(pumpUntil([&] { return cancelled == 1; }));
    b->quickMatch(duelOptions("bob"));
    // B being told to wait is the proof that nobody was left in the queue to pair it with.
    ASSERT_TRUE(pumpUntil([&] { return bWaiting == 1; }));
    pumpRounds(20);
    EXPECT_EQ(a->state(), RoomsState::inLobby);
    EXPECT_EQ(b->state(), RoomsState::inLobby);
    EXPECT_EQ(a.seen.matchKept, 0);
}

TEST_P(RoomsScenario, ARematchAcceptedPairsTheTwoPlayersOfTheLastDuelInANewRoom) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    const std::string old = meet(a, b);
    a->rematch(duelOptions("alice"));
    ASSERT_TRUE(pumpUntil([&] { return b.seen.rematchOffers.size() == 1; }));
    EXPECT_EQ(b.seen.rematchOffers[0].userId, "u-alice");
    EXPECT_EQ(b.seen.rematchOffers[0].displayName, "Alice");
    b->answerRematch(true);
    // Both must be in one room that is not the old one. The second entry counts Bob's arrival in
    // the new room, the first being from the duel before.
    ASSERT_TRUE(pumpUntil([&] {
        return a->roomName() != old && a->roomName() == b->roomName() && a.seen.entered.size() == 2;
    }));
    EXPECT_EQ(a.seen.createdRoom, a->roomName()) << "the one who offered creates the room";
    EXPECT_EQ(a.seen.entered[1].userId, "u-bob");
    EXPECT_FALSE(a->room().open);
    EXPECT_FALSE(a->room().visible);
    pumpRounds(20);
    EXPECT_TRUE(a.seen.left.empty() && b.seen.left.empty())
        << "moving to the new room together, neither hears the other leave";
    b->raiseEvent(3, "again");
    ASSERT_TRUE(pumpUntil([&] { return !a.seen.events.empty(); }));
    EXPECT_EQ(a.seen.events[0].code, 3);
}

TEST_P(RoomsScenario, ARematchIsDeclinedWithdrawnOrRefusedWhenTheOtherLeft) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    const std::string old = meet(a, b);
    // Declined.
    a->rematch(duelOptions("alice"));
    // The recorded offers and refusals are never cleared, so each later step waits for the next
    // count and reads the next index.
    ASSERT_TRUE(pumpUntil([&] { return b.seen.rematchOffers.size() == 1; }));
    b->answerRematch(false);
    ASSERT_TRUE(pumpUntil([&] { return a.seen.rematchDeclined.size() == 1; }));
    EXPECT_EQ(a.seen.rematchDeclined[0], "declined");
    // Withdrawn: the answer that comes after it changes nothing.
    b->rematch(duelOptions("bob"));
    ASSERT_TRUE(pumpUntil([&] { return a.seen.rematchOffers.size() == 1; }));
    b->cancelRematch();
    ASSERT_TRUE(pumpUntil([&] { return a.seen.rematchWithdrawn.size() == 1; }));
    a->answerRematch(true);
    // No answer is expected for the late acceptance, so rounds are run and both must still be in
    // the old room.
    pumpRounds(30);
    EXPECT_EQ(a->roomName(), old);
    EXPECT_EQ(b->roomName(), old);
    // Someone who never played Alice cannot offer her anything.
    Device& c = connected("u-carl", "Carl");
    c->rematch(duelOptions("carl"));
    ASSERT_TRUE(pumpUntil([&] { return c.seen.rematchDeclined.size() == 1; }));
    EXPECT_EQ(c.seen.rematchDeclined[0], "gone");
    // Only Bob's withdrawn offer is on record, so Carl's never reached her.
    EXPECT_EQ(a.seen.rematchOffers.size(), 1u);
    // The one offered leaves the service while the offer waits: the offerer hears it.
    a->rematch(duelOptions("alice"));
    ASSERT_TRUE(pumpUntil([&] { return b.seen.rematchOffers.size() == 2; }));
    b->disconnect();
    // The waiting offer must be closed when the other side goes, or the offerer would wait for an
    // answer that cannot come.
    ASSERT_TRUE(pumpUntil([&] { return a.seen.rematchDeclined.size() == 2; }));
    EXPECT_EQ(a.seen.rematchDeclined[1], "gone");
    // And once gone, an offer is refused at once.
    a->rematch(duelOptions("alice"));
    ASSERT_TRUE(pumpUntil([&] { return a.seen.rematchDeclined.size() == 3; }));
    EXPECT_EQ(a.seen.rematchDeclined[2], "gone");
}

TEST_P(RoomsScenario, TwoRematchOffersAtOnceMakeOneMatch) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    Device& c = connected("u-carl", "Carl");
    const std::string old = meet(a, b);
    // Both offers are raised before any round runs, so neither player has seen the other's. Alice
    // calls first and is polled first, and her offer is expected to set the room.
    a->rematch(duelOptions("alice"));
    b->rematch(duelOptions("bob"));
    ASSERT_TRUE(pumpUntil([&] { return a->roomName() != old && a->roomName() == b->roomName(); }));
    EXPECT_EQ(a->room().customProperties["nickname"], "alice") << "the earlier offer's room";
    // A player who has played someone else since is no longer offered the old rematch.
    c->createRoom(duelOptions("carl"));
    ASSERT_TRUE(pumpUntil([&] { return c->state() == RoomsState::inRoom; }));
    // Bob leaves, then joins Carl by name, so that his latest opponent changes while Alice's does
    // not. The offer holds only if each is the other's last opponent.
    b->leaveRoom();
    ASSERT_TRUE(pumpUntil([&] { return b->state() == RoomsState::inLobby; }));
    ASSERT_TRUE(pumpUntil([&] { return b.seen.lastList.count(c->roomName()) > 0; }));
    b->joinRoom(c->roomName());
    ASSERT_TRUE(pumpUntil([&] { return b->roomName() == c->roomName(); }));
    a->rematch(duelOptions("alice"));
    ASSERT_TRUE(pumpUntil([&] { return !a.seen.rematchDeclined.empty(); }));
    EXPECT_EQ(a.seen.rematchDeclined[0], "gone") << "Bob's last duel is now with Carl";
}

TEST_P(RoomsScenario, ARoomWithAnInvitationCodeIsJoinedWithItsCodeOnly) {
    Device& a = connected("u-alice", "Alice");
    RoomOptions o = duelOptions("alice");
    o.inviteCode = true;
    // The room is hidden from the lobby, so the code is the way in.
    o.visible = false;
    std::string room = createRoom(a, o);
    const std::string code = a->inviteCode();
    ASSERT_EQ(code.size(), 6u);
    // The 32 allowed characters leave out I, O, 0 and 1, which are easily mixed up when a code is
    // read aloud or typed.
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);
    Device& byName = connected("u-carl", "Carl");
    byName->joinRoom(room);
    ASSERT_TRUE(pumpUntil([&] { return !byName.seen.refusals.empty(); }));
    // Knowing the room's name is not enough, although a place is free.
    EXPECT_EQ(byName.seen.refusals[0], JoinRefusal::reserved);
    Device& wrong = connected("u-dan", "Dan");
    // This code contains zeros, which a real code never has, so it cannot match the room by
    // chance.
    wrong->joinByCode("ZZZZ00");
    ASSERT_TRUE(pumpUntil([&] { return !wrong.seen.refusals.empty(); }));
    EXPECT_EQ(wrong.seen.refusals[0], JoinRefusal::gone);
    Device& friendly = connected("u-bob", "Bob");
    friendly->joinByCode(code.substr(0, 3) + "-" + code.substr(3));  // as a person may type it
    ASSERT_TRUE(pumpUntil([&] { return friendly->state() == RoomsState::inRoom; }));
    EXPECT_EQ(friendly->roomName(), room);
    ASSERT_TRUE(pumpUntil([&] { return a.seen.entered.size() == 1; }));
}

TEST_P(RoomsScenario, LeavingReturnsToTheLobbyAndTheOtherHearsWho) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    std::string room = meet(a, b);
    b->leaveRoom();
    ASSERT_TRUE(
        pumpUntil([&] { return b->state() == RoomsState::inLobby && !a.seen.left.empty(); }));
    EXPECT_EQ(a.seen.left[0].displayName, "Bob");
    // The first entry came with the connection, the second with the return from the room.
    EXPECT_EQ(b.seen.lobbyEntries, 2);
    ASSERT_EQ(b.seen.lastList.count(room), 1u);
    EXPECT_EQ(b.seen.lastList.at(room).playerCount, 1);
}

TEST_P(RoomsScenario, CallsOutsideARoomReportAnErrorAndSendNothing) {
    Device& a = connected("u-alice", "Alice");
    a->raiseEvent(1, "lost");
    a->setRoomOpen(false);
    pumpRounds(5);
    // One error for each of the two calls, and the client stays usable in the lobby.
    EXPECT_EQ(a.seen.errors.size(), 2u);
    EXPECT_EQ(a->state(), RoomsState::inLobby);
}

TEST_P(RoomsScenario, AnUnknownApplicationIsRefused) {
    // Built by hand, because connected() always uses the application the service knows.
    Device& d = device();
    world_->identify(*d.client, "u-x", "X");
    d->connect(world_->endpoint(), "someone-else", "5.0", "u-x", "X");
    ASSERT_TRUE(pumpUntil([&] { return d->state() == RoomsState::error; }));
    ASSERT_FALSE(d.seen.errors.empty());
    // The text has to say what was refused, so that a wrong application can be told from a failed
    // connection.
    EXPECT_NE(d.seen.errors[0].find("application"), std::string::npos) << d.seen.errors[0];
}

TEST_P(RoomsScenario, DisconnectingTellsTheOthersAtOnce) {
    Device& a = connected("u-alice", "Alice");
    Device& b = connected("u-bob", "Bob");
    meet(a, b);
    a->disconnect();
    // The clock does not move in this test, so the news cannot come from a time-out or from the
    // end of a grace.
    ASSERT_TRUE(pumpUntil([&] { return !b.seen.left.empty(); }));
    EXPECT_EQ(a->state(), RoomsState::disconnected);
    // Leaving by choice is also reported to the one who leaves, and only once.
    EXPECT_EQ(a.seen.disconnects.size(), 1u);
}

// Every scenario runs twice, once for each kind of world. The function below gives the readable
// suffix, as in Through/RoomsScenario.DisconnectingTellsTheOthersAtOnce/Hub.
INSTANTIATE_TEST_SUITE_P(Through, RoomsScenario, ::testing::Values(Kind::service, Kind::hub),
                         [](const auto& p) {
                             return p.param == Kind::service ? std::string("RealService")
                                                             : std::string("Hub");
                         });

TEST(RoomsClient, ConnectingToANonListeningPortEndsInError) {
    rooms_test::VirtualClock clock;
    auto client = engine::makeWebSocketRoomsClient(clock.fn());
    std::vector<std::string> errors;
    client->callbacks.error = [&](const std::string& t) { errors.push_back(t); };
    // Port 1 on loopback: nothing listens there.
    client->connect("ws://127.0.0.1:1/", "quizoria-local", "5.0", "u", "U");
    // connect() only starts the attempt and poll() carries it on. The loop ends at the first state
    // other than connecting, and the check below decides whether it was the right one.
    for (int i = 0; i < kMaxPumps && client->state() == RoomsState::connecting; ++i) {
        client->poll();
        std::this_thread::yield();
    }
    EXPECT_EQ(client->state(), RoomsState::error);
    // A failed attempt is reported once, not once for each poll.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot reach"), std::string::npos) << errors[0];
}

TEST(RoomsClient, ABadEndpointIsReportedNotThrown) {
    rooms_test::VirtualClock clock;
    auto client = engine::makeWebSocketRoomsClient(clock.fn());
    std::vector<std::string> errors;
    client->callbacks.error = [&](const std::string& t) { errors.push_back(t); };
    // The scheme is http where a WebSocket address is needed. An exception thrown from here would
    // fail the test.
    client->connect("http://example/", "quizoria-local", "5.0", "u", "U");
    // Ten polls follow the failure to show that it is neither repeated nor retried.
    for (int i = 0; i < 10; ++i) client->poll();
    EXPECT_EQ(client->state(), RoomsState::error);
    EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
