// The rooms service's logic without any transport: sessions, lobby, rooms, relayed events.
// Thread-safe: calls may come from several threads at once, as long as each connection's frames
// arrive one at a time. Events are relayed under a shared lock (rooms are independent); joins,
// leaves and the other changes of who is where take it exclusively.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qz/rooms/config.h"

namespace qz::rooms {

/// Identifies one open connection inside a Core.
using ConnId = std::uint64_t;

/// The sending side of one connection, supplied by the transport.
class Peer {
  public:
    virtual ~Peer() = default;
    /// Queues one text frame to the client; must not call back into the Core. Called from any
    /// thread, in the order the client must receive the frames.
    virtual void send(std::shared_ptr<const std::string> frame) = 0;
    /// Same, for a frame the peer copies before returning (the relay's path: no allocation
    /// when the transport queues bytes itself).
    virtual void sendText(std::string_view frame) {
        send(std::make_shared<const std::string>(frame));
    }
    /// Closes the connection after the frames already queued; the transport then calls closed().
    virtual void close(std::string reason) = 0;
    /// Drops the connection at once, as a network fault would; the transport then calls closed().
    virtual void cut() { close("cut"); }
};

/// Counters for monitoring and benchmarks.
struct Stats {
    std::size_t connections = 0;
    std::size_t sessions = 0;
    std::size_t rooms = 0;
    std::uint64_t framesReceived = 0;
    std::uint64_t eventsRelayed = 0;
    std::uint64_t errorsSent = 0;
    /// Bytes of the numbered frames kept for clients that have not acknowledged them.
    std::size_t unacknowledgedBytes = 0;
};

class RemoteRooms;

class Core {
  public:
    explicit Core(Config config);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    /// Registers a new connection; frames for it go to peer.
    ConnId open(std::shared_ptr<Peer> peer);
    /// Handles one text frame received on a connection; an event from a player in a room is
    /// relayed straight from the raw text, without building or re-serialising JSON.
    void received(ConnId conn, std::string_view text);
    /// Same, for a frame of `bytes` bytes already parsed by parseIfSmall (nullopt: malformed or
    /// too large), so transports can parse outside their lock.
    void received(ConnId conn, std::size_t bytes, std::optional<nlohmann::json> frame);
    /// Parses a frame unless it exceeds maxBytes; nullopt when too large or not a JSON object.
    static std::optional<nlohmann::json> parseIfSmall(std::string_view text, std::size_t maxBytes);
    /// The connection is gone (closed by either side or broken); idempotent.
    void closed(ConnId conn);
    /// Runs the timed work: heartbeat time-outs, acks, grace ends, empty rooms' ends.
    void sweep();
    /// Cuts the connections of one user without ending their sessions (fault drills).
    void cutConnections(const std::string& userId);
    /// Forgets every connection and returns nothing more to anyone (service shutdown).
    void shutdown();
    /// Links this Core to the rooms of other nodes (null: a lone node). The link must outlive
    /// its use: unlink it before destroying it.
    void setRemoteRooms(RemoteRooms* remote);
    /// A frame from the remote room the session is seated in, numbered and sent to it; after
    /// `left` or `joinRefused` the seat is over. False when the seat is over or the session
    /// gone: the caller gives the seat up.
    bool deliverRemote(const std::string& token, nlohmann::json msg);
    /// Another node's room changed as its lobby sees it: this node's lobby hears it.
    void remoteRoomChanged(const nlohmann::json& room);
    Stats stats() const;
    const Config& config() const;
    double nowMs() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz::rooms
