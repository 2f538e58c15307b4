// Accounts against hostile clients: the client address behind a trusted proxy, registration
// limits and taken addresses, and the password threads that keep hashing off the network.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "server/client_address.hpp"
#include "server/hash_pool.hpp"
#include "server/http_server.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace {

// Sends hand-built requests straight to the service, submits jobs to a hash pool, and once runs a
// real HTTP server, to pin whom the limits count and when password work may block. The fixture can
// replace its service with one that trusts a proxy, and each request then names its peer and an
// optional forwarded address, so a case chooses which client is charged. Time is the fixture's
// clock, moved by hand. Where a password thread has to stay busy, its job blocks on a gate until
// the test opens it.
constexpr const char* kProxy = "192.0.2.10";

// Keeps the fixture's store when the service is swapped, so accounts outlive the change of
// settings.
class HostileAccounts : public ServiceFixture {
  protected:
    /// A new service on the same store that trusts kProxy's X-Forwarded-For.
    void behindProxy() {
        Settings settings = testSettings(dir->path());
        settings.trustedProxies = {kProxy};
        // The new Service is built before the assignment destroys the old one, so both briefly
        // share the store and clock. Anything taken from the old service's context is invalid
        // afterwards, hence the tests call this first.
        service = std::make_unique<Service>(settings, *storage, clock);
    }
    // Calls the service without a socket: peer stands in for the address the connection came from.
    // An empty forwardedFor leaves the header out altogether instead of sending an empty one.
    Response postFrom(const std::string& target, const Json& body, const std::string& peer,
                      const std::string& forwardedFor) {
        Request request;
        request.method = "POST";
        request.target = target;
        request.headers["content-type"] = "application/json";
        if (!forwardedFor.empty()) request.headers["x-forwarded-for"] = forwardedFor;
        request.body = body.dump();
        request.clientAddress = peer;
        return service->handle(request);
    }
};

/// A gate the test opens: jobs queued behind it wait.
struct Gate {
    // Guards open, which goes from false to true once and is never reset, so a gate serves a
    // single use.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate covers both orders: a wait that starts after release returns at once, and
        // a spurious wake-up goes back to sleep.
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        // Notifies after the inner block has dropped the mutex, so a woken thread need not block
        // on it again. All waiters must wake, since several password threads may share one gate.
        changed.notify_all();
    }
};

}  // namespace

TEST(ClientAddress, OnlyATrustedProxyMayNameTheClient) {
    const std::vector<std::string> trusted = {"192.0.2.10", "192.0.2.11"};
    const struct {
        const char* what;
        const char* peer;
        const char* forwardedFor;  // nullptr: no header
        const char* client;
    } cases[] = {
        {"a direct client", "203.0.113.5", nullptr, "203.0.113.5"},
        {"a direct client claiming another address", "203.0.113.5", "198.51.100.1", "203.0.113.5"},
        {"the proxy naming its client", "192.0.2.10", "198.51.100.1", "198.51.100.1"},
        {"a client's own entry before the proxy's", "192.0.2.10", "6.6.6.6, 198.51.100.1",
         "198.51.100.1"},
        {"two trusted proxies in a row", "192.0.2.10", "198.51.100.1, 192.0.2.11", "198.51.100.1"},
        {"the proxy as an IPv4-mapped IPv6 peer", "::ffff:192.0.2.10", "198.51.100.1",
         "198.51.100.1"},
        {"the proxy without the header", "192.0.2.10", nullptr, "192.0.2.10"},
        {"the proxy with garbage", "192.0.2.10", "pas une adresse", "192.0.2.10"},
        {"the proxy with an empty entry", "192.0.2.10", "198.51.100.1,", "192.0.2.10"},
        {"an IPv6 client", "192.0.2.10", "2001:db8::1", "2001:db8::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Request request;
        request.clientAddress = c.peer;
        if (c.forwardedFor) request.headers["x-forwarded-for"] = c.forwardedFor;
        EXPECT_EQ(clientAddressOf(request, trusted), c.client);
    }
}

TEST_F(HostileAccounts, BehindATrustedProxyEachClientHasItsOwnSignInLimit) {
    behindProxy();
    registerPlayer("lea", "lea@exemple.ch", "mon-secret-42");
    const Json right = {{"email", "lea@exemple.ch"}, {"password", "mon-secret-42"}};
    // Every guess uses another mail address, so no single account collects the failures: what they
    // share is the forwarded address.
    for (int i = 0; i < 30; ++i)
        postFrom("/api/user/login",
                 {{"email", "x" + std::to_string(i) + "@exemple.ch"}, {"password", "devine"}},
                 kProxy, "198.51.100.66");
    const char* locked = "Trop de tentatives de connexion. Merci de réessayer dans 15 minutes.";
    // The credentials are correct, so this refusal can only come from the limit, not from the
    // password check.
    EXPECT_EQ(error(postFrom("/api/user/login", right, kProxy, "198.51.100.66")), locked);
    EXPECT_EQ(error(postFrom("/api/user/login", right, kProxy, "198.51.100.7")), "OK")
        << "another player behind the same proxy";

    // From an untrusted peer the header is ignored: changing it gains nothing.
    for (int i = 0; i < 30; ++i)
        postFrom("/api/user/login",
                 {{"email", "y" + std::to_string(i) + "@exemple.ch"}, {"password", "devine"}},
                 "203.0.113.9", "10.0.0." + std::to_string(i));
    // A forwarded address not used before still meets the lock, because the 30 failures were
    // counted against the peer 203.0.113.9.
    EXPECT_EQ(error(postFrom("/api/user/login", right, "203.0.113.9", "10.0.0.200")), locked);
}

TEST_F(HostileAccounts, RegistrationsAreLimitedPerClientAddress) {
    behindProxy();
    // All twenty share one forwarded address and the clock stands still, so they fall in the same
    // window; the 21st is the first refused.
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(error(postFrom("/api/user/register",
                                 registration("joueur" + n, "j" + n + "@exemple.ch"), kProxy,
                                 "198.51.100.1")),
                  "OK");
    }
    EXPECT_EQ(error(postFrom("/api/user/register", registration("joueur99", "j99@exemple.ch"),
                             kProxy, "198.51.100.1")),
              "Trop d'inscriptions depuis cette adresse. Merci de réessayer dans une heure.");
    // The same nickname and mail address now pass from another client, which also shows that the
    // refused attempt created no account.
    EXPECT_EQ(error(postFrom("/api/user/register", registration("joueur99", "j99@exemple.ch"),
                             kProxy, "198.51.100.2")),
              "OK");
    // Exactly one hour, with no extra millisecond: registrations of that age must no longer count.
    clock.advanceMs(60 * 60 * 1000);
    EXPECT_EQ(error(postFrom("/api/user/register", registration("joueur98", "j98@exemple.ch"),
                             kProxy, "198.51.100.1")),
              "OK");
}

TEST_F(HostileAccounts, ATakenAddressIsRefusedWithoutACountAndItsOwnerIsTold) {
    registerPlayer("lea", "lea@exemple.ch");
    // A baseline, so that mails already stored after the first registration do not disturb the
    // counts below.
    const std::size_t before = storage->mails(false).size();
    EXPECT_EQ(error(post("/api/user/register", registration("autre", "LEA@exemple.ch"))),
              "Un compte existe déjà avec cette adresse mail.");
    auto mails = storage->mails(false);
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_EQ(mails.back().recipient, "lea@exemple.ch");
    EXPECT_EQ(mails.back().subject, "Quizoria : votre adresse mail a déjà un compte");
    EXPECT_EQ(storage->userByEmail("lea@exemple.ch")->nickname, "lea");
    // Repeated attempts do not flood the owner's mailbox.
    for (int i = 0; i < 10; ++i)
        post("/api/user/register", registration("autre" + std::to_string(i), "lea@exemple.ch"),
             "10.3.0." + std::to_string(i));
    // Eleven attempts in all may add at most three mails, the one checked above included. Each
    // repeat comes from its own address, so a limit per client address cannot be what holds the
    // number down.
    EXPECT_LE(storage->mails(false).size(), before + 3);
}

TEST(HashPool, RunsJobsOnItsThreadsAndRefusesPastItsQueue) {
    // Jobs capture both gates and the counter by reference, so these are declared outside the
    // block in which the pool lives and dies.
    Gate started;
    Gate gate;
    std::atomic<int> ran{0};
    {
        HashPool pool(1, 1);
        EXPECT_TRUE(pool.submit([&] {
            started.release();
            gate.wait();
            ++ran;
        }));
        // Without this wait the first job might still sit in the queue, and the second submit
        // would be refused in place of the third.
        started.wait();  // the one worker is busy: the queue holds one job, no more
        EXPECT_TRUE(pool.submit([&] { ++ran; }));
        EXPECT_FALSE(pool.submit([&] { ++ran; }));
        // Must come before waitIdle, which would otherwise wait for a job that is itself waiting
        // for the gate.
        gate.release();
        pool.waitIdle();
        // Two, not three: a refused job is dropped and never runs later.
        EXPECT_EQ(ran.load(), 2);
    }
}

// What a job holds stands for a waiting connection: the server tears its event loops down once
// the pool is idle, so nothing of a job may outlive that moment.
TEST(HashPool, IsIdleOnlyOnceWhatItsJobsHeldIsGone) {
    // Declared before the pool, so the flag still exists whenever the pool destroys a job.
    std::atomic<bool> released{false};
    struct Held {
        explicit Held(std::atomic<bool>* flag) : released(flag) {}
        std::atomic<bool>* released;
        ~Held() {
            // A slow release widens the moment in which an early "idle" would be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            released->store(true);
        }
    };
    HashPool pool(1, 4);
    auto held = std::make_shared<Held>(&released);
    // The body is empty on purpose: only the captured pointer matters, as its release is what the
    // pool must wait for.
    ASSERT_TRUE(pool.submit([held] {}));
    // Gives up the test's own reference, leaving the job's copy to keep Held alive. If the pool
    // reported idle after running the job but before destroying it, the flag would still be false
    // below.
    held.reset();
    pool.waitIdle();
    EXPECT_TRUE(released.load());
}

TEST_F(HostileAccounts, ARegistrationWaitingForItsHashHoldsNoNetworkThread) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace asio = boost::asio;
    ServerLimits limits;
    HttpServer server(limits, "127.0.0.1", 0, 1);  // one network thread
    server.start(*service);
    // Every password thread busy behind the gate: the registration waits in the queue.
    Gate gate;
    HashPool& pool = service->context().passwords;
    // One blocking job per thread. They are submitted before the registration is sent, so its hash
    // finds no free thread.
    for (int i = 0; i < pool.threadCount(); ++i) ASSERT_TRUE(pool.submit([&] { gate.wait(); }));

    asio::io_context io;
    auto connect = [&] {
        beast::tcp_stream stream(io);
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
        return stream;
    };
    auto registering = connect();
    http::request<http::string_body> reg{http::verb::post, "/api/user/register", 11};
    reg.set(http::field::host, "x");
    reg.set(http::field::content_type, "application/json");
    reg.body() = registration("lea", "lea@exemple.ch").dump();
    // Derives Content-Length from the body, so it has to follow the assignment of the body.
    reg.prepare_payload();
    // Only sends; the answer is read after the gate opens, since reading here would block for
    // good.
    http::write(registering, reg);

    // Meanwhile the one network thread answers another client.
    auto other = connect();
    http::request<http::string_body> scores{http::verb::get, "/api/scores/-1", 11};
    scores.set(http::field::host, "x");
    http::write(other, scores);
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    // Returns only if the network thread is free: were it held by the waiting hash, this read
    // would hang.
    http::read(other, buffer, answer);
    EXPECT_EQ(answer.result_int(), 200);

    gate.release();
    beast::flat_buffer regBuffer;
    http::response<http::string_body> registered;
    http::read(registering, regBuffer, registered);
    EXPECT_EQ(Json::parse(registered.body())["error"], "OK");
    server.stop();
}

}  // namespace qz::server::test
