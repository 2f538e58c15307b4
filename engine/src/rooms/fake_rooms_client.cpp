// The scripted rooms client: records the app's calls; the test injects the service's reactions,
// which take effect and run their callbacks at the next poll(), as the real client's would.
#include "engine/rooms_client.h"

namespace engine {

namespace {

// A callback the app has not set tests false and is skipped, so a test needs to set only those it
// looks at.
template <class F, class... A>
void fire(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
}

Json optionsJson(const RoomOptions& o) {
    return {{"maxPlayers", o.maxPlayers},
            {"emptyRoomTtlMs", o.emptyRoomTtlMs},
            {"uniqueUserIds", o.uniqueUserIds},
            {"visible", o.visible},
            {"open", o.open},
            {"customProperties", o.customProperties}};
}

}  // namespace

// The result holds copies in the order the calls were made, so calls recorded later do not change
// it.
std::vector<FakeRoomsClient::Call> FakeRoomsClient::callsNamed(const std::string& name) const {
    std::vector<Call> out;
    for (const auto& c : calls)
        if (c.name == name) out.push_back(c);
    return out;
}

void FakeRoomsClient::record(const std::string& name, Json args) {
    calls.push_back({name, std::move(args)});
}

// The ticket held at this moment is recorded with the call. The state becomes connecting at once
// and stays so until an injected reaction is polled; the local player has actor 0 until a room is
// entered.
void FakeRoomsClient::connect(const std::string& endpoint, const std::string& appId,
                              const std::string& appVersion, const std::string& userId,
                              const std::string& displayName) {
    record("connect", {{"endpoint", endpoint},
                       {"appId", appId},
                       {"appVersion", appVersion},
                       {"userId", userId},
                       {"displayName", displayName},
                       {"ticket", ticket_}});
    self_ = {0, userId, displayName};
    state_ = RoomsState::connecting;
}

// The state does not change here. The flag alone decides whether a failed join or a left room
// leads back to the lobby.
void FakeRoomsClient::joinLobby() {
    record("joinLobby", Json::object());
    lobbyJoined_ = true;
}

// The call is accepted in whatever state the client is in, and joining lasts until the test
// injects an outcome.
void FakeRoomsClient::createRoom(const RoomOptions& options) {
    record("createRoom", optionsJson(options));
    state_ = RoomsState::joining;
}

void FakeRoomsClient::joinRoom(const std::string& room) {
    record("joinRoom", {{"room", room}});
    state_ = RoomsState::joining;
}

// Room and players stay as they are until injectLeftRoom() has been polled.
void FakeRoomsClient::leaveRoom() {
    record("leaveRoom", Json::object());
}

// The local room changes at once and no callback runs. A null value deletes its key: {"a": 1, "b":
// null} sets a and removes b.
void FakeRoomsClient::setRoomProperties(const Json& properties) {
    record("setRoomProperties", {{"properties", properties}});
    for (auto& [k, v] : properties.items()) {
        if (v.is_null()) {
            room_.customProperties.erase(k);
        } else {
            room_.customProperties[k] = v;
        }
    }
}

void FakeRoomsClient::setRoomOpen(bool open) {
    record("setRoomOpen", {{"open", open}});
    room_.open = open;
}

void FakeRoomsClient::setRoomVisible(bool visible) {
    record("setRoomVisible", {{"visible", visible}});
    room_.visible = visible;
}

void FakeRoomsClient::setRoomEmptyTtl(double emptyRoomTtlMs) {
    record("setRoomEmptyTtl", {{"emptyRoomTtlMs", emptyRoomTtlMs}});
}

void FakeRoomsClient::raiseEvent(int code, const Json& payload) {
    record("raiseEvent", {{"code", code}, {"payload", payload}});
}

// The reset is immediate and runs no callback; a test that wants one injects it. Reactions already
// queued stay queued and run at the next poll.
void FakeRoomsClient::disconnect() {
    record("disconnect", Json::object());
    state_ = RoomsState::disconnected;
    room_ = RoomInfo{};
    room_.name.clear();
    players_.clear();
    lobbyJoined_ = false;
}

RoomsPlayer FakeRoomsClient::localPlayer() const {
    return self_;
}

// The queue is moved out before it runs, because a callback may inject more and so grow pending_
// during the walk. The outer loop runs those additions within the same poll.
void FakeRoomsClient::poll() {
    while (!pending_.empty()) {
        auto batch = std::move(pending_);
        pending_.clear();
        for (auto& f : batch) f();
    }
}

// As in the other injections, the state changes before the callback runs, so a callback that reads
// the client sees the new situation.
void FakeRoomsClient::injectConnected() {
    pending_.push_back([this] {
        state_ = RoomsState::connected;
        fire(callbacks.connected);
    });
}

// Arguments are captured by value, since the caller's list may be gone by the time poll() runs.
// The lobby counts as joined even if the app did not ask for it.
void FakeRoomsClient::injectEnteredLobby(const RoomList& rooms) {
    pending_.push_back([this, rooms] {
        state_ = RoomsState::inLobby;
        lobbyJoined_ = true;
        rooms_ = rooms;
        fire(callbacks.enteredLobby);
        fire(callbacks.roomList, rooms_);
    });
}

void FakeRoomsClient::injectRoomList(const RoomList& rooms) {
    pending_.push_back([this, rooms] {
        rooms_ = rooms;
        fire(callbacks.roomList, rooms_);
    });
}

// The room starts from the RoomInfo defaults plus name and count; the options passed to
// createRoom() are not carried over.
void FakeRoomsClient::injectCreatedRoom(const std::string& room, const RoomsPlayer& self) {
    pending_.push_back([this, room, self] {
        state_ = RoomsState::inRoom;
        self_ = self;
        room_ = RoomInfo{};
        room_.name = room;
        room_.playerCount = 1;
        players_ = {self};
        fire(callbacks.createdRoom, room);
    });
}

void FakeRoomsClient::injectJoinedRoom(const std::string& room,
                                       const std::vector<RoomsPlayer>& players) {
    pending_.push_back([this, room, players] {
        state_ = RoomsState::inRoom;
        // The local player must be the last entry of the list. An empty list leaves self_ as it
        // was.
        if (!players.empty()) self_ = players.back();
        room_ = RoomInfo{};
        room_.name = room;
        room_.playerCount = static_cast<int>(players.size());
        players_ = players;
        fire(callbacks.joinedRoom, room, players_);
    });
}

void FakeRoomsClient::injectJoinFailed(const std::string& room, JoinRefusal reason,
                                       const std::string& text) {
    pending_.push_back([this, room, reason, text] {
        state_ = lobbyJoined_ ? RoomsState::inLobby : RoomsState::connected;
        fire(callbacks.joinFailed, room, reason, text);
    });
}

void FakeRoomsClient::injectPlayerEntered(const RoomsPlayer& player) {
    pending_.push_back([this, player] {
        players_.push_back(player);
        room_.playerCount = static_cast<int>(players_.size());
        fire(callbacks.playerEntered, player);
    });
}

// Removal goes by RoomsPlayer equality, so the player passed in has to compare equal to the listed
// one. The callback runs even when nothing matched.
void FakeRoomsClient::injectPlayerLeft(const RoomsPlayer& player) {
    pending_.push_back([this, player] {
        std::erase(players_, player);
        room_.playerCount = static_cast<int>(players_.size());
        fire(callbacks.playerLeft, player);
    });
}

void FakeRoomsClient::injectLeftRoom() {
    pending_.push_back([this] {
        // The name is saved before the reset because the callback still needs it.
        std::string left = room_.name;
        room_ = RoomInfo{};
        room_.name.clear();
        players_.clear();
        state_ = RoomsState::connected;
        fire(callbacks.leftRoom, left);
        // The flag is read after leftRoom has run, so a callback that disconnects there stops the
        // return to the lobby. Otherwise the last known room list is handed out again.
        if (lobbyJoined_) {
            state_ = RoomsState::inLobby;
            fire(callbacks.enteredLobby);
            fire(callbacks.roomList, rooms_);
        }
    });
}

void FakeRoomsClient::injectEvent(int code, const Json& payload, const RoomsPlayer& sender) {
    pending_.push_back(
        [this, code, payload, sender] { fire(callbacks.eventReceived, code, payload, sender); });
}

// Only a fatal error changes the state; any other leaves room and lobby untouched.
void FakeRoomsClient::injectError(const std::string& text, bool fatal) {
    pending_.push_back([this, text, fatal] {
        if (fatal) state_ = RoomsState::error;
        fire(callbacks.error, text);
    });
}

// Everything is reset before the callback, so a callback that calls connect() at once keeps its
// new connecting state.
void FakeRoomsClient::injectDisconnected(const std::string& reason) {
    pending_.push_back([this, reason] {
        state_ = RoomsState::disconnected;
        room_ = RoomInfo{};
        room_.name.clear();
        players_.clear();
        lobbyJoined_ = false;
        fire(callbacks.disconnected, reason);
    });
}

}  // namespace engine
