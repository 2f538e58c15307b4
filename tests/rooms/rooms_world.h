// Test worlds for the rooms client: the same scenarios run against the real service on loopback
// and against the in-process hub. Time is a virtual clock the test advances; socket waits are
// bounded poll loops.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "engine/rooms_client.h"
#include "qz/rooms/service.h"
#include "rooms_hub.h"
#include "rooms_tickets.h"

namespace rooms_test {

/// A virtual clock readable from any thread.
struct VirtualClock {
    // Atomic because the service may read the time on its own threads while the test moves it.
    std::atomic<double> ms{1000};
    // The returned function holds this object's address, not a copy of the time: it sees later
    // advances, and the clock must outlive whoever keeps the function.
    std::function<double()> fn() {
        return [this] { return ms.load(); };
    }
};

/// What one client saw, in order.
struct Seen {
    struct Event {
        int code;
        engine::Json payload;
        engine::RoomsPlayer sender;
    };
    // Room lists, away and back, match kept, the rematch callbacks and received events are not
    // logged here; they show in their own members. A test comparing the log is therefore not
    // disturbed by them.
    std::vector<std::string> log;  // callback names in order
    std::vector<Event> events;
    // Overwritten by each new list, while `roomLists` counts how many came.
    engine::RoomList lastList;
    int roomLists = 0;
    std::string createdRoom;
    std::vector<engine::RoomsPlayer> joinedWith;
    std::vector<engine::JoinRefusal> refusals;
    std::vector<std::string> errors;
    std::vector<engine::RoomsPlayer> entered, left, away, back;
    std::vector<std::string> disconnects;
    int lobbyEntries = 0;
    int matchKept = 0;
    std::vector<engine::RoomsPlayer> rematchOffers, rematchWithdrawn;
    std::vector<std::string> rematchDeclined;  // the reasons
};

/// One device's client and what it saw; inactive clients are no longer polled (vanished).
struct Device {
    std::unique_ptr<engine::RoomsClient> client;
    Seen seen;
    bool active = true;
    // Lets a test write `device->method()` for the client. The client must have been made first.
    engine::RoomsClient* operator->() { return client.get(); }
};

/// Where clients meet: the real service or the hub.
class World {
  public:
    virtual ~World() = default;
    virtual std::unique_ptr<engine::RoomsClient> makeClient() = 0;
    virtual std::string endpoint() const = 0;
    /// Runs the service side's ready work.
    virtual void pumpService() = 0;
    // Runs the service's or the hub's own sweep on demand, so a test advances the clock and then
    // chooses when its effects are looked for.
    virtual void sweep() = 0;
    virtual void cut(const std::string& userId) = 0;
    /// Gives a client what the back-end gives a signed-in player: a ticket for who it is.
    virtual void identify(engine::RoomsClient& client, const std::string& userId,
                          const std::string& displayName) {
        // Neither world here overrides this, so the real service and the hub get their players'
        // identity the same way.
        client.setTicket(ticketFor(userId, displayName));
    }
};

class ServiceWorld final : public World {
  public:
    // The configuration is taken by value so that its clock can be replaced: a `nowMs` set by the
    // caller is overwritten, the other settings are kept apart from what `withTestSecret` changes.
    explicit ServiceWorld(VirtualClock& clock, qz::rooms::Config cfg = {}) {
        cfg.nowMs = clock.fn();
        service_ = std::make_unique<qz::rooms::Service>(ioc_, withTestSecret(cfg));
        port_ = service_->listen(0);
        clock_ = &clock;
    }
    // After `stop()` the context is polled a hundred times so that handlers already due run while
    // the service still exists. Polling does not wait, so this costs little when nothing is ready.
    ~ServiceWorld() override {
        service_->stop();
        for (int i = 0; i < 100; ++i) pumpService();
    }
    std::unique_ptr<engine::RoomsClient> makeClient() override {
        // Client and service read the same clock, so one advance moves time on both sides.
        return engine::makeWebSocketRoomsClient(clock_->fn());
    }
    std::string endpoint() const override {
        return "ws://127.0.0.1:" + std::to_string(port_) + "/";
    }
    void pumpService() override {
        // A context that runs out of work during `poll()` becomes stopped, and later polls would
        // return without running anything. Restarting first keeps each pump effective.
        if (ioc_.stopped()) ioc_.restart();
        ioc_.poll();
    }
    void sweep() override { service_->sweep(); }
    void cut(const std::string& userId) override { service_->cutConnections(userId); }

  private:
    // No thread runs this context here: its handlers run inside `pumpService`, on the caller's
    // thread. It is declared before the service built on it, and so destroyed after it.
    boost::asio::io_context ioc_;
    std::unique_ptr<qz::rooms::Service> service_;
    std::uint16_t port_ = 0;
    // Not owned; the test's clock must outlive the world and the clients made from it.
    VirtualClock* clock_ = nullptr;
};

class HubWorld final : public World {
  public:
    explicit HubWorld(VirtualClock& clock) : hub_(clock.fn()) {}
    std::unique_ptr<engine::RoomsClient> makeClient() override { return hub_.makeClient(); }
    std::string endpoint() const override { return "hub://"; }
    // The hub has no event loop to turn here, but scenarios call this for either world alike.
    void pumpService() override {}
    void sweep() override { hub_.sweep(); }
    void cut(const std::string& userId) override { hub_.cutConnections(userId); }

  private:
    engine::RoomsHub hub_;
};

/// Installs recording callbacks on a device.
inline void record(Device& d) {
    // The callbacks keep a reference to `d.seen`, so a device must stay where it is once recorded:
    // moved, as when a vector grows, its client would still write to the old place. The client
    // must be set before this call.
    Seen& s = d.seen;
    auto& cb = d.client->callbacks;
    cb.connected = [&s] { s.log.push_back("connected"); };
    cb.enteredLobby = [&s] {
        s.log.push_back("enteredLobby");
        ++s.lobbyEntries;
    };
    cb.roomList = [&s](const engine::RoomList& l) {
        s.lastList = l;
        ++s.roomLists;
    };
    cb.createdRoom = [&s](const std::string& r) {
        s.log.push_back("createdRoom");
        s.createdRoom = r;
    };
    cb.joinedRoom = [&s](const std::string&, const std::vector<engine::RoomsPlayer>& p) {
        s.log.push_back("joinedRoom");
        s.joinedWith = p;
    };
    cb.joinFailed = [&s](const std::string&, engine::JoinRefusal r, const std::string&) {
        s.log.push_back("joinFailed");
        s.refusals.push_back(r);
    };
    cb.playerAway = [&s](const engine::RoomsPlayer& p) { s.away.push_back(p); };
    cb.playerBack = [&s](const engine::RoomsPlayer& p) { s.back.push_back(p); };
    cb.playerEntered = [&s](const engine::RoomsPlayer& p) {
        s.log.push_back("playerEntered");
        s.entered.push_back(p);
    };
    cb.playerLeft = [&s](const engine::RoomsPlayer& p) {
        s.log.push_back("playerLeft");
        s.left.push_back(p);
    };
    cb.leftRoom = [&s](const std::string&) { s.log.push_back("leftRoom"); };
    cb.matchKept = [&s] { ++s.matchKept; };
    cb.rematchProposed = [&s](const engine::RoomsPlayer& p) { s.rematchOffers.push_back(p); };
    cb.rematchWithdrawn = [&s](const engine::RoomsPlayer& p) { s.rematchWithdrawn.push_back(p); };
    cb.rematchDeclined = [&s](const std::string& r) { s.rematchDeclined.push_back(r); };
    cb.roomChanged = [&s](const engine::RoomInfo&) { s.log.push_back("roomChanged"); };
    // Payload and sender are copied into the record, so they can still be examined after the
    // callback has returned.
    cb.eventReceived = [&s](int code, const engine::Json& payload, const engine::RoomsPlayer& p) {
        s.events.push_back({code, payload, p});
    };
    cb.error = [&s](const std::string& t) {
        s.log.push_back("error");
        s.errors.push_back(t);
    };
    cb.disconnected = [&s](const std::string& r) {
        s.log.push_back("disconnected");
        s.disconnects.push_back(r);
    };
}

}  // namespace rooms_test
