// The real server on 127.0.0.1 against clients that misbehave on purpose: slow or half-sent
// headers on a kept-alive link, bodies that break the protocol, photos sent to nobody, many
// connections from one address, and a process out of file descriptors.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "server/connection_limits.hpp"
#include "server/http_server.hpp"
#include "server/private_files.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

class HostileHttp : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        limits.headerTimeoutMs = 300;  // short: the slow-header cases end quickly
        limits.maxConnectionsPerAddress = 4;
    }
    void TearDown() override {
        server.reset();
        ServiceFixture::TearDown();
    }
    void startServer() {
        server = std::make_unique<HttpServer>(limits, "127.0.0.1", 0, 2);
        server->start(*service);
    }

    /// A connected stream; every operation on it is bounded far above the server's deadlines.
    beast::tcp_stream connect() {
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(10));
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        return stream;
    }

    /// Everything the server sends up to the end of one answer's header ("\r\n\r\n").
    static std::string readHead(beast::tcp_stream& stream, std::string& buffer,
                                beast::error_code& ec) {
        stream.expires_after(std::chrono::seconds(10));
        const std::size_t n =
            asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
        if (ec) return {};
        std::string head = buffer.substr(0, n);
        buffer.erase(0, n);
        return head;
    }

    static http::response<http::string_body> readResponse(beast::tcp_stream& stream,
                                                          beast::error_code& ec) {
        stream.expires_after(std::chrono::seconds(10));
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response, ec);
        return response;
    }

    /// True when the server closed the link (the next read ends, without any answer).
    static bool closedByServer(beast::tcp_stream& stream) {
        stream.expires_after(std::chrono::seconds(10));
        char byte;
        beast::error_code ec;
        stream.read_some(asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    ServerLimits limits;
    asio::io_context io;
    std::unique_ptr<HttpServer> server;
};

const std::string kScoresRequest = "GET /api/scores/-1 HTTP/1.1\r\nHost: x\r\n\r\n";

}  // namespace

TEST_F(HostileHttp, AKeptAliveLinkGivesTheNextHeaderTheSameDeadlineAsTheFirst) {
    limits.idleTimeoutMs = 30'000;  // a quiet link may stay: only a started header is timed
    startServer();
    auto stream = connect();
    asio::write(stream, asio::buffer(kScoresRequest));
    beast::error_code ec;
    auto first = readResponse(stream, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(first.result_int(), 200);
    // The next request starts and never ends: the link goes at the header deadline (0.3 s),
    // long before the idle one (30 s) or this test's own bound (10 s).
    asio::write(stream, asio::buffer(std::string("GET /api/game/data HTTP/1.1\r\nHost:")));
    EXPECT_TRUE(closedByServer(stream));
}

TEST_F(HostileHttp, AnswersExpect100ContinueBeforeTheBodyIsSent) {
    startServer();
    const std::string body = Json{{"email", "x@exemple.ch"}, {"password", "mauvais"}}.dump();
    auto stream = connect();
    asio::write(stream, asio::buffer("POST /api/user/login HTTP/1.1\r\nHost: x\r\n"
                                     "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                                     "Content-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n"));
    std::string buffer;
    beast::error_code ec;
    const std::string interim = readHead(stream, buffer, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << interim;
    asio::write(stream, asio::buffer(body));
    const std::string head = readHead(stream, buffer, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
}

TEST_F(HostileHttp, BodiesThatBreakTheProtocolGetA400) {
    startServer();
    const struct {
        const char* what;
        const char* chunks;
    } cases[] = {
        {"a chunk size past 64 bits", "FFFFFFFFFFFFFFFFFFFFFFFF\r\n"},
        {"a chunk size that is not hexadecimal", "zz\r\nab\r\n0\r\n\r\n"},
        {"a chunk not ended by CRLF", "2\r\nabcd\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = connect();
        asio::write(stream, asio::buffer(std::string("POST /api/user/login HTTP/1.1\r\nHost: x\r\n"
                                                     "Transfer-Encoding: chunked\r\n\r\n") +
                                         c.chunks));
        beast::error_code ec;
        auto response = readResponse(stream, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(response.result_int(), 400);
        EXPECT_FALSE(response.keep_alive());
    }
}

TEST_F(HostileHttp, HeadIsAnsweredAsGetWithoutTheBody) {
    startServer();
    for (const char* target : {"/api/scores/-1", "/webviews/reglement.html"}) {
        SCOPED_TRACE(target);
        auto stream = connect();
        asio::write(stream,
                    asio::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        beast::error_code ec;
        auto got = readResponse(stream, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_EQ(got.result_int(), 200);

        asio::write(stream,
                    asio::buffer("HEAD " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string buffer;
        const std::string head = readHead(stream, buffer, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(got.body().size()) + "\r\n"),
                  std::string::npos)
            << head;
        // No body follows: the next answer on the link starts right away.
        asio::write(stream, asio::buffer(kScoresRequest));
        const std::string next = readHead(stream, buffer, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(next.substr(0, 12), "HTTP/1.1 200") << next;
    }
}

TEST_F(HostileHttp, APhotoFromAnUnknownPlayerIsRefusedBeforeItsBodyIsRead) {
    startServer();
    const std::string known = registerPlayer("lea", "lea@exemple.ch");
    for (const std::string& id : {std::string(), std::string("inconnu"), std::string(300, 'a')}) {
        SCOPED_TRACE(id);
        auto stream = connect();
        // 8 MB announced, none sent: the answer must not wait for them.
        asio::write(stream, asio::buffer("POST /api/question HTTP/1.1\r\nHost: x\r\n"
                                         "idUser: " +
                                         id +
                                         "\r\nquestion: Q\r\ncorrectAnswer: A\r\n"
                                         "Content-Type: image/jpeg\r\n"
                                         "Content-Length: 8000000\r\n\r\n"));
        beast::error_code ec;
        auto response = readResponse(stream, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(Json::parse(response.body())["error"], messages::kUnknownPlayer);
        EXPECT_FALSE(response.keep_alive());
    }
    // A known player's header lets the body in (and the question's checks then apply).
    auto stream = connect();
    asio::write(stream, asio::buffer("POST /api/question HTTP/1.1\r\nHost: x\r\nidUser: " + known +
                                     "\r\nquestion: Q\r\ncorrectAnswer: A\r\n"
                                     "wrongAnswer1: B\r\nwrongAnswer2: C\r\nwrongAnswer3: D\r\n"
                                     "Content-Length: 0\r\n\r\n"));
    beast::error_code ec;
    auto response = readResponse(stream, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(Json::parse(response.body())["error"], "OK");
}

TEST_F(HostileHttp, OneAddressCannotOpenMoreThanItsShareOfConnections) {
    startServer();
    std::vector<beast::tcp_stream> open;
    for (int i = 0; i < limits.maxConnectionsPerAddress; ++i) {
        open.push_back(connect());
        asio::write(open.back(), asio::buffer(kScoresRequest));
        beast::error_code ec;
        EXPECT_EQ(readResponse(open.back(), ec).result_int(), 200) << ec.message();
    }
    auto refused = connect();
    EXPECT_TRUE(closedByServer(refused));

    // Once one of them goes, the address may connect again (the server notices the close
    // on its own time: bounded retries).
    open.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        auto again = connect();
        beast::error_code ec;
        asio::write(again, asio::buffer(kScoresRequest), ec);
        served = !ec && readResponse(again, ec).result_int() == 200 && !ec;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
}

TEST(ConnectionLimits, TrustedProxiesCountAgainstTheTotalOnlyAndTheTotalStaysBelowTheFileLimit) {
    ConnectionLimits limits(5, 2, {"10.0.0.9"});
    EXPECT_TRUE(limits.tryOpen("10.0.0.1"));
    EXPECT_TRUE(limits.tryOpen("10.0.0.1"));
    EXPECT_FALSE(limits.tryOpen("10.0.0.1"));
    EXPECT_TRUE(limits.tryOpen("10.0.0.9"));
    EXPECT_TRUE(limits.tryOpen("10.0.0.9"));
    EXPECT_TRUE(limits.tryOpen("10.0.0.9"));
    EXPECT_FALSE(limits.tryOpen("10.0.0.2"));  // the total of 5 is reached
    limits.release("10.0.0.1");
    EXPECT_TRUE(limits.tryOpen("10.0.0.2"));
    EXPECT_EQ(limits.open(), 5);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 400;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int total = ConnectionLimits::belowFileLimit(10'000);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GT(total, 0);
    EXPECT_LE(total, 300);
}

TEST_F(HostileHttp, OutOfFileDescriptorsTheListenerWaitsInsteadOfSpinningAndRecovers) {
    startServer();
    // The client's socket (and this thread's event loop) first: they need descriptors too.
    beast::tcp_stream stream(io);
    stream.socket().open(tcp::v4());
    stream.expires_after(std::chrono::seconds(10));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Lower the limit just above what is open now and take every descriptor left: the
    // server's accept then fails with EMFILE.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 32);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    struct Restore {
        std::vector<int>& fds;
        rlimit limit;
        ~Restore() {
            for (int fd : fds) ::close(fd);
            fds.clear();
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    } restore{filler, saved};
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        filler.push_back(fd);
    }
    ASSERT_FALSE(filler.empty());
    // The kernel completes the handshake; the server cannot take the connection.
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    auto seconds = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double cpu = seconds(after) - seconds(before);

    for (int fd : filler) ::close(fd);
    filler.clear();
    setrlimit(RLIMIT_NOFILE, &saved);
    // A spinning accept loop burns a core for the whole wait; waiting between tries, almost
    // nothing.
    EXPECT_LT(cpu, 0.25 * wall) << "cpu " << cpu << " s over " << wall << " s";

    // With descriptors back, the waiting client is served.
    asio::write(stream, asio::buffer(kScoresRequest));
    beast::error_code ec;
    EXPECT_EQ(readResponse(stream, ec).result_int(), 200) << ec.message();
}

TEST_F(HostileHttp, TheDataFolderAndTheStoreAreTheOwnersOnly) {
    const auto folder = dir->path() / "private-data";
    makePrivateFolder(folder.string());
    SqliteStorage store((folder / "quizoria.sqlite").string(), 1);
    store.addAskers({});  // a write: the WAL and its index exist
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const char* name : {"quizoria.sqlite", "quizoria.sqlite-wal", "quizoria.sqlite-shm"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::stat((folder / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // An older world-readable store is tightened when opened.
    const auto old = dir->path() / "old.sqlite";
    { SqliteStorage first(old.string(), 1); }
    ::chmod(old.c_str(), 0644);
    { SqliteStorage again(old.string(), 1); }
    ASSERT_EQ(::stat(old.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace qz::server::test
