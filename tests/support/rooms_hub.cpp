// The in-process rooms hub: the engine's protocol client over a link that hands frames to the
// service's Core in memory, with the faults a test asks for (cuts, a network down, a restart).
#include "rooms_hub.h"

#include <deque>
#include <set>

#include "engine/rooms_protocol_client.h"
#include "qz/rooms/core.h"

namespace engine {

// Joins protocol clients to one shared Core in memory. A client's frame enters the Core at once
// through sendFrame(), while what the Core sends waits in that client's Inbox until pumpLink()
// delivers it in order. The hub owns the State and clients hold it weakly, so a client can outlive
// the hub and find it gone. Peers hold the Inbox weakly too, so a frame sent after the link has
// closed is dropped.
struct RoomsHub::State {
    explicit State(qz::rooms::Config cfg) : core(std::move(cfg)) {}
    qz::rooms::Core core;
    std::set<std::string> offline;  // users whose network is down: their links cannot open
};

namespace {

// What the hub has sent to one client link, in order.
struct Inbox {
    enum class Kind { opened, frame, closed };
    struct Item {
        Kind kind;
        std::string text;
    };
    std::deque<Item> items;
};

class HubPeer final : public qz::rooms::Peer {
  public:
    explicit HubPeer(std::weak_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
    void send(std::shared_ptr<const std::string> frame) override {
        if (auto box = inbox_.lock()) box->items.push_back({Inbox::Kind::frame, *frame});
    }
    // Queued behind earlier frames, which are still delivered first; cut() throws them away
    // instead.
    void close(std::string reason) override {
        if (auto box = inbox_.lock()) box->items.push_back({Inbox::Kind::closed, reason});
    }
    void cut() override {
        if (auto box = inbox_.lock()) {
            box->items.clear();  // what was in flight is lost with the link
            box->items.push_back({Inbox::Kind::closed, "connection cut"});
        }
    }

  private:
    std::weak_ptr<Inbox> inbox_;
};

class HubRoomsClient final : public rooms_detail::ProtocolClient {
  public:
    HubRoomsClient(std::weak_ptr<RoomsHub::State> hub, std::function<double()> nowMs)
        : ProtocolClient(std::move(nowMs)), hub_(std::move(hub)) {}

    // The callbacks are emptied first, so that disconnecting cannot call into an owner that is
    // itself being destroyed. The disconnect has to happen here: in the base destructor, virtual
    // calls would no longer reach this class.
    ~HubRoomsClient() override {
        callbacks = {};
        disconnect();
    }

  protected:
    // A new Inbox for each attempt, so nothing left from an earlier link can arrive on this one.
    // Refusals are queued like other events, and the caller hears of them from a later pumpLink(),
    // not inside this call.
    void openLink(const std::string&) override {
        inbox_ = std::make_shared<Inbox>();
        auto hub = hub_.lock();
        if (!hub) {
            inbox_->items.push_back({Inbox::Kind::closed, "the rooms hub is gone"});
            return;
        }
        if (hub->offline.count(userId())) {
            inbox_->items.push_back({Inbox::Kind::closed, "the network is unreachable"});
            return;
        }
        conn_ = hub->core.open(std::make_shared<HubPeer>(inbox_));
        inbox_->items.push_back({Inbox::Kind::opened, {}});
    }

    // Without a hub or an open connection the frame is silently dropped. A conn_ of 0 means no
    // connection.
    void sendFrame(const std::string& frame) override {
        auto hub = hub_.lock();
        if (hub && conn_) hub->core.received(conn_, frame);
    }

    void closeLink(bool) override {
        if (auto hub = hub_.lock(); hub && conn_) hub->core.closed(conn_);
        conn_ = 0;
        // Drops undelivered items and also ends a pumpLink() loop that is running, which compares
        // its Inbox with this one.
        inbox_.reset();
    }

    void pumpLink() override {
        auto hub = hub_.lock();
        // The hub has no thread of its own: its timed work advances when a client is pumped or a
        // test calls sweep().
        if (hub) hub->core.sweep();
        if (!hub && conn_) {
            conn_ = 0;
            inbox_.reset();
            linkLost("the rooms hub is gone");
            return;
        }
        // The local copy keeps the queue alive while handlers run. If a handler closes or reopens
        // the link, inbox_ differs from box and the loop stops before delivering events of the old
        // link.
        auto box = inbox_;
        while (box && box == inbox_ && !box->items.empty()) {
            // Taken out of the queue before it is handled, since a handler may add items or clear
            // them.
            Inbox::Item item = std::move(box->items.front());
            box->items.pop_front();
            switch (item.kind) {
                case Inbox::Kind::opened:
                    linkOpened();
                    break;
                case Inbox::Kind::frame:
                    linkFrame(item.text);
                    break;
                case Inbox::Kind::closed:
                    // The Core is told and the link state cleared before linkLost(), so a link
                    // opened in response is not wiped afterwards. The return keeps this loop away
                    // from it as well.
                    if (hub && conn_) hub->core.closed(conn_);
                    conn_ = 0;
                    inbox_.reset();
                    linkLost(item.text);
                    return;
            }
        }
    }

  private:
    std::weak_ptr<RoomsHub::State> hub_;
    std::shared_ptr<Inbox> inbox_;
    qz::rooms::ConnId conn_ = 0;
};

qz::rooms::Config hubConfig(const std::function<double()>& nowMs, const RoomsHub::Settings& s) {
    qz::rooms::Config cfg;
    cfg.appId = s.appId;
    cfg.appVersions = s.appVersions;
    cfg.graceMs = s.graceMs;
    cfg.defaultEmptyRoomTtlMs = s.defaultEmptyRoomTtlMs;
    cfg.nowMs = nowMs;
    return cfg;
}

}  // namespace

RoomsHub::RoomsHub(std::function<double()> nowMs) : RoomsHub(std::move(nowMs), Settings{}) {}

// hubConfig() copies nowMs before it is moved into nowMs_. This holds because state_ is declared
// first in the class; swapping the two members would hand the Core an empty clock.
RoomsHub::RoomsHub(std::function<double()> nowMs, Settings settings)
    : state_(std::make_shared<State>(hubConfig(nowMs, settings))), nowMs_(std::move(nowMs)) {}

RoomsHub::~RoomsHub() = default;

std::unique_ptr<RoomsClient> RoomsHub::makeClient() {
    return std::make_unique<HubRoomsClient>(state_, nowMs_);
}

void RoomsHub::sweep() {
    state_->core.sweep();
}

void RoomsHub::cutConnections(const std::string& userId) {
    state_->core.cutConnections(userId);
}

void RoomsHub::setOffline(const std::string& userId, bool offline) {
    if (offline) {
        // Marked offline before the cut, so a reconnection prompted by the cut is already refused.
        state_->offline.insert(userId);
        state_->core.cutConnections(userId);
    } else {
        // Only lifts the refusal; connecting again is up to the clients.
        state_->offline.erase(userId);
    }
}

void RoomsHub::restart() {
    // The same Core object serves on afterwards, and the offline set is kept: a user whose network
    // was down stays down.
    state_->core.shutdown();
}

std::size_t RoomsHub::roomCount() const {
    return state_->core.stats().rooms;
}

}  // namespace engine
