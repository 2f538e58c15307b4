// The back-end client and the photo downloads for real: libcurl against a small HTTP server on
// 127.0.0.1 started by the test, on the device's real clock, with the connectivity probe
// pointed at that server's port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "engine/headless.h"
#include "shell/app.h"
#include "shell/app_modules.h"

namespace quiz::testing {
namespace {

using engine::Json;

/// One request as the server read it.
struct SeenRequest {
    // The headers are the raw block without the request line, in the client's own spelling. The
    // body is whatever followed the blank line.
    std::string method, target, headers, body;
};

/// A loopback HTTP/1.1 server on an ephemeral port: one connection at a time, every answer
/// closes its connection, every wait bounded.
class LoopbackServer {
  public:
    using Handler = std::function<std::pair<int, std::string>(const SeenRequest&)>;

    // The handler runs on the server's thread, so what it captures has to outlive the server. If
    // the socket can't be bound or put to listen, port() stays 0 and no thread is started, which a
    // test can assert on.
    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Bound to the loopback address alone, so other machines can't connect.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which keeps parallel runs from colliding.
        // getsockname below reads back the one it chose.
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0) {
            ::close(fd_);
            // Marks the socket as already closed, so the destructor doesn't close it a second
            // time.
            fd_ = -1;
            return;
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, once fd_ and port_ have their final values, because the thread reads fd_
        // straight away.
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackServer() {
        // The order matters: raise the flag, wait for the thread, then close the socket. Joining
        // first would wait for a loop that has no reason to end, and closing first would take the
        // descriptor away while the thread still polls it.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Returns a copy made under the lock, so the caller can walk it while the server goes on
    // recording.
    std::vector<SeenRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    // No wait for input lasts longer than this before stop_ is looked at again, so destroying an
    // idle server takes about 50 ms at worst.
    static constexpr int kWaitMs = 50;
    // Bounds the reading of one request, so a client that connects and then stays silent can't
    // hold up the connections queued behind it for good.
    static constexpr int kReadDeadlineMs = 2000;

    // Connections are served one after another on this thread. Others wait in the listen queue
    // meanwhile, so handler calls never overlap.
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Zero is a timeout and a negative value an error. Both go back to the loop's test of
            // stop_.
            if (::poll(&p, 1, kWaitMs) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }

    // Reads one request (a probe sends nothing and closes), answers it and returns.
    void serve(int client) {
        std::string in;
        // headerEnd is the offset of the blank line once it has been found. wanted is the
        // announced body length and stays 0 for a request without a Content-Length, such as a GET.
        std::size_t headerEnd = std::string::npos, wanted = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadDeadlineMs);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            // The 4 is the length of the blank-line separator. With headers ending at 120 and a
            // body of 30 bytes, the request is complete at 154 bytes, however many reads that
            // took.
            if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + wanted) break;
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) return;  // closed: a connectivity probe
            in.append(buf, static_cast<std::size_t>(n));
            // Searches everything received so far, so a separator split between two reads is still
            // found. The block runs once, on the read that completes the headers.
            if (headerEnd == std::string::npos &&
                (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
                // Header names are case-insensitive, so the search is done in a lower-cased copy.
                // The original text is left alone for the record.
                std::string lower = in.substr(0, headerEnd);
                for (auto& ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                auto at = lower.find("content-length:");
                // 15 is the length of "content-length:". stoul skips the space after it and stops
                // at the end of the line.
                if (at != std::string::npos) wanted = std::stoul(lower.substr(at + 15));
            }
        }
        // Time ran out, or the server is stopping, before the headers were complete: there is
        // nothing to record or answer.
        if (headerEnd == std::string::npos) return;
        SeenRequest r;
        std::string head = in.substr(0, headerEnd);
        auto lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        // In "POST /api/user/login HTTP/1.1" the method ends at the first space, and the target is
        // what lies between the first space and the last.
        r.method = requestLine.substr(0, requestLine.find(' '));
        auto targetStart = requestLine.find(' ') + 1;
        r.target = requestLine.substr(targetStart, requestLine.rfind(' ') - targetStart);
        // A request line without any header has no line end in head, and adding 2 to npos would
        // wrap round to a wrong offset.
        r.headers = lineEnd == std::string::npos ? "" : head.substr(lineEnd + 2);
        r.body = in.substr(headerEnd + 4);
        {
            // Recorded before the answer goes out: once a client has its answer, its request is
            // already in seen(). The lock is released before the handler runs.
            std::lock_guard lock(mutex_);
            seen_.push_back(r);
        }
        auto [status, body] = handler_(r);
        // The reason phrase is a mere filler. The exact Content-Length tells the client where the
        // body ends, even for an empty or binary one.
        std::string out = "HTTP/1.1 " + std::to_string(status) +
                          " X\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
        // send may take just part of the data, which is likely with a large photo, so the loop
        // goes on from the first unsent byte.
        for (std::size_t sent = 0; sent < out.size();) {
            // MSG_NOSIGNAL turns a client that has hung up into an error return. Without it,
            // SIGPIPE could end the whole test process.
            ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    // Written by the thread that destroys the server and read by the server's own thread, hence
    // atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    // Shared by both threads, so it is touched only with mutex_ held.
    std::vector<SeenRequest> seen_;
};

// Builds a game with 32 questions that all belong to one person, so a single photo has to be
// fetched. Its address is made from base, which must already contain the port, and filesize is the
// true length of what the server will send.
std::string gameDataText(const std::string& base, std::size_t photoBytes) {
    Json questions = Json::array();
    for (int i = 1; i <= 32; ++i) {
        questions.push_back({{"person", 1},
                             {"question", "Question " + std::to_string(i)},
                             {"answers", {"A", "B", "C", "D"}}});
    }
    Json persons = Json::array({{{"name", "Léa"},
                                 {"job", "Guide"},
                                 {"theme", "Montagne"},
                                 {"photo", base + "photos/lea.jpg"},
                                 {"filename", "lea.jpg"},
                                 {"filesize", photoBytes}}});
    return Json{{"error", "OK"},
                {"data", {{"gameData", {{"persons", persons}, {"questions", questions}}}}}}
        .dump();
}

TEST(BackendOverRealHttp, CallAndPhotoDownloadGoThroughLibcurlToALoopbackServer) {
    // Long enough to need many reads, and made of bytes that are not valid UTF-8, so treating the
    // photo as text or cutting it short would show in the final comparison.
    const std::string photo(70000, '\xd8');
    // Declared before the server because the handler refers to it: the port isn't known until the
    // server exists, and locals are destroyed in reverse, so the thread has ended before this
    // string goes.
    std::string base;
    LoopbackServer server([&](const SeenRequest& r) -> std::pair<int, std::string> {
        if (r.target == "/api/user/login")
            return {200, Json{{"error", "OK"},
                              {"data", {{"idUser", 42}, {"name", "Léa"}, {"nickname", "lea"}}}}
                             .dump()};
        if (r.target == "/api/scores/42")
            return {200, R"({"error":"OK","data":{"topScores":[{"idUser":42}]}})"};
        if (r.target == "/api/game/data") return {200, gameDataText(base, photo.size())};
        if (r.target == "/photos/lea.jpg") return {200, photo};
        return {404, ""};
    });
    ASSERT_GT(server.port(), 0);
    // Filled in before the app starts, so no request can reach the handler while it is still
    // empty.
    base = server.base();

    // Declared ahead of the options and the device that carry the client made with it, so it is
    // destroyed after them.
    engine::Log curlLog;
    curlLog.setSink([](engine::LogLevel, std::string_view) {});
    engine::HeadlessOptions options;
    // Real sockets answer in real time, so a simulated clock could run out the waits before any
    // byte arrived.
    options.realClock = true;
    options.http = engine::makeCurlHttp(curlLog);
    engine::HeadlessDevice device(engine::DeviceProfile::named("iphone4"), std::move(options));
    device.log().setSink([](engine::LogLevel, std::string_view) {});
    Config config;
    config.backendBase = config.rulesBase = config.audienceBase = base;
    config.probeHost = "127.0.0.1";
    // The probe opens a connection and closes it without sending anything, and the server drops it
    // without a record. The list of seen requests therefore holds real calls alone.
    config.probePort = server.port();
    auto app = std::make_unique<App>(device, config);
    app->start();

    // Runs the device until `done` holds, for at most ten seconds.
    auto runUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) device.advance(20);
        // Asked once more after the loop, so a condition met by the very last step still counts.
        return done();
    };

    // A POST: its body and Content-Type on the wire, its data in the success callback.
    int failures = 0;
    Json loginData;
    app->api->call(
        app->api->login, Json{{"email", "lea@example.ch"}, {"password", "pw"}},
        [&](const Json& d) { loginData = d; }, [&](const std::string&) { ++failures; });
    // A default Json is null, so a non-null value means that the success callback ran. Counting
    // failures as well ends the wait at once when the call goes wrong, instead of after the full
    // limit.
    ASSERT_TRUE(runUntil([&] { return !loginData.is_null() || failures > 0; }));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(loginData["idUser"], 42);

    // A GET with the escaped id.
    Json scores;
    // The id ends up in the path, as "/api/scores/42". Any other target would get the handler's
    // 404 and count as a failure.
    app->api->call(
        app->api->getScores, 42, [&](const Json& d) { scores = d; },
        [&](const std::string&) { ++failures; });
    ASSERT_TRUE(runUntil([&] { return !scores.is_null() || failures > 0; }));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(scores["topScores"][0]["idUser"], 42);

    // A game: the data, then the photo saved in the temporary folder.
    std::vector<double> progress;
    app->game->new_(std::nullopt, false, [&](double p) { progress.push_back(p); });
    // A failed download would raise an alert, so the wait ends on that too and the checks below
    // tell which of the two it was.
    ASSERT_TRUE(runUntil([&] { return !progress.empty() || device.ui().currentAlert(); }));
    // With one photo to fetch there is a single report, and it is already 1, the whole.
    EXPECT_EQ(progress, std::vector<double>{1});
    EXPECT_FALSE(device.ui().currentAlert());
    // The file is named by the person's "filename" member, not by the photo's address.
    const auto saved =
        std::filesystem::path(device.files().dir(engine::BaseDir::Temporary)) / "lea.jpg";
    std::ifstream in(saved, std::ios::binary);
    // Compares all 70000 bytes, so both the length and the content have to survive the trip.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), photo);

    const auto seen = server.seen();
    auto login = std::find_if(seen.begin(), seen.end(),
                              [](const SeenRequest& r) { return r.target == "/api/user/login"; });
    // Fatal, because the checks below go through the iterator.
    ASSERT_NE(login, seen.end());
    EXPECT_EQ(login->method, "POST");
    EXPECT_NE(login->headers.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(Json::parse(login->body), (Json{{"email", "lea@example.ch"}, {"password", "pw"}}));
    // The app goes before the variables declared after it, such as loginData and progress, which
    // its callbacks refer to. Leaving it to the end of the scope would destroy those first.
    app.reset();
}

TEST(BackendOverRealHttp, AClosedProbePortEndsTheCallAtOnceWithTheNoConnectionMessage) {
    // A port that was just free: nothing listens there any more.
    int port = 0;
    {
        // The server lives for this block only. Its destructor closes the listening socket, so a
        // later connection to the port is refused.
        LoopbackServer gone([](const SeenRequest&) { return std::pair{200, std::string()}; });
        port = gone.port();
    }
    engine::Log curlLog;
    curlLog.setSink([](engine::LogLevel, std::string_view) {});
    engine::HeadlessOptions options;
    options.realClock = true;
    options.http = engine::makeCurlHttp(curlLog);
    engine::HeadlessDevice device(engine::DeviceProfile::named("iphone4"), std::move(options));
    device.log().setSink([](engine::LogLevel, std::string_view) {});
    Config config;
    config.backendBase = config.rulesBase = config.audienceBase =
        "http://127.0.0.1:" + std::to_string(port) + "/";
    config.probeHost = "127.0.0.1";
    config.probePort = port;
    auto app = std::make_unique<App>(device, config);
    app->start();
    std::vector<std::string> messages;
    // Taken after start() and just before the call, so requests left over from the start don't
    // count as sent by it.
    const auto pending = device.http().pendingCount();
    app->api->call(app->api->passwordLost, Json{{"email", "a@b.ch"}}, {},
                   [&](const std::string& m) { messages.push_back(m); });
    // Nothing advances the device between the call and this check: the failed probe has to report
    // within call() itself, and exactly once.
    EXPECT_EQ(messages, std::vector<std::string>{Api::kNoConnection});
    EXPECT_EQ(device.http().pendingCount(), pending) << "nothing was sent";
    // Ends the app while messages, which the failure callback refers to, still exists.
    app.reset();
}

}  // namespace
}  // namespace quiz::testing
