// What the rooms Core keeps about its connections, sessions and rooms, and how each is
// guarded: a session's numbering and outbox by its own mutex, everything else about who is where
// by the Core's structure lock (exclusive to change, shared to read while relaying).
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qz/rooms/core.h"
#include "qz/rooms/outbox.h"

namespace qz::rooms::detail {

using Json = nlohmann::json;

// A counter bumped from many threads: one cache line per stripe, summed when read.
class StripedCounter {
  public:
    void add(std::uint64_t n = 1) {
        stripes_[stripeIndex()].v.fetch_add(n, std::memory_order_relaxed);
    }
    std::uint64_t sum() const {
        std::uint64_t total = 0;
        for (const auto& st : stripes_) total += st.v.load(std::memory_order_relaxed);
        return total;
    }

  private:
    static constexpr std::size_t kStripes = 16;
    static std::size_t stripeIndex() {
        static std::atomic<std::size_t> next{0};
        thread_local std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
        return mine;
    }
    struct alignas(64) Stripe {
        std::atomic<std::uint64_t> v{0};
    };
    std::array<Stripe, kStripes> stripes_{};
};

struct Room;

// Who a session is and where it stands. Its numbering and outbox (nextSeq, lastRecvSeq,
// ackSentSeq, ackDueMs, outbox, stuck) are guarded by `m`; the rest change only under the
// exclusive structure lock.
struct Session : std::enable_shared_from_this<Session> {
    std::mutex m;
    std::string token;
    std::string userId;
    std::string displayName;
    ConnId conn = 0;
    double graceUntilMs = 0;
    double graceMs = 0;  // how long a dropped connection may resume (asked for in hello)
    std::uint64_t nextSeq = 1;
    std::uint64_t lastRecvSeq = 0;
    std::uint64_t ackSentSeq = 0;
    double ackDueMs = 0;
    bool ackTimed = false;  // a deadline for a delayed ack is queued
    Outbox outbox;
    bool inLobby = false;
    bool stuck = false;
    bool overBudget = false;  // its connection was cut for unacknowledged bytes; it may resume
    Room* room = nullptr;
    int actor = 0;
    std::string lastPartner;  // session token of the other player of its last two-player room
    std::string remoteRoom;   // seated (or joining) in a room another node holds
};

struct Room {
    std::string name;
    std::string nameJson;  // the name as a JSON string, for the relay's frames
    int maxPlayers = 0;
    double emptyTtlMs = 0;
    bool uniqueUserIds = false;
    bool invite = false;     // asked for an invitation code
    std::string inviteCode;  // joined with this code only, never by name
    bool open = true;
    bool visible = true;
    bool listed = false;  // the lobby was last told the room is visible
    Json properties = Json::object();
    std::vector<Session*> members;
    int nextActor = 1;
    double emptySinceMs = -1;
};

// One connection. Its rate bucket is touched only by its own frames (one at a time);
// lastRecvMs is read by the sweep meanwhile.
struct Conn {
    std::shared_ptr<Peer> peer;
    std::atomic<double> lastRecvMs{0};
    double tokens = 0;
    double refillAtMs = 0;
    double lastRateNoticeMs = -1e300;
    std::shared_ptr<Session> session;
    bool closing = false;
};

/// A player as the protocol shows it (`joined.players`, `playerJoined`, ...).
inline Json playerJson(const Session& s) {
    return {{"actor", s.actor}, {"userId", s.userId}, {"displayName", s.displayName}};
}

}  // namespace qz::rooms::detail
