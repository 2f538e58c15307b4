// The service's own WebSocket framing, on a service running its connections on three event
// loops: fragmented and binary messages, pings, closes and bad frames are handled as RFC 6455
// says, and events between players on different loops arrive all and in order.
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "qz/rooms/protocol.h"
#include "rooms_hello.h"
#include "rooms_world.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using qz::rooms::Json;
using tcp = asio::ip::tcp;

// A synchronous WebSocket client; the service is expected to answer promptly.
class Client {
  public:
    // Connects and upgrades with the blocking calls that throw on failure, so once construction
    // returns the client is past the WebSocket handshake and a test can send at once.
    explicit Client(std::uint16_t port) : ws_(ioc_) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/");
        ws_.text(true);
        // Beast runs this callback from inside a read, so `pongs` grows while a test is reading
        // and not while it is writing. The payload is a view into Beast's own buffer, and
        // `emplace_back` makes a string of its own from it.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
        });
    }
    void send(const Json& j) { ws_.write(asio::buffer(j.dump())); }
    // Blocks until one whole message has arrived, its fragments already joined by Beast. This
    // overload throws when the connection closes or fails.
    Json read() {
        beast::flat_buffer buf;
        ws_.read(buf);
        return Json::parse(beast::buffers_to_string(buf.data()));
    }
    // Messages with another op are dropped for good on the way, so tests must ask for ops in the
    // order they arrive. With no match it goes on reading until the connection ends and `read`
    // throws.
    Json readOp(const std::string& op) {
        for (;;) {
            Json j = read();
            if (j["op"] == op) return j;
        }
    }
    // One string serves as user id, display name and ticket identity, so the three agree.
    // Returning the welcome also means the service has taken the hello before the test goes on.
    Json hello(const std::string& user) {
        send(rooms_test::helloFrame({{"userId", user},
                                     {"displayName", user},
                                     {"ticket", rooms_test::ticketFor(user, user)}}));
        return readOp("welcome");
    }
    websocket::stream<tcp::socket>& ws() { return ws_; }
    std::vector<std::string> pongs;

  private:
    // Declared before `ws_`, which is built on it and has to be destroyed first.
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
};

class RoomsTransport : public ::testing::Test {
  protected:
    void SetUp() override {
        qz::rooms::Config cfg;
        cfg.nowMs = clock_.fn();
        cfg.heartbeatTimeoutMs = 1e12;  // nobody is timed out here
        cfg.ioThreads = 3;
        // The burst and the rate are far above what a test here sends, so the 3000 events per side
        // of the last test are not held back by the limiter.
        cfg.rateBurst = 1e6;
        cfg.rateMessagesPerSecond = 1e6;
        cfg.maxOutbox = 1 << 20;
        // The frame tests below count on this limit: 16 KiB in one frame is over it, and so are 5
        // bytes followed by 8188.
        cfg.maxFrameBytes = 8192;
        service_ = std::make_unique<qz::rooms::Service>(ioc_, rooms_test::withTestSecret(cfg));
        // Port 0 lets the system pick a free port, which `listen` returns. The thread starts
        // afterwards because `run()` returns at once on a context that has no work yet.
        port_ = service_->listen(0);
        runner_ = std::thread([this] { ioc_.run(); });
    }
    // The service goes first, while the runner still serves its context. `stop()` then makes
    // `run()` return, without which the join could wait for ever; a thread still joinable when
    // destroyed would end the process.
    void TearDown() override {
        service_.reset();
        ioc_.stop();
        runner_.join();
    }

    // The service reads time through a function holding this object's address, so the clock is
    // declared first and destroyed last.
    rooms_test::VirtualClock clock_;
    asio::io_context ioc_;
    std::unique_ptr<qz::rooms::Service> service_;
    std::uint16_t port_ = 0;
    std::thread runner_;
};

TEST_F(RoomsTransport, FragmentedMessagesPingsAndBinaryFramesAreUnderstood) {
    Client c(port_);
    // Beast cuts a message into frames of the write buffer's size when this is on, so the two
    // settings work together: with 16 bytes, a 40-byte text leaves as frames of 16, 16 and 8.
    c.ws().auto_fragment(true);
    c.ws().write_buffer_bytes(16);  // the hello goes in many fragments
    Json welcome = c.hello("frag");
    EXPECT_EQ(welcome["resumed"], false);

    // The two pings travel in order on one connection. The WebSocket pong is noted by the control
    // callback while `readOp` waits for the JSON pong, so by the time that call returns `pongs`
    // must hold it.
    c.ws().ping("are you there");
    c.send({{"op", "ping"}});
    EXPECT_TRUE(c.readOp("pong").is_object());
    ASSERT_EQ(c.pongs.size(), 1u) << "the WebSocket ping was answered before our pong";
    EXPECT_EQ(c.pongs[0], "are you there");

    // The same JSON was accepted as text just above, so the frame's type alone earns the refusal.
    // The error also arrives as an ordinary message: a binary frame does not end the connection.
    c.ws().binary(true);
    c.ws().write(asio::buffer(std::string(R"({"op":"ping"})")));
    c.ws().binary(false);
    EXPECT_EQ(c.readOp("error")["code"], "malformed");
}

TEST_F(RoomsTransport, AClientsCloseIsAnswered) {
    Client c(port_);
    c.hello("closer");
    beast::error_code ec;
    // Sends the close frame and waits for the peer's; a clear `ec` means the closing handshake was
    // completed from both ends.
    c.ws().close(websocket::close_code::normal, ec);
    EXPECT_FALSE(ec) << ec.message();
    // The service drops the connection on its own threads, perhaps after the client has its
    // answer. The loop polls for 2000 steps of 1 ms, about two seconds, before the count is
    // checked.
    for (int i = 0; i < 2000 && service_->stats().connections > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(service_->stats().connections, 0u);
}

TEST_F(RoomsTransport, BadFramesCloseTheConnectionWithTheirCode) {
    struct Case {
        std::string bytes;
        websocket::close_code code;
    };
    // Explicit lengths are needed because a string built from a plain literal stops at its first
    // zero byte. The last case announces 16384 bytes and sends none, so the refusal has to come
    // from the header.
    const std::vector<Case> cases = {
        {std::string("\x81\x02{}", 4), websocket::close_code::protocol_error},  // not masked
        {std::string("\xC1\x80\0\0\0\0", 6),
         websocket::close_code::protocol_error},  // reserved bit
        {std::string("\x80\x80\0\0\0\0", 6),
         websocket::close_code::protocol_error},  // lone continuation
        {std::string("\x81\xFE\x40\x00\0\0\0\0", 8), websocket::close_code::too_big},  // 16 KiB
    };
    for (const auto& k : cases) {
        // `char` may be signed: without the mask the byte 0x81 could be traced as -127 instead of
        // 129.
        SCOPED_TRACE(static_cast<int>(k.bytes[0] & 0xFF));
        Client c(port_);
        // Writes below Beast, straight to the socket, since its own `write` would mask the data
        // and build a valid header.
        asio::write(c.ws().next_layer(), asio::buffer(k.bytes));
        beast::flat_buffer buf;
        beast::error_code ec;
        c.ws().read(buf, ec);
        // `closed` is reported when a close frame was received, and `reason()` then holds its
        // code. A connection merely dropped would give another error.
        EXPECT_EQ(ec, websocket::error::closed);
        EXPECT_EQ(c.ws().reason().code, k.code);
    }
}

// A frame length near 2^64 once made the size checks wrap around and the unmasking run over
// memory: every such frame must close the connection with its code, the service staying up.
TEST_F(RoomsTransport, FrameLengthsThatWouldWrapAroundCloseTheConnection) {
    // Writes a 64-bit length most significant byte first, as the frame header wants it: 8188 is
    // 0x1FFC and becomes six zero bytes, then 0x1F and 0xFC.
    auto u64 = [](std::uint64_t v) {
        std::string s;
        for (int shift = 56; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
        return s;
    };
    // Unmasking is an exclusive-or, so an all-zero mask leaves the payload as written here.
    const std::string mask("\0\0\0\0", 4);
    const std::string firstPart = std::string("\x01\x85", 2) + mask + "hello";  // not final
    struct Case {
        const char* what;
        std::string bytes;
        websocket::close_code code;
    };
    // The lengths are picked by their sums in 64 bits: 5 + (2^64 - 5) is 0, 5 + (2^64 - 1) is 4,
    // and a 14-byte header (2 + 8 + 4) plus 2^64 - 14 is 0. These three have the top bit set,
    // which RFC 6455 forbids, hence the protocol error. 2^63 - 1 has it clear and is simply too
    // big, as is 5 + 8188 = 8193 against the limit of 8192.
    const std::vector<Case> cases = {
        {"continuation of 2^64 - 5 bytes after a 5-byte fragment",
         firstPart + "\x80\xFF" + u64(~std::uint64_t{0} - 4) + mask + "abcdefgh",
         websocket::close_code::protocol_error},
        {"continuation of 2^64 - 1 bytes", firstPart + "\x80\xFF" + u64(~std::uint64_t{0}) + mask,
         websocket::close_code::protocol_error},
        {"text frame of 2^64 - 14 bytes",
         "\x81\xFF" + u64(~std::uint64_t{0} - 13) + mask + "abcdefgh",
         websocket::close_code::protocol_error},
        {"continuation of 2^63 - 1 bytes",
         firstPart + "\x80\xFF" + u64(~std::uint64_t{0} >> 1) + mask,
         websocket::close_code::too_big},
        {"continuation just past the limit", firstPart + "\x80\xFF" + u64(8192 - 5 + 1) + mask,
         websocket::close_code::too_big},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Client c(port_);
        asio::write(c.ws().next_layer(), asio::buffer(k.bytes));
        beast::flat_buffer buf;
        beast::error_code ec;
        c.ws().read(buf, ec);
        EXPECT_EQ(ec, websocket::error::closed);
        EXPECT_EQ(c.ws().reason().code, k.code);
    }
    Client after(port_);
    EXPECT_EQ(after.hello("after")["resumed"], false) << "the service is still up";
}

TEST_F(RoomsTransport, EventsBetweenLoopsArriveAllAndInOrder) {
    Client a(port_), b(port_);
    a.hello("a");
    b.hello("b");
    a.send({{"op", "createRoom"}, {"seq", 1}, {"options", {{"maxPlayers", 2}}}});
    std::string room = a.readOp("joined")["room"];
    // Waiting for both `joined` and `playerJoined` puts the two players in the room before the
    // first event is sent; an event sent earlier could miss its receiver.
    b.send({{"op", "joinRoom"}, {"seq", 1}, {"room", room}});
    b.readOp("joined");
    a.readOp("playerJoined");

    constexpr int kEach = 3000;
    // Each side sends everything, then reads: the service queues what the other has not read.
    auto talk = [&](Client& me, std::vector<int>& got) {
        // Seq 1 went to creating or joining the room, so event n carries n + 2, from 2 up to 3001.
        for (int n = 0; n < kEach; ++n)
            me.send({{"op", "event"}, {"seq", n + 2}, {"code", 1}, {"payload", {{"n", n}}}});
        while (static_cast<int>(got.size()) < kEach)
            got.push_back(me.readOp("event")["payload"]["n"]);
    };
    std::vector<int> gotA, gotB;
    // A Beast stream is not made for use from two threads at once, so each thread gets its own
    // client and its own vector. The main thread looks at the vectors after both joins.
    std::thread ta([&] { talk(a, gotA); });
    std::thread tb([&] { talk(b, gotB); });
    ta.join();
    tb.join();
    // The value at index n must be n, so a lost, repeated or swapped event shows as a mismatch.
    // `ASSERT` stops at the first, as one slip could shift thousands after it.
    for (auto* got : {&gotA, &gotB}) {
        ASSERT_EQ(got->size(), static_cast<std::size_t>(kEach));
        for (int n = 0; n < kEach; ++n) ASSERT_EQ((*got)[static_cast<std::size_t>(n)], n);
    }
}

}  // namespace
