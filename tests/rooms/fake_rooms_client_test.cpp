// The scripted rooms client: calls are recorded, injected reactions land at the next poll.
#include <gtest/gtest.h>

#include "engine/rooms_client.h"

namespace {

using engine::FakeRoomsClient;
using engine::RoomsState;

// Plays a server's part against the scripted client: a test sets callbacks, makes calls, injects
// reactions and then polls. Calls land in fake.calls at once, while injected reactions wait until
// poll() applies them in the order they were injected, changing the state and running the
// callbacks. Checks on state, room or players therefore belong after the poll.
TEST(FakeRoomsClient, RecordsCallsAndDeliversInjectedReactionsAtTheNextPoll) {
    FakeRoomsClient fake;
    std::vector<std::string> seen;
    fake.callbacks.enteredLobby = [&] { seen.push_back("lobby"); };
    fake.callbacks.roomList = [&](const engine::RoomList& l) {
        seen.push_back("list" + std::to_string(l.size()));
    };
    fake.callbacks.createdRoom = [&](const std::string& r) { seen.push_back("created " + r); };
    fake.callbacks.eventReceived = [&](int code, const engine::Json& p,
                                       const engine::RoomsPlayer& s) {
        seen.push_back("event " + std::to_string(code) + " " + p.dump() + " " + s.displayName);
    };

    fake.connect("ws://x/", "app", "5.0", "u1", "Ann");
    fake.joinLobby();
    engine::RoomOptions o;
    o.maxPlayers = 2;
    o.customProperties = {{"nickname", "ann"}};
    fake.createRoom(o);
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[0].args["userId"], "u1");
    EXPECT_EQ(fake.callsNamed("createRoom")[0].args["customProperties"]["nickname"], "ann");

    engine::RoomList rooms;
    rooms["r1"] = engine::RoomInfo{"r1", 1};
    fake.injectEnteredLobby(rooms);
    fake.injectCreatedRoom("r2", {1, "u1", "Ann"});
    fake.injectEvent(2, 30, {2, "u2", "Bob"});
    EXPECT_TRUE(seen.empty()) << "nothing before poll";
    // Still joining: the injected lobby and room have not touched the state either.
    EXPECT_EQ(fake.state(), RoomsState::joining);

    fake.poll();
    // The one injected lobby entry gives two callbacks, enteredLobby and then roomList with its
    // single room.
    EXPECT_EQ(seen, (std::vector<std::string>{"lobby", "list1", "created r2", "event 2 30 Bob"}));
    EXPECT_EQ(fake.state(), RoomsState::inRoom);
    EXPECT_EQ(fake.roomName(), "r2");
    // Only the creator counts as a player; Bob sent an event but did not join.
    EXPECT_EQ(fake.players().size(), 1u);
}

TEST(FakeRoomsClient, LeavingReturnsToTheLobbyItHadJoined) {
    FakeRoomsClient fake;
    int lobbies = 0;
    fake.callbacks.enteredLobby = [&] { ++lobbies; };
    fake.injectEnteredLobby({});
    fake.injectJoinedRoom("r", {{1, "a", "A"}, {2, "b", "B"}});
    fake.poll();
    // The local player is the last of the injected list, not the first.
    EXPECT_EQ(fake.localPlayer().userId, "b");
    fake.leaveRoom();
    fake.injectLeftRoom();
    fake.poll();
    EXPECT_EQ(fake.state(), RoomsState::inLobby);
    // One for the injected entry and one for the return after leaving.
    EXPECT_EQ(lobbies, 2);
    EXPECT_TRUE(fake.roomName().empty());
}

}  // namespace
