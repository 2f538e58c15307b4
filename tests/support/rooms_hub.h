// The in-process rooms hub of the tests: the service's own Core behind clients that pass frames
// in memory, so headless devices in one test meet exactly as through the real service. Test
// support only: the engine links the wire protocol, never the service.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/rooms_client.h"
#include "qz/rooms/defaults.h"

namespace engine {

/// An in-process rooms service for headless tests: clients made by one hub meet as through the
/// real service (same room naming, refusals, lobby changes and ordered events), without a socket.
class RoomsHub {
  public:
    /// Settings of the hub's service; the hub uses its own nowMs for everything timed.
    struct Settings {
        /// Identifier clients must give.
        std::string appId{qz::rooms::defaults::appId};
        /// Versions served; empty: any.
        std::vector<std::string> appVersions{std::string(qz::rooms::defaults::appVersion)};
        double graceMs = qz::rooms::defaults::graceMs;  ///< reconnection grace
        double defaultEmptyRoomTtlMs = 0;               ///< time to live for 0
    };
    /// Creates a hub whose timed work (grace, time to live) follows nowMs.
    explicit RoomsHub(std::function<double()> nowMs);
    RoomsHub(std::function<double()> nowMs, Settings settings);
    ~RoomsHub();
    RoomsHub(const RoomsHub&) = delete;
    RoomsHub& operator=(const RoomsHub&) = delete;

    /// Makes a client of this hub; connect() takes any endpoint. The client may outlive the hub
    /// (it then reports the connection lost).
    std::unique_ptr<RoomsClient> makeClient();
    /// Runs the hub's timed work now (clients also run it from their poll()).
    void sweep();
    /// Cuts every connection of userId as a network fault would; the clients then resume.
    void cutConnections(const std::string& userId);
    /// Takes userId's network down (cutting its connections; no new one opens) or back up.
    void setOffline(const std::string& userId, bool offline);
    /// Forgets every session, room and connection, as a restarted service would: the clients'
    /// sessions cannot be resumed.
    void restart();
    /// Number of rooms alive.
    std::size_t roomCount() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::function<double()> nowMs_;
};

}  // namespace engine
