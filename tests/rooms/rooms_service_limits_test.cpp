// Bad input at the real service, from raw WebSocket clients: malformed JSON, unknown operations,
// events outside a room, oversized frames and floods each get a clear error to the sender only,
// and the connection (or the service) survives where it should.
#include <optional>

#include <boost/asio/ip/tcp.hpp>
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

// A plain synchronous WebSocket client; every read gives up after two seconds.
class RawClient {
  public:
    // Connects and does the WebSocket handshake, both blocking, through the overloads that throw.
    // A connection the service turns away therefore surfaces as an exception from this
    // constructor, which the connection cap test relies on.
    explicit RawClient(std::uint16_t port, const std::string& from = "") : ws_(ioc_) {
        auto& sock = ws_.next_layer();
        if (!from.empty()) {  // another loopback address as the client's own
            sock.open(tcp::v4());
            // Port 0 lets the system pick the client's port. The bind has to come before the
            // connect, since it fixes the source address the service sees and so which per-address
            // count the connection falls under.
            sock.bind(tcp::endpoint(asio::ip::make_address(from), 0));
        }
        sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/");
        ws_.text(true);
    }

    void send(const std::string& text) {
        // A write error is dropped so that a test can keep sending on a connection the service has
        // already closed; the outcome shows in the next read.
        beast::error_code ec;
        ws_.write(asio::buffer(text), ec);
    }
    void send(const Json& j) { send(j.dump()); }

    // The next frame, or nullopt when the connection ended or stayed silent for two seconds.
    std::optional<Json> read() {
        // The read handler writes to these two locals by reference, so the function may not return
        // while the read is still pending.
        beast::flat_buffer buf;
        std::optional<beast::error_code> done;
        ws_.async_read(buf, [&](beast::error_code ec, std::size_t) { done = ec; });
        // An io_context that has run out of work stays stopped, and without the restart the next
        // run_for would return at once without waiting for the frame.
        ioc_.restart();
        ioc_.run_for(std::chrono::seconds(2));
        // Silence: the pending read is cancelled and the context run once more, so that its
        // handler finishes while buf and done still exist. lastError is then set to timed_out by
        // hand, which lets readsUntilClosed tell a quiet connection from an ended one.
        if (!done) {
            beast::error_code ignored;
            ws_.next_layer().cancel(ignored);
            ioc_.restart();
            ioc_.run_for(std::chrono::seconds(1));
            lastError = asio::error::timed_out;
            return std::nullopt;
        }
        if (*done) {
            lastError = *done;
            return std::nullopt;
        }
        return Json::parse(beast::buffers_to_string(buf.data()));
    }

    // Reads until a frame with that op (skipping acks and others); nullopt if none came.
    std::optional<Json> readOp(const std::string& op) {
        // Frames with another op are discarded for good, so calls must follow the order in which
        // the frames arrive. The bound of 1000 stops a peer that keeps sending from holding the
        // test forever.
        for (int i = 0; i < 1000; ++i) {
            auto j = read();
            if (!j) return std::nullopt;
            if ((*j)["op"] == op) return j;
        }
        return std::nullopt;
    }

    // A hello with its own ticket (and whatever userId the client claims).
    Json helloWith(const Json& ticket, const std::string& userId) {
        // A null ticket leaves the member out entirely, which is how the "no ticket" case is made.
        // The result is the first frame of any kind, welcome or error, or null JSON if none came.
        Json h = rooms_test::helloFrame({{"userId", userId}, {"displayName", userId}});
        if (!ticket.is_null()) h["ticket"] = ticket;
        send(h);
        return read().value_or(Json());
    }

    // Mints a ticket that agrees with the claimed userId, so a refusal after passing another appId
    // comes from the appId alone.
    Json hello(const std::string& userId,
               const std::string& appId = std::string(qz::rooms::defaults::appId)) {
        send(rooms_test::helloFrame({{"appId", appId},
                                     {"userId", userId},
                                     {"displayName", userId},
                                     {"ticket", rooms_test::ticketFor(userId, userId)}}));
        return read().value_or(Json());
    }

    // Filled in from the peer's close frame while a read is processed, so read until nullopt
    // before asking.
    websocket::close_reason closeReason() const { return ws_.reason(); }
    beast::error_code lastError;

  private:
    // Must stay declared before ws_, which is built on it and has to be destroyed first.
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
};

// Runs a real service on its own thread behind a loopback port, with limits small enough to hit in
// a few frames. Rates follow the virtual clock, while waits for the network and the other thread
// use real time.
class RoomsServiceLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        qz::rooms::Config cfg;
        cfg.nowMs = clock_.fn();
        cfg.heartbeatTimeoutMs = 1e12;  // the virtual clock jumps; no one is timed out here
        // Two separate limits: a message between 1024 and 4096 bytes is answered with tooLarge and
        // the connection stays, while one above 4096 closes the connection.
        cfg.maxMessageBytes = 1024;
        cfg.maxFrameBytes = 4096;
        cfg.rateBurst = 20;
        cfg.rateMessagesPerSecond = 10;
        // Called after the defaults are set and before the service is built, so a derived fixture
        // can override any of them. SetUp runs on the complete object, so the virtual call reaches
        // the override.
        adjust(cfg);
        service_ = std::make_unique<qz::rooms::Service>(ioc_, rooms_test::withTestSecret(cfg));
        // Port 0 asks for any free port. Listening before the thread starts also gives ioc_.run()
        // work, without which it would return immediately.
        port_ = service_->listen(0);
        runner_ = std::thread([this] { ioc_.run(); });
    }

    virtual void adjust(qz::rooms::Config&) {}

    void TearDown() override {
        service_->stop();
        service_.reset();
        ioc_.stop();
        // A std::thread still joinable when destroyed ends the whole program, so the join has to
        // happen here, after ioc_.stop() has made run() return.
        runner_.join();
    }

    // Two raw clients in one room: first created it, second joined.
    std::pair<std::unique_ptr<RawClient>, std::unique_ptr<RawClient>> pairInRoom() {
        auto a = std::make_unique<RawClient>(port_);
        auto b = std::make_unique<RawClient>(port_);
        a->hello("a");
        b->hello("b");
        a->send({{"op", "createRoom"}, {"seq", 1}, {"options", {{"maxPlayers", 2}}}});
        auto joined = a->readOp("joined");
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(joined);
        b->send({{"op", "joinRoom"}, {"seq", 1}, {"room", (*joined)["room"]}});
        EXPECT_TRUE(b->readOp("joined"));
        // Waiting for this too means the join has reached both sides before the test goes on, and
        // the frame is out of the way of a's later reads.
        EXPECT_TRUE(a->readOp("playerJoined"));
        return {std::move(a), std::move(b)};
    }

    // Sends a marker event from `from` and returns every event `to` got up to the marker.
    static std::vector<Json> eventsUntilMarker(RawClient& from, RawClient& to) {
        // Events are relayed in order, so anything relayed earlier from the same sender arrives
        // before the marker. A test's own events must not use code 999; the flood test stays
        // within 0 to 99.
        from.send({{"op", "event"}, {"code", 999}});
        std::vector<Json> got;
        for (int i = 0; i < 1000; ++i) {
            auto e = to.readOp("event");
            if (!e || (*e)["code"] == 999) break;
            got.push_back(*e);
        }
        return got;
    }

    rooms_test::VirtualClock clock_;
    asio::io_context ioc_;
    std::unique_ptr<qz::rooms::Service> service_;
    std::uint16_t port_ = 0;
    std::thread runner_;
};

TEST_F(RoomsServiceLimits, BadFramesGetAClearErrorAndTheConnectionStays) {
    auto [a, b] = pairInRoom();
    struct Case {
        std::string frame;
        std::string code;
    };
    // The createRoom row expects alreadyInRoom although maxPlayers is also bad, because a is
    // already in a room and that is reported first. The last row is 34 + 2000 + 2 = 2036 bytes,
    // over the message limit but under the frame limit. With hello, createRoom, the marker and the
    // ping, a sends 12 frames in all, within the burst of 20.
    const std::vector<Case> cases = {
        {"{not json", "malformed"},
        {"[1,2,3]", "malformed"},
        {R"({"no":"op"})", "badRequest"},
        {R"({"op":"teleport"})", "unknownOp"},
        {R"({"op":"event","code":"two"})", "badRequest"},
        {R"({"op":"setOpen","open":"yes"})", "badRequest"},
        {R"({"op":"createRoom","options":{"maxPlayers":-1}})", "alreadyInRoom"},
        {std::string(R"({"op":"event","code":1,"payload":")") + std::string(2000, 'x') + "\"}",
         "tooLarge"},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters so that a failure in the oversized case does not print all of it.
        SCOPED_TRACE(c.frame.substr(0, 60));
        a->send(c.frame);
        auto err = a->readOp("error");
        ASSERT_TRUE(err);
        EXPECT_EQ((*err)["code"], c.code);
        EXPECT_FALSE((*err)["text"].get<std::string>().empty());
    }
    EXPECT_TRUE(eventsUntilMarker(*a, *b).empty()) << "the other player got none of it";
    a->send({{"op", "ping"}});
    EXPECT_TRUE(a->readOp("pong")) << "the connection is still served";
}

TEST_F(RoomsServiceLimits, AnEventOutsideARoomIsAnErrorToItsSenderOnly) {
    auto [a, b] = pairInRoom();
    RawClient loner(port_);
    loner.hello("loner");
    loner.send({{"op", "event"}, {"code", 3}, {"payload", {{"answer", "x"}}}});
    auto err = loner.readOp("error");
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)["code"], "notInRoom");
    // The error repeats the event's own code, 3, so a client can tell which event was refused.
    EXPECT_EQ((*err)["eventCode"], 3);
    EXPECT_TRUE(eventsUntilMarker(*a, *b).empty());
}

TEST_F(RoomsServiceLimits, AFrameBeyondTheSocketLimitClosesThatConnectionOnly) {
    auto [a, b] = pairInRoom();
    // Twice 4096 would be 8192, so 8000 is just short of double, but well past the frame limit.
    // The content does not matter, as the size alone ends the connection.
    a->send(std::string(8000, ' '));
    // No error frame precedes the close. This read also has to come before closeReason(), since it
    // is what takes in the close frame.
    EXPECT_FALSE(a->readOp("error"));
    EXPECT_EQ(a->closeReason().code, websocket::close_code::too_big);
    b->send({{"op", "ping"}});
    EXPECT_TRUE(b->readOp("pong")) << "the service is still up for the others";
}

TEST_F(RoomsServiceLimits, AFloodIsCutToTheRateAndTheSenderIsTold) {
    auto [a, b] = pairInRoom();
    // Joining the room has used some of a's allowance. At 10 messages a second, 10000 ms is worth
    // 100, more than enough to fill the bucket to its 20.
    clock_.ms = clock_.ms.load() + 10000;  // a full bucket
    std::uint64_t before = service_->stats().framesReceived;
    for (int i = 0; i < 100; ++i) a->send({{"op", "event"}, {"code", i}});
    auto err = a->readOp("error");
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)["code"], "rateLimited");
    // All 100 frames must be handled before the clock moves again. Any handled after the jump
    // would find a refilled bucket and be relayed, and more than 20 would arrive.
    for (int i = 0; i < 5000 && service_->stats().framesReceived < before + 100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(service_->stats().framesReceived, before + 100) << "every flooded frame was handled";
    clock_.ms = clock_.ms.load() + 10000;  // the bucket refills; the marker goes through
    auto got = eventsUntilMarker(*a, *b);
    EXPECT_EQ(got.size(), 20u) << "only the burst is relayed";
    // The codes were sent as 0 to 99, so the relayed ones must be exactly 0 to 19: the first of
    // the flood, in order.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["code"], i);
}

TEST_F(RoomsServiceLimits, SpeakingBeforeHelloOrWithAnotherAppIsRefused) {
    RawClient early(port_);
    early.send({{"op", "joinLobby"}});
    auto err = early.readOp("error");
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)["code"], "helloFirst");
    EXPECT_EQ((*err)["fatal"], true);

    RawClient stranger(port_);
    Json answer = stranger.hello("x", "another-app");
    EXPECT_EQ(answer["code"], "badApp");
    EXPECT_FALSE(stranger.read()) << "the connection is closed";
}

TEST_F(RoomsServiceLimits, AResumedSessionGetsWhatItHadNotAcknowledged) {
    auto c = std::make_unique<RawClient>(port_);
    Json welcome = c->hello("c");
    std::string token = welcome["session"];
    // Joining a room that does not exist is a cheap way to get a numbered reply. The client sends
    // no ack for it, so the service has to keep it for the resume.
    c->send({{"op", "joinRoom"}, {"seq", 1}, {"room", "none"}});
    auto refused = c->readOp("joinRefused");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["reason"], "gone");
    std::uint64_t seq = (*refused)["seq"];
    c.reset();  // the socket goes away without a word

    RawClient again(port_);
    // No ticket is sent, as the session token is enough to resume. An ack of 0 says that nothing
    // from the service has been received.
    again.send(rooms_test::helloFrame(
        {{"userId", "c"}, {"displayName", "c"}, {"resume", token}, {"ack", 0}}));
    auto resumed = again.readOp("welcome");
    ASSERT_TRUE(resumed);
    EXPECT_EQ((*resumed)["resumed"], true);
    EXPECT_EQ((*resumed)["ack"], 1) << "the service had our joinRoom";
    auto resent = again.readOp("joinRefused");
    ASSERT_TRUE(resent) << "the unacknowledged refusal comes again";
    EXPECT_EQ((*resent)["seq"], seq);
}

// The hello's own userId is only a claim: the service takes who the player is from the
// back-end's ticket, so what the opponent sees is the public id, never the credential.
TEST_F(RoomsServiceLimits, PlayersAreKnownByTheirTicketNeverByWhatTheHelloClaims) {
    const std::string credential = "9ffd52066e3e5dc4013ac2d38c8bc993";  // an account's idUser
    RawClient a(port_), b(port_);
    // helloWith puts the credential in both userId and displayName, so the searches of the dumped
    // frames below would catch either one being passed on.
    a.helloWith(rooms_test::ticketFor("p-alice", "Alice"), credential);
    b.helloWith(rooms_test::ticketFor("p-bob", "Bob"), "someone-else-entirely");
    a.send({{"op", "createRoom"}, {"seq", 1}, {"options", {{"maxPlayers", 2}}}});
    auto created = a.readOp("joined");
    ASSERT_TRUE(created);
    b.send({{"op", "joinRoom"}, {"seq", 1}, {"room", (*created)["room"]}});
    auto joined = b.readOp("joined");
    ASSERT_TRUE(joined);
    auto entered = a.readOp("playerJoined");
    ASSERT_TRUE(entered);
    ASSERT_EQ((*joined)["players"].size(), 2u);
    EXPECT_EQ((*joined)["players"][0]["userId"], "p-alice");
    EXPECT_EQ((*joined)["players"][0]["displayName"], "Alice");
    EXPECT_EQ((*entered)["player"]["userId"], "p-bob");
    EXPECT_EQ((*entered)["player"]["displayName"], "Bob");
    EXPECT_EQ(joined->dump().find(credential), std::string::npos)
        << "the opponent never gets the credential";
    a.send({{"op", "event"}, {"seq", 2}, {"code", 5}, {"payload", "hi"}});
    auto event = b.readOp("event");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump().find(credential), std::string::npos);
}

TEST_F(RoomsServiceLimits, AHelloWithoutAValidTicketIsRefused) {
    std::string good = rooms_test::ticketFor("p-carol", "Carol");
    // Valid for another minute by the wall clock, so its refusal can only come from the signature.
    // Ticket expiry does not follow the fixture's virtual clock.
    std::string otherSecret = qz::rooms::mintTicket(std::string(32, 'k'), "p-carol", "Carol",
                                                    qz::rooms::wallClockMs() + 60000);
    // The same claims for another player, under the good ticket's signature.
    std::string forgedClaims = qz::rooms::mintTicket(std::string(32, 'k'), "p-mallory", "Carol",
                                                     qz::rooms::wallClockMs() + 60000);
    // The signature is what follows the last dot: the mallory claims are kept up to there and
    // carol's genuine signature, dot included, is appended.
    std::string forged =
        forgedClaims.substr(0, forgedClaims.rfind('.')) + good.substr(good.rfind('.'));
    struct Case {
        const char* what;
        Json ticket;
    };
    const std::vector<Case> cases = {
        {"no ticket", Json()},
        {"not text", 42},
        {"garbage", "v1.not-a-ticket"},
        {"expired", rooms_test::ticketFor("p-carol", "Carol", -1)},
        {"signed with another secret", otherSecret},
        {"claims swapped under a good signature", forged},
        {"signature cut short", good.substr(0, good.size() - 4)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case needs a new connection, because a refused hello is fatal and closes the one it
        // came on.
        RawClient c(port_);
        Json answer = c.helloWith(k.ticket, "p-carol");
        EXPECT_EQ(answer["code"], "unauthorized");
        EXPECT_EQ(answer["fatal"], true);
        EXPECT_FALSE(c.read()) << "the connection is closed";
    }
    RawClient ok(port_);
    EXPECT_EQ(ok.helloWith(good, "p-carol")["op"], "welcome") << "the good one still works";
}

// Budgets in bytes: sessions whose client does not acknowledge, and connections per address
// and in all.
class RoomsServiceBudget : public RoomsServiceLimits {
  protected:
    static constexpr std::size_t kBudget = 16 * 1024;
    void adjust(qz::rooms::Config& cfg) override {
        cfg.maxOutboxBytes = kBudget;
        // Raised far above what the tests send, so that floods run into the byte budget and not
        // the message rate.
        cfg.rateBurst = 1e6;
        cfg.rateMessagesPerSecond = 1e6;
        cfg.maxConnections = 4;
        cfg.maxConnectionsPerAddress = 3;
    }
    // `n` events of about 900 bytes from `from`.
    static void flood(RawClient& from, int n, int firstSeq) {
        // Numbers continue the sender's own sequence: 25 events from 2 use 2 to 26, so the next
        // flood starts at 27. The 900-character payload leaves room for the other members under
        // the 1024-byte message limit.
        for (int i = 0; i < n; ++i)
            from.send({{"op", "event"},
                       {"seq", firstSeq + i},
                       {"code", 1},
                       {"payload", std::string(900, 'x')}});
    }
    // Reads until the service closes the connection (false: still open after the reads).
    static bool readsUntilClosed(RawClient& c) {
        for (int i = 0; i < 1000; ++i)
            if (!c.read()) return c.lastError != asio::error::timed_out;
        return false;
    }
    // The service works on runner_, so its counters change some time after a client acts. Polls
    // about once a millisecond, up to 5000 times, then reports the condition as it stands.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
};

TEST_F(RoomsServiceBudget, AClientThatNeverAcknowledgesIsCutAtItsBudgetAndMayResume) {
    auto a = std::make_unique<RawClient>(port_);
    auto b = std::make_unique<RawClient>(port_);
    a->hello("a");
    std::string token = b->hello("b")["session"];
    a->send({{"op", "createRoom"}, {"seq", 1}, {"options", {{"maxPlayers", 2}}}});
    auto joined = a->readOp("joined");
    ASSERT_TRUE(joined);
    b->send({{"op", "joinRoom"}, {"seq", 1}, {"room", (*joined)["room"]}});
    ASSERT_TRUE(a->readOp("playerJoined"));
    // The budget is 16384 bytes: passing it once cuts the connection, and passing 32768 ends the
    // session, so this amount tests the first without the second.
    flood(*a, 25, 2);  // about 23 KiB for b, who acknowledges nothing: between 1 and 2 budgets
    EXPECT_TRUE(readsUntilClosed(*b)) << "b's connection is cut";
    EXPECT_TRUE(waitFor([&] { return service_->stats().connections == 1; }));
    EXPECT_EQ(service_->stats().sessions, 2u) << "b's session waits for a resume";
    EXPECT_LE(service_->stats().unacknowledgedBytes, 2 * kBudget + 1024);

    RawClient again(port_);
    again.send(rooms_test::helloFrame({{"resume", token}, {"ack", 0}}));
    auto welcome = again.readOp("welcome");
    ASSERT_TRUE(welcome);
    EXPECT_EQ((*welcome)["resumed"], true);
    auto first = again.readOp("joined");
    ASSERT_TRUE(first) << "what b had not acknowledged comes again";
    // This numbering is the service's own for b's session, separate from the seq that a put on its
    // events. The first event follows joined directly, so a gap here would mean a lost frame.
    std::uint64_t seq = (*first)["seq"];
    auto event = again.readOp("event");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["seq"], seq + 1) << "in order, from where b stood";
}

TEST_F(RoomsServiceBudget, ASessionNobodyResumesIsEndedAtTwiceItsBudget) {
    auto [a, b] = pairInRoom();
    flood(*a, 25, 2);
    EXPECT_TRUE(readsUntilClosed(*b));
    // Together the two floods come to about 46 KiB, past the 32 KiB at which a session without a
    // connection is ended.
    flood(*a, 25, 27);  // b's frames pile up with no one to take them
    // The test does not move the virtual clock, so the grace cannot have run out and the budget
    // must be the cause.
    ASSERT_TRUE(a->readOp("playerLeft")) << "b's session ended before its grace";
    EXPECT_TRUE(waitFor([&] { return service_->stats().sessions == 1; }));
    // The ended session's backlog is released with it, leaving at most a little held for a.
    EXPECT_LE(service_->stats().unacknowledgedBytes, 1024u);
}

TEST_F(RoomsServiceBudget, ConnectionsBeyondTheCapsAreClosedAtOnce) {
    // Three from 127.0.0.1 (the cap per address), one from 127.0.0.2 (the cap in all).
    std::vector<std::unique_ptr<RawClient>> in;
    for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
        in.push_back(std::make_unique<RawClient>(port_, from));
        EXPECT_EQ(in.back()->hello("u")["op"], "welcome") << from;
    }
    for (const char* from : {"127.0.0.1", "127.0.0.3"}) {
        SCOPED_TRACE(from);
        EXPECT_ANY_THROW((RawClient{port_, from})) << "the upgrade never comes";
    }
    in.front().reset();  // one leaves: its place is free again
    EXPECT_TRUE(waitFor([&] { return service_->stats().connections == 3; }));
    std::unique_ptr<RawClient> next;
    // A refused attempt throws from the constructor and leaves next empty, so it is tried again
    // after 10 ms, up to 100 times.
    for (int i = 0; i < 100 && !next; ++i) {
        try {
            next = std::make_unique<RawClient>(port_);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->hello("v")["op"], "welcome");
}

}  // namespace
