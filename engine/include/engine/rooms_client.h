// The realtime rooms client: a lobby of rooms with custom properties, room creation and joining
// by name, room flags, and ordered, reliable events between the players of a room.
// It never blocks: the device gives it a turn every frame with poll(), and every callback runs
// from inside poll(), on the event thread. The engine implements it twice, the real WebSocket
// client and a scripted fake for unit tests; the tests add an in-process hub for headless duels
// (tests/support/rooms_hub.h).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/json.h"

namespace engine {

/// Where the client stands with the service.
enum class RoomsState {
    disconnected,  ///< no connection (initial state, and after disconnect() or a lost session)
    connecting,    ///< opening the socket and greeting the service
    connected,     ///< greeted, neither in the lobby nor in a room
    inLobby,       ///< receiving the room list and its changes
    joining,       ///< a room creation or join was sent, no answer yet
    inRoom,        ///< inside a room, exchanging events with its players
    error,         ///< the service could not be reached or refused this application
};

/// Readable name of a state ("inLobby"...), for logs and tests.
const char* toString(RoomsState state);

/// One player inside a room.
struct RoomsPlayer {
    int actor = 0;            ///< number of the player in the room, unique in it, from 1
    std::string userId;       ///< the user id the player connected with
    std::string displayName;  ///< the name the player connected with
    bool operator==(const RoomsPlayer&) const = default;
};

/// A room as the lobby or its players see it.
struct RoomInfo {
    std::string name;                        ///< the room's name, given by the service
    int playerCount = 0;                     ///< players inside, including those reconnecting
    int maxPlayers = 0;                      ///< most players the room takes
    bool removed = false;                    ///< the room has ended (last news about it)
    bool open = true;                        ///< others may join
    bool visible = true;                     ///< listed in the lobby
    Json customProperties = Json::object();  ///< the room's own record of properties
};

/// The lobby's room list: room name -> room, in no particular order.
using RoomList = std::map<std::string, RoomInfo>;

/// Options of a new room.
struct RoomOptions {
    int maxPlayers = 0;          ///< most players, 0 for the service's limit
    double emptyRoomTtlMs = 0;   ///< how long the room outlives its last player; 0: service default
    bool uniqueUserIds = false;  ///< a user id may be inside only once
    bool visible = true;         ///< listed in the lobby
    bool open = true;            ///< others may join
    bool inviteCode = false;     ///< the service gives the room a code, the only way in
    Json customProperties = Json::object();  ///< initial custom properties
};

/// Why a join was refused.
enum class JoinRefusal {
    full,           ///< the room holds its most players
    closed,         ///< the room is not open
    gone,           ///< no room of that name (it ended, or never was)
    alreadyInside,  ///< this user id (or this client) is already inside
    reserved,       ///< the room is reserved for another player
    other,          ///< anything else (bad request, already in another room)
};

/// The reactions an app may want; every one is optional and runs from inside poll().
struct RoomsCallbacks {
    /// The service greeted the client (state connected).
    std::function<void()> connected;
    /// The client entered the lobby (on joinLobby, and again after leaving a room).
    std::function<void()> enteredLobby;
    /// The room list arrived or changed; always the whole current list.
    std::function<void(const RoomList& rooms)> roomList;
    /// The room this client asked for was created and the client is inside.
    std::function<void(const std::string& room)> createdRoom;
    /// The client joined an existing room; players lists everyone inside, this client included.
    std::function<void(const std::string& room, const std::vector<RoomsPlayer>& players)>
        joinedRoom;
    /// The service refused a join (or a creation, with an empty room name).
    std::function<void(const std::string& room, JoinRefusal reason, const std::string& text)>
        joinFailed;
    /// Another player entered this client's room.
    std::function<void(const RoomsPlayer& player)> playerEntered;
    /// Another player left this client's room (or stayed away past the reconnection grace).
    std::function<void(const RoomsPlayer& player)> playerLeft;
    /// Another player's connection dropped; the service keeps the player for its grace.
    std::function<void(const RoomsPlayer& player)> playerAway;
    /// Another player whose connection had dropped is back.
    std::function<void(const RoomsPlayer& player)> playerBack;
    /// This client left its room after leaveRoom().
    std::function<void(const std::string& room)> leftRoom;
    /// The room's properties or flags changed (by any player).
    std::function<void(const RoomInfo& room)> roomChanged;
    /// Another player raised an event.
    std::function<void(int code, const Json& payload, const RoomsPlayer& sender)> eventReceived;
    /// Something failed; text says what, in plain words.
    std::function<void(const std::string& text)> error;
    /// A quick match was asked for and the service is looking for an opponent.
    std::function<void()> matchWaiting;
    /// The quick match was cancelled before an opponent was found.
    std::function<void()> matchCancelled;
    /// The cancel came after the service had paired this client: the match stands (its room
    /// was reported before).
    std::function<void()> matchKept;
    /// The other player of this client's last duel offers a new one (answerRematch replies).
    std::function<void(const RoomsPlayer& from)> rematchProposed;
    /// This client's rematch offer came to nothing: reason "declined" (the other said no),
    /// "gone" (the other left the service) or "busy" (the other is in another game).
    std::function<void(const std::string& reason)> rematchDeclined;
    /// The offer made to this client was withdrawn (or its maker left).
    std::function<void(const RoomsPlayer& from)> rematchWithdrawn;
    /// The connection ended (disconnect(), or lost past the reconnection grace).
    std::function<void(const std::string& reason)> disconnected;
};

/// A client of the rooms service.
class RoomsClient {
  public:
    virtual ~RoomsClient() = default;

    /// The reactions to the service; set them before connecting.
    RoomsCallbacks callbacks;

    /// Opens a connection to endpoint ("ws://127.0.0.1:PORT/") as userId with displayName.
    virtual void connect(const std::string& endpoint, const std::string& appId,
                         const std::string& appVersion, const std::string& userId,
                         const std::string& displayName) = 0;
    /// The rooms ticket the next connect() greets the service with (the back-end's signed word
    /// for who this player is); a resume of the session needs none. Clients that check no
    /// ticket (the in-process hub, the fake) ignore it.
    virtual void setTicket(const std::string& ticket) { (void)ticket; }
    /// Enters the lobby (may be called while connecting; also remembered while in a room).
    virtual void joinLobby() = 0;
    /// Asks for a new room; the service names it (createdRoom or joinFailed follows).
    virtual void createRoom(const RoomOptions& options) = 0;
    /// Asks to join the room of that name (joinedRoom or joinFailed follows).
    virtual void joinRoom(const std::string& room) = 0;
    /// Asks the service for any opponent: matchWaiting follows, then, once paired, createdRoom
    /// and playerEntered (this client waited first) or joinedRoom (it came second).
    virtual void quickMatch(const RoomOptions& options) { (void)options; }
    /// Stops looking for an opponent (matchCancelled follows unless paired already).
    virtual void cancelQuickMatch() {}
    /// Asks to join the room of that invitation code (joinedRoom or joinFailed follows).
    virtual void joinByCode(const std::string& code) { (void)code; }
    /// Offers the other player of the last duel a new one in a room of these options; on
    /// acceptance createdRoom and playerEntered follow (the other gets joinedRoom), otherwise
    /// rematchDeclined.
    virtual void rematch(const RoomOptions& options) { (void)options; }
    /// Answers the latest rematch offer made to this client.
    virtual void answerRematch(bool accept) { (void)accept; }
    /// Withdraws this client's rematch offer.
    virtual void cancelRematch() {}
    /// The invitation code of the current room, empty when it has none.
    virtual std::string inviteCode() const { return {}; }
    /// Leaves the current room; the client then returns to the lobby if it had joined it.
    virtual void leaveRoom() = 0;
    /// Merges properties into the room's custom properties (a null value removes a key).
    virtual void setRoomProperties(const Json& properties) = 0;
    /// Opens or closes the room to joiners.
    virtual void setRoomOpen(bool open) = 0;
    /// Shows or hides the room in the lobby.
    virtual void setRoomVisible(bool visible) = 0;
    /// Changes how long the room outlives its last player.
    virtual void setRoomEmptyTtl(double emptyRoomTtlMs) = 0;
    /// Sends an event to the other players of the room, reliably and in order; when not in a
    /// room nothing is sent and error() is called.
    virtual void raiseEvent(int code, const Json& payload) = 0;
    /// Ends the session at once (the others hear that this player left); disconnected follows.
    virtual void disconnect() = 0;
    /// Gives the client its turn: network work, time-outs, and every callback due.
    virtual void poll() = 0;
    /// How long a dropped connection may come back into its session, asked of the service at
    /// the next connect (it may grant less); 0 leaves the service's own grace.
    virtual void setResumeWindow(double ms) { (void)ms; }
    /// True while the connection is lost and the client is trying to resume its session.
    virtual bool reconnecting() const { return false; }

    /// Where the client stands.
    virtual RoomsState state() const = 0;
    /// The current room's name, empty when not in a room.
    virtual std::string roomName() const = 0;
    /// The current room as last known, when in a room.
    virtual RoomInfo room() const = 0;
    /// Everyone in the current room, this client included, in order of arrival.
    virtual std::vector<RoomsPlayer> players() const = 0;
    /// This client's own player in the current room (actor 0 when not in a room).
    virtual RoomsPlayer localPlayer() const = 0;
    /// The lobby's room list as last known.
    virtual RoomList roomList() const = 0;
};

/// Makes the real client, talking WebSocket (Boost.Beast) on its own io_context that poll()
/// runs without blocking. nowMs is the device clock in milliseconds, used for heartbeats,
/// connection time-outs and the reconnection grace.
std::unique_ptr<RoomsClient> makeWebSocketRoomsClient(std::function<double()> nowMs);

/// A scripted client for unit tests: it records every call, and the test injects the service's
/// reactions, which are delivered (and change the state) at the next poll().
class FakeRoomsClient : public RoomsClient {
  public:
    /// One recorded call: its name ("connect", "raiseEvent"...) and its arguments.
    struct Call {
        std::string name;
        Json args;
    };
    /// Every call made so far, oldest first.
    std::vector<Call> calls;
    /// The calls named name, oldest first.
    std::vector<Call> callsNamed(const std::string& name) const;

    // --- reactions the test injects (delivered at the next poll)
    /// The client is greeted (state connected).
    void injectConnected();
    /// The client enters the lobby with rooms (state inLobby; enteredLobby then roomList).
    void injectEnteredLobby(const RoomList& rooms);
    /// The room list changes to rooms (roomList).
    void injectRoomList(const RoomList& rooms);
    /// The asked-for room is created with this client inside (state inRoom; createdRoom).
    void injectCreatedRoom(const std::string& room, const RoomsPlayer& self);
    /// The client joins an existing room with players (self last; state inRoom; joinedRoom).
    void injectJoinedRoom(const std::string& room, const std::vector<RoomsPlayer>& players);
    /// The join is refused (state back to the lobby; joinFailed).
    void injectJoinFailed(const std::string& room, JoinRefusal reason, const std::string& text);
    /// Another player enters (playerEntered).
    void injectPlayerEntered(const RoomsPlayer& player);
    /// Another player leaves (playerLeft).
    void injectPlayerLeft(const RoomsPlayer& player);
    /// The client has left its room (leftRoom; then the lobby if it had joined it).
    void injectLeftRoom();
    /// An event arrives from sender (eventReceived).
    void injectEvent(int code, const Json& payload, const RoomsPlayer& sender);
    /// An error happens (state error when fatal; error).
    void injectError(const std::string& text, bool fatal = false);
    /// The connection is lost (state disconnected; disconnected).
    void injectDisconnected(const std::string& reason);

    void connect(const std::string& endpoint, const std::string& appId,
                 const std::string& appVersion, const std::string& userId,
                 const std::string& displayName) override;
    /// Kept and recorded with the next "connect" (its "ticket" argument).
    void setTicket(const std::string& ticket) override { ticket_ = ticket; }
    void joinLobby() override;
    void createRoom(const RoomOptions& options) override;
    void joinRoom(const std::string& room) override;
    void leaveRoom() override;
    void setRoomProperties(const Json& properties) override;
    void setRoomOpen(bool open) override;
    void setRoomVisible(bool visible) override;
    void setRoomEmptyTtl(double emptyRoomTtlMs) override;
    void raiseEvent(int code, const Json& payload) override;
    void disconnect() override;
    void poll() override;
    RoomsState state() const override { return state_; }
    std::string roomName() const override { return room_.name; }
    RoomInfo room() const override { return room_; }
    std::vector<RoomsPlayer> players() const override { return players_; }
    RoomsPlayer localPlayer() const override;
    RoomList roomList() const override { return rooms_; }

    /// Sets the state directly (for tests that start mid-way).
    void setState(RoomsState state) { state_ = state; }

  private:
    void record(const std::string& name, Json args);
    std::vector<std::function<void()>> pending_;
    RoomsState state_ = RoomsState::disconnected;
    RoomInfo room_;
    std::vector<RoomsPlayer> players_;
    RoomsPlayer self_;
    RoomList rooms_;
    bool lobbyJoined_ = false;
    std::string ticket_;
};

}  // namespace engine
