// Settings of one rooms service: who may connect, timings and per-connection limits.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz/rooms/defaults.h"

namespace qz::rooms {

/// Who a verified hello says the player is.
struct HelloIdentity {
    std::string userId;
    std::string displayName;
};

struct Config {
    /// Application identifier every client must present in its hello.
    std::string appId{defaults::appId};
    /// Application versions served; empty serves any version.
    std::vector<std::string> appVersions{std::string(defaults::appVersion)};
    /// Threads the service runs its connections on, each with its own event loop; 0 runs them on
    /// the host's io_context (with a strand per connection, so the host may run it on several).
    int ioThreads = 0;
    /// The name the load balancer in front knows this node by, told to each client in its
    /// `welcome` as `node`: a client that reconnects asks the balancer for that node, where its
    /// session lives. Empty (a lone node) says nothing.
    std::string routeName;
    /// Address the listener binds; loopback unless the host says otherwise.
    std::string bindAddress = "127.0.0.1";
    /// Clients send a ping after this long without sending anything.
    double heartbeatMs = defaults::heartbeatMs;
    /// A connection silent for this long is dropped (its session enters the grace).
    double heartbeatTimeoutMs = defaults::heartbeatTimeoutMs;
    /// How long a dropped session may resume before the others hear that it left.
    double graceMs = defaults::graceMs;
    /// Longest grace a client may ask for in its hello ("graceMs"), to come back after a
    /// longer network drop or an app switch.
    double maxGraceMs = 30000;
    /// Time to live of an empty room when its creator asked for 0.
    double defaultEmptyRoomTtlMs = 0;
    /// Longest time to live an empty room may ask for.
    double maxEmptyRoomTtlMs = 300000;
    /// Most players a room may hold (a room asking for 0 gets this).
    int maxRoomPlayers = 64;
    /// Largest text frame handled; a larger one gets a "tooLarge" error.
    std::size_t maxMessageBytes = defaults::maxMessageBytes;
    /// Frames beyond this size make the socket itself fail (close code 1009).
    std::size_t maxFrameBytes = 64 * 1024;
    /// Largest custom properties record of one room, serialised.
    std::size_t maxPropertiesBytes = 4096;
    /// Sustained frames per second a connection may send.
    double rateMessagesPerSecond = 50;
    /// Frames a connection may send in one burst above the sustained rate.
    double rateBurst = 100;
    /// Unacknowledged messages kept for one session before it is ended as stuck.
    std::size_t maxOutbox = 4096;
    /// Received messages are acknowledged at the latest after this delay.
    double ackDelayMs = 100;
    /// Period of the timer that runs heartbeats, grace, acks and time to live.
    double sweepIntervalMs = 50;
    /// Checks the ticket of a hello that starts a session: the identity it vouches for, or
    /// nullopt to refuse the hello ("unauthorized"). When empty, the hello's own userId and
    /// displayName are taken as they are (the engine's in-process hub).
    std::function<std::optional<HelloIdentity>(std::string_view ticket)> verifyTicket;
    /// Key (raw bytes) the WebSocket service checks tickets with (ticket.h) when verifyTicket
    /// is empty; the service refuses to start with neither.
    std::string ticketSecret;
    /// Unacknowledged bytes kept for one session (its outbox) before it is dropped; the
    /// session may resume and get them again. 0: no byte budget.
    std::size_t maxOutboxBytes = 1024 * 1024;
    /// Open connections the WebSocket service accepts in all, and from one address; the ones
    /// beyond are closed at once. 0: no limit.
    std::size_t maxConnections = 50000;
    std::size_t maxConnectionsPerAddress = 1000;
    /// Clock in milliseconds; the steady clock when empty. Tests inject a virtual one.
    std::function<double()> nowMs;
};

}  // namespace qz::rooms
