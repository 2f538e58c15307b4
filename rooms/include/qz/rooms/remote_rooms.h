// The seam between one node's Core and the rooms of the other nodes of a cluster. The Core asks
// it about rooms it does not hold and tells it about its own; everything else stays local.
// Every call is made under the Core's lock: an implementation queues work and never calls back
// into the Core from inside one.
#pragma once
#include <string>

#include "qz/rooms/protocol.h"

namespace qz::rooms {

class RemoteRooms {
  public:
    virtual ~RemoteRooms() = default;
    /// Adds the visible rooms of the other nodes to a lobby snapshot's { name: room } object.
    virtual void addLobbyRooms(Json& rooms) const = 0;
    /// A room of this node changed as its lobby sees it (`removed` or `visible: false` when it
    /// went out of sight; a room out of sight is told too, and `code` carries its invitation
    /// code, which no lobby may see); the other nodes' lobbies hear what they list.
    virtual void localRoomChanged(const Json& room) = 0;
    /// Starts joining a room another node holds; false when no node is known to hold it. The
    /// answer (`joined` or `joinRefused`) comes later through Core::deliverRemote.
    virtual bool join(const std::string& token, const std::string& userId,
                      const std::string& displayName, double graceMs, const std::string& room) = 0;
    /// Starts joining, by its invitation code (normalised), a room another node holds; the
    /// room's name, or empty when no node is known to hold that code. The answer comes later
    /// through Core::deliverRemote, as for join.
    virtual std::string joinByCode(const std::string& token, const std::string& userId,
                                   const std::string& displayName, double graceMs,
                                   const std::string& code) {
        (void)token, (void)userId, (void)displayName, (void)graceMs, (void)code;
        return {};
    }
    /// A frame of a session seated in a remote room (event, leaveRoom, setProperties, ...),
    /// without its numbering.
    virtual void forward(const std::string& token, const Json& frame) = 0;
    /// The session's connection dropped (it is in its grace) / came back.
    virtual void away(const std::string& token) = 0;
    virtual void back(const std::string& token) = 0;
    /// The session ended: its seat in the remote room is given up at once.
    virtual void leave(const std::string& token) = 0;
};

}  // namespace qz::rooms
