// The Core relays an event the same way whether it reads it from the raw frame (the fast path)
// or through the full parser (any other spelling), and from several threads at once without
// losing or reordering one.
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qz/rooms/core.h"
#include "qz/rooms/protocol.h"
#include "rooms_hello.h"
#include "rooms_world.h"

namespace {

using qz::rooms::Json;

// Records every frame the Core sends to one connection.
class RecordingPeer final : public qz::rooms::Peer {
  public:
    // The lock covers the parse as well as the append, so two threads that deliver to this peer at
    // once are stored one after the other, in the order they got the lock. A frame that is not
    // valid JSON throws here.
    void send(std::shared_ptr<const std::string> frame) override {
        std::lock_guard hold(m);
        frames.push_back(Json::parse(*frame));
    }
    void close(std::string) override { closed = true; }
    // Returns copies made under the lock, so a caller can keep the list while further frames come
    // in.
    std::vector<Json> ofOp(const std::string& op) {
        std::lock_guard hold(m);
        std::vector<Json> out;
        for (auto& f : frames)
            if (f["op"] == op) out.push_back(f);
        return out;
    }
    std::mutex m;
    std::vector<Json> frames;
    bool closed = false;
};

class CoreRelay : public ::testing::Test {
  protected:
    CoreRelay() : core_(config()) {}

    static qz::rooms::Config config() {
        qz::rooms::Config cfg;
        // The threaded test sends 10,000 events in one go, and no frame these tests send carries
        // an ack, so both the rate limit and the outbox limit are set far above that load.
        cfg.rateBurst = 1e9;
        cfg.rateMessagesPerSecond = 1e9;
        cfg.maxOutbox = 1 << 20;
        return cfg;
    }

    qz::rooms::ConnId connect(const std::shared_ptr<RecordingPeer>& peer, const std::string& user) {
        auto id = core_.open(peer);
        // The hello must be the first frame on the new id. The room requests made later with that
        // id rely on the user it names.
        core_.received(id,
                       rooms_test::helloFrame({{"userId", user}, {"displayName", user}}).dump());
        return id;
    }

    void SetUp() override {
        a_ = connect(pa_, "a");
        b_ = connect(pb_, "b");
        core_.received(a_, R"({"op":"createRoom","seq":1,"options":{"maxPlayers":2}})");
        // The reply is read right after received() returns, with no waiting or polling, so the
        // Core must answer within the call.
        auto joined = pa_->ofOp("joined");
        ASSERT_EQ(joined.size(), 1u);
        room_ = joined[0]["room"];
        core_.received(b_, Json{{"op", "joinRoom"}, {"seq", 1}, {"room", room_}}.dump());
        ASSERT_EQ(pb_->ofOp("joined").size(), 1u);
    }

    qz::rooms::Core core_;
    std::shared_ptr<RecordingPeer> pa_ = std::make_shared<RecordingPeer>();
    std::shared_ptr<RecordingPeer> pb_ = std::make_shared<RecordingPeer>();
    qz::rooms::ConnId a_ = 0, b_ = 0;
    std::string room_;
};

TEST_F(CoreRelay, EverySpellingOfAnEventIsRelayedAlike) {
    const std::vector<std::string> frames = {
        R"({"op":"event","seq":2,"code":7,"payload":{"answer":"B","ms":1234}})",
        R"({ "payload" : {"answer":"B","ms":1234}, "code" : 7, "op" : "event", "seq" : 3 })",
        R"({"\u006fp":"event","seq":4,"code":7,"payload":{"answer":"B","ms":1234}})",
        R"({"op":"ev\u0065nt","seq":5,"code":7,"payload":{"answer":"\u0042","ms":1234}})",
        R"({"op":"event","seq":6,"code":7,"payload":{"answer":"B","ms":1234},"code":7})",
    };
    for (const auto& f : frames) core_.received(a_, f);
    auto got = pb_->ofOp("event");
    ASSERT_EQ(got.size(), frames.size());
    std::uint64_t lastSeq = 0;
    for (const auto& e : got) {
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e["room"], room_);
        EXPECT_EQ(e["code"], 7);
        EXPECT_EQ(e["payload"], (Json{{"answer", "B"}, {"ms", 1234}}));
        // The sent frames have no "from" member, so the Core adds it: 1 for the room's creator.
        EXPECT_EQ(e["from"], 1);
        // This seq is the Core's own numbering towards b, not the sender's. It only has to rise
        // here, since b received other frames before.
        EXPECT_GT(e["seq"].get<std::uint64_t>(), lastSeq);
        lastSeq = e["seq"];
    }
    EXPECT_TRUE(pa_->ofOp("event").empty()) << "the sender does not hear itself";
}

TEST_F(CoreRelay, AResentEventIsRelayedOnceAndAMissingPayloadIsNull) {
    core_.received(a_, R"({"op":"event","seq":2,"code":1})");
    core_.received(a_, R"({"op":"event","seq":2,"code":1})");
    // Without a seq there is nothing to compare, so this event goes through: three frames sent,
    // two relayed.
    core_.received(a_, R"({"op":"event","code":-2147483648,"payload":[1,"x"]})");
    auto got = pb_->ofOp("event");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0]["payload"].is_null());
    EXPECT_EQ(got[1]["code"], -2147483648LL);
    EXPECT_EQ(got[1]["payload"], Json::parse(R"([1,"x"])"));
}

TEST_F(CoreRelay, BadEventsStillGetTheirErrors) {
    struct Case {
        std::string frame, code;
    };
    // 2147483648 is one past the largest 32-bit signed value, while the lowest one, -2147483648,
    // is accepted in the test above.
    for (const Case& c : std::vector<Case>{
             {R"({"op":"event","code":2147483648})", "badRequest"},
             {R"({"op":"event","code":1.5})", "badRequest"},
             {R"({"op":"event"})", "badRequest"},
             {R"({"op":"event","code":1,"payload":{"a":})", "malformed"},
         }) {
        SCOPED_TRACE(c.frame);
        // Counting first proves that each bad frame brings exactly one new error, and that the
        // last one in the list belongs to it.
        std::size_t before = pa_->ofOp("error").size();
        core_.received(a_, c.frame);
        auto errors = pa_->ofOp("error");
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.back()["code"], c.code);
    }
    EXPECT_TRUE(pb_->ofOp("event").empty());
}

TEST_F(CoreRelay, EventsFromBothSidesOnTwoThreadsArriveAllAndInOrder) {
    constexpr int kEach = 5000;
    auto pump = [&](qz::rooms::ConnId from) {
        // SetUp used seq 1 on both connections, so event n goes out as n + 2: the first is 2, the
        // last 5001.
        for (int n = 0; n < kEach; ++n)
            core_.received(from, R"({"op":"event","seq":)" + std::to_string(n + 2) +
                                     R"(,"code":1,"payload":{"n":)" + std::to_string(n) + "}}");
    };
    std::thread ta(pump, a_), tb(pump, b_);
    // Sweeps run alongside the two senders, so the timed work competes with the relaying for the
    // same sessions.
    std::thread sweeper([&] {
        for (int i = 0; i < 200; ++i) core_.sweep();
    });
    ta.join();
    tb.join();
    sweeper.join();
    for (auto* peer : {pa_.get(), pb_.get()}) {
        auto got = peer->ofOp("event");
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kEach));
        for (int n = 0; n < kEach; ++n)
            ASSERT_EQ(got[static_cast<std::size_t>(n)]["payload"]["n"], n);
        std::uint64_t last = 0;
        // The frames are read without the lock, which is allowed only because the three threads
        // have been joined.
        for (auto& f : peer->frames) {
            if (!f.contains("seq")) continue;
            // The count starts at 1 and has no gaps over all numbered frames, whatever their op.
            // Frames without a seq are skipped.
            ASSERT_EQ(f["seq"].get<std::uint64_t>(), last + 1) << "numbered frames leave in order";
            last = f["seq"];
        }
    }
    EXPECT_EQ(core_.stats().eventsRelayed, 2u * kEach);
}

}  // namespace

TEST(CoreOptions, BadRoomOptionsNameTheOperationThatCarriedThem) {
    qz::rooms::Core core{qz::rooms::Config{}};
    auto peer = std::make_shared<RecordingPeer>();
    auto id = core.open(peer);
    core.received(id, rooms_test::helloFrame({{"userId", "c"}, {"displayName", "c"}}).dump());
    int seq = 0;
    // Three operations with three bad options each make nine requests: a number in place of an
    // object, a negative count, and a string in place of a boolean. The seq keeps rising so that
    // none is taken for a resend.
    for (std::string op : {"createRoom", "quickMatch", "rematch"}) {
        for (const Json& options : {Json(3), Json{{"maxPlayers", -1}}, Json{{"open", "yes"}}}) {
            core.received(id, Json{{"op", op}, {"seq", ++seq}, {"options", options}}.dump());
            auto errors = peer->ofOp("error");
            ASSERT_FALSE(errors.empty()) << op << " " << options.dump();
            EXPECT_EQ(errors.back()["code"], "badRequest");
            EXPECT_EQ(errors.back()["failedOp"], op) << options.dump();
            // Without this an error from the previous round would satisfy the check that the list
            // is not empty.
            peer->frames.clear();
        }
    }
}
