// The Core's timed work on a virtual clock: heartbeat time-outs, delayed acks, grace ends and
// empty rooms' ends each come due on their own deadline, whatever else is connected.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qz/rooms/core.h"
#include "qz/rooms/protocol.h"
#include "rooms_hello.h"

namespace {

using qz::rooms::Json;

class Recorder final : public qz::rooms::Peer {
  public:
    void send(std::shared_ptr<const std::string> frame) override {
        frames.push_back(Json::parse(*frame));
    }
    void close(std::string) override { closed = true; }
    std::size_t count(const std::string& op) const {
        std::size_t n = 0;
        for (auto& f : frames) n += f["op"] == op;
        return n;
    }
    std::vector<Json> frames;
    bool closed = false;
};

TEST(CoreTimers, SilenceAcksGraceAndEmptyRoomsComeDueOnTheirOwnDeadlines) {
    double clock = 0;
    qz::rooms::Config cfg;
    cfg.heartbeatTimeoutMs = 5000;
    cfg.ackDelayMs = 100;
    cfg.graceMs = 3000;
    cfg.defaultEmptyRoomTtlMs = 2000;
    cfg.nowMs = [&clock] { return clock; };
    qz::rooms::Core core(cfg);
    auto connect = [&](const std::shared_ptr<Recorder>& peer, const std::string& user) {
        auto id = core.open(peer);
        core.received(id, rooms_test::helloFrame({{"userId", user}, {"displayName", user}}).dump());
        return id;
    };
    auto pa = std::make_shared<Recorder>(), pb = std::make_shared<Recorder>();
    auto pidle = std::make_shared<Recorder>();
    auto a = connect(pa, "a");
    auto b = connect(pb, "b");
    connect(pidle, "idle");  // connected at 0 and never heard of again
    core.received(a, R"({"op":"createRoom","seq":1,"options":{"maxPlayers":2}})");
    std::string room = pa->frames.back()["room"];
    core.received(b, Json{{"op", "joinRoom"}, {"seq", 1}, {"room", room}}.dump());

    // An event nobody answers is acknowledged alone once ackDelayMs has passed, once.
    core.received(a, R"({"op":"event","seq":2,"code":1})");
    clock = 99;
    core.sweep();
    EXPECT_EQ(pa->count("ack"), 0u);
    clock = 100;
    core.sweep();
    ASSERT_EQ(pa->count("ack"), 1u);
    EXPECT_EQ(pa->frames.back()["ack"], 2);
    clock = 400;
    core.sweep();
    EXPECT_EQ(pa->count("ack"), 1u);

    // b keeps talking, a and the idle client fall silent: dropped just past the time-out.
    for (clock = 1000; clock <= 5000; clock += 1000) {
        core.received(b, R"({"op":"ping"})");
        core.sweep();
    }
    EXPECT_FALSE(pa->closed);  // silent for exactly the time-out: not yet
    EXPECT_FALSE(pidle->closed);
    clock = 5001;
    core.sweep();
    EXPECT_TRUE(pidle->closed);
    EXPECT_TRUE(pa->closed);
    EXPECT_EQ(pb->count("playerAway"), 1u);

    // a's grace ends 3000 ms after the drop, and b alone is left in the room.
    for (clock = 6000; clock <= 8000; clock += 1000) {
        core.received(b, R"({"op":"ping"})");
        core.sweep();
    }
    EXPECT_EQ(pb->count("playerLeft"), 0u);
    clock = 8001;
    core.sweep();
    EXPECT_EQ(pb->count("playerLeft"), 1u);
    EXPECT_FALSE(pb->closed);

    // b leaves: the empty room lives its time to live, then the lobby hears it removed.
    core.received(b, R"({"op":"joinLobby","seq":2})");
    core.received(b, R"({"op":"leaveRoom","seq":3})");
    EXPECT_EQ(core.stats().rooms, 1u);
    clock = 10000;
    core.received(b, R"({"op":"ping"})");
    core.sweep();
    EXPECT_EQ(core.stats().rooms, 1u);
    clock = 10001;
    core.sweep();
    EXPECT_EQ(core.stats().rooms, 0u);
    EXPECT_EQ(core.stats().sessions, 1u);
}

}  // namespace
