// The rooms service's mechanisms under its rules, each on its own: the outbox a resume reads,
// the frames the service writes (WebSocket and relay text), and the structure lock's order.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qz/rooms/frame_writer.h"
#include "qz/rooms/outbox.h"
#include "qz/rooms/protocol.h"
#include "qz/rooms/relay_text.h"
#include "qz/rooms/structure_lock.h"

namespace {

using namespace qz::rooms;
using Json = nlohmann::json;

std::vector<std::string> kept(const Outbox& box) {
    std::vector<std::string> out;
    // Each view is copied into a string, so the result stays valid when the box is trimmed or
    // written to afterwards.
    box.forEach([&](std::string_view f) { out.emplace_back(f); });
    return out;
}

void put(Outbox& box, std::uint64_t seq, const std::string& text) {
    // A frame is written in place in three steps: note where it starts, append its text to the
    // shared buffer, then commit it under its seq. The start has to be taken before the append,
    // because commit returns the text from that point on.
    std::size_t from = box.start();
    box.buffer() += text;
    EXPECT_EQ(box.commit(seq, from), text);
}

TEST(RoomsOutbox, KeepsWhatIsNotAcknowledgedInOrderThroughTrimsAndCompaction) {
    Outbox box;
    EXPECT_EQ(box.size(), 0u);
    EXPECT_EQ(box.bytes(), 0u);
    std::vector<std::string> sent;
    for (std::uint64_t seq = 1; seq <= 300; ++seq) {
        sent.push_back("frame-" + std::to_string(seq));
        put(box, seq, sent.back());
    }
    box.trim(0);  // an ack of nothing changes nothing
    EXPECT_EQ(box.size(), 300u);
    box.trim(10);
    // Seqs count from 1 and indexes from 0, so an ack of 10 drops indexes 0 to 9 and the first
    // frame kept is "frame-11".
    EXPECT_EQ(kept(box), std::vector<std::string>(sent.begin() + 10, sent.end()));
    box.trim(200);  // past the compaction threshold: the kept frames must survive the move
    EXPECT_EQ(kept(box), std::vector<std::string>(sent.begin() + 200, sent.end()));
    std::size_t bytes = 0;
    // Frames 201 to 300 have nine characters each, so 900 bytes are expected: trimmed text no
    // longer counts, even if it still sits in the buffer.
    for (auto it = sent.begin() + 200; it != sent.end(); ++it) bytes += it->size();
    EXPECT_EQ(box.bytes(), bytes);
    put(box, 301, "after");  // appending after a compaction starts at the right place
    EXPECT_EQ(kept(box).back(), "after");
    box.trim(150);  // an older ack than one already seen forgets nothing more
    // What remains is 201 to 300 plus 301.
    EXPECT_EQ(box.size(), 101u);
    box.trim(1000);
    EXPECT_EQ(box.size(), 0u);
    EXPECT_EQ(box.bytes(), 0u);
    // An ack beyond the last seq empties the box, and the next frame starts again at the front of
    // the buffer.
    EXPECT_EQ(box.start(), 0u);
}

TEST(RoomsOutbox, GivesBackTheMemoryOfABurstOnceEverythingIsAcknowledged) {
    Outbox box;
    put(box, 1, std::string(1024 * 1024, 'x'));
    box.trim(1);
    // Capacity is checked rather than size, since clearing a string usually keeps its allocation.
    EXPECT_LT(box.buffer().capacity(), 1024u * 1024u);
    put(box, 2, "small");
    box.trim(2);
    put(box, 3, "again");
    EXPECT_EQ(kept(box), std::vector<std::string>{"again"});
}

// Reads the header of one server frame: opcode, payload length, header size.
struct Head {
    unsigned opcode;
    bool fin;
    std::uint64_t length;
    std::size_t size;
};
Head readHead(const std::string& f) {
    // at() throws on a frame shorter than its header claims, so the test fails instead of reading
    // past the end.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(f.at(i)); };
    Head h{b(0) & 0x0Fu, (b(0) & 0x80u) != 0, b(1) & 0x7Fu, 2};
    EXPECT_EQ(b(1) & 0x80u, 0u) << "server frames are never masked";
    if (h.length == 126) {
        h.length = (std::uint64_t{b(2)} << 8) | b(3);
        h.size = 4;
    } else if (h.length == 127) {
        h.length = 0;
        // The extended length is big-endian. For 65536 the eight bytes are 0 0 0 0 0 1 0 0, and
        // shifting them in one by one gives 0x10000.
        for (std::size_t i = 2; i < 10; ++i) h.length = (h.length << 8) | b(i);
        h.size = 10;
    }
    return h;
}

TEST(RoomsFrameWriter, WritesEachLengthInItsShortestFormAtTheBoundaries) {
    struct Case {
        std::size_t length;
        std::size_t headSize;
    };
    // The lengths sit on both sides of each switch: 125 is the last to fit the second byte, 126
    // the first to need two more, 65535 the last to fit those, and 65536 the first to need eight.
    for (Case c : {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10},
                   Case{70000, 10}}) {
        std::string payload(c.length, 'p');
        std::string out = "before";
        appendFrame(out, wsopcode::text, payload);
        std::string frame = out.substr(6);
        Head h = readHead(frame);
        EXPECT_TRUE(h.fin);
        EXPECT_EQ(h.opcode, wsopcode::text);
        EXPECT_EQ(h.length, c.length);
        EXPECT_EQ(h.size, c.headSize) << c.length;
        EXPECT_EQ(frame.size(), c.headSize + c.length);
        EXPECT_EQ(out.substr(0, 6), "before");  // appended, not overwritten
    }
}

TEST(RoomsFrameWriter, ACloseCarriesItsCodeAndAReasonCutToTheControlFrameLimit) {
    std::string p = closePayload(1009, std::string(300, 'r'));
    // The code takes two of the 125 bytes a control frame may carry, so 123 of the 300 reason
    // characters remain. 1009 is 0x03F1, high byte first.
    EXPECT_EQ(p.size(), 125u);
    EXPECT_EQ(static_cast<unsigned char>(p[0]), 0x03);
    EXPECT_EQ(static_cast<unsigned char>(p[1]), 0xF1);
    std::string frame;
    appendFrame(frame, wsopcode::close, closePayload(1000, "bye"));
    EXPECT_EQ(readHead(frame).opcode, wsopcode::close);
    // Two header bytes and two code bytes come before the reason.
    EXPECT_EQ(frame.substr(4), "bye");
}

TEST(RoomsRelayText, WritesTheMembersAndValuesTheFullParserReadsBack) {
    struct Case {
        std::uint64_t seq, ack;
        std::int64_t code;
        std::string payload;
        int actor;
    };
    for (const Case& c :
         {Case{1, 0, 0, "null", 1},
          Case{18446744073709551615ull, 42, -2147483648, R"({"a":[1,2,{"b":"é"}]})", 64},
          Case{7, 7, 2147483647, R"("text")", 2}}) {
        std::string frame;
        appendNumberedHead(frame, op::event, c.seq, c.ack);
        std::string tail;
        // The room and the payload are handed over as finished JSON text and inserted as they are,
        // so the room has to arrive already quoted. The tail starts with a comma and closes the
        // object, so it is only valid after a head.
        writeEventTail(tail, dumpFrame(Json("ab12cd34-7")), c.code, c.payload, c.actor);
        frame += tail;
        Json expected = {{"op", "event"},  {"seq", c.seq},
                         {"ack", c.ack},   {"room", "ab12cd34-7"},
                         {"code", c.code}, {"payload", Json::parse(c.payload)},
                         {"from", c.actor}};
        EXPECT_EQ(Json::parse(frame), expected);
        // Comparing parsed objects ignores member order, so the order is checked on the text
        // itself.
        EXPECT_EQ(frame.find("{\"op\":\"event\",\"seq\":"), 0u) << "op and seq lead";
    }
    std::string tail = "old contents";
    // The tail writer replaces what the string held, while appendAck below adds to it.
    writeEventTail(tail, "\"r\"", 1, "2", 3);
    EXPECT_EQ(tail, R"(,"room":"r","code":1,"payload":2,"from":3})");
    std::string ack = "x";
    appendAck(ack, 123);
    EXPECT_EQ(ack, R"(x{"op":"ack","ack":123})");
}

TEST(RoomsStructureLock, ReadersShareItAndAWaitingWriterGoesBeforeNewReaders) {
    StructureLock lock;
    // This hold stays until the unlock before the join, which keeps the writer out while its
    // effect on new readers is observed.
    lock.lock_shared();
    EXPECT_TRUE(lock.try_lock_shared()) << "readers hold it together";
    lock.unlock_shared();
    EXPECT_FALSE(lock.try_lock()) << "no writer while a reader holds it";

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        std::lock_guard hold(lock);
        writerIn = true;
    });
    // Once the writer waits, a new reader must wait behind it (writers first). The writer's
    // arrival is not observable directly: wait (bounded) until readers are refused.
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        if (lock.try_lock_shared()) {
            // A granted try is given back at once, so only the first hold stands between the
            // writer and the lock.
            lock.unlock_shared();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            refused = true;
        }
    }
#ifdef __GLIBC__
    // Writers going first is demanded only where __GLIBC__ is defined. The other checks do not
    // depend on it.
    EXPECT_TRUE(refused) << "a new reader went ahead of the waiting writer";
#endif
    // This and the check above must not end the test early: leaving before join() would destroy a
    // running thread object, which terminates the program.
    EXPECT_FALSE(writerIn.load());
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(writerIn.load());
    {
        SharedHold hold(lock);
        EXPECT_FALSE(lock.try_lock());
    }
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
