// A tiny HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests: one thread per connection,
// one request per connection, every wait bounded so a faulty client cannot hang a test.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine::testing {

/// A request as the server read it.
struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query, e.g. "/api/scores/7"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// The value of a header (name without regard to case), or "" when absent.
    std::string header(const std::string& name) const;
    /// True when the header was sent.
    bool hasHeader(const std::string& name) const;
};

/// What the server answers.
struct Reply {
    enum class Kind {
        Normal,  // status, headers and body
        Hang,    // reads the request and never answers (until the client leaves)
        Stream,  // announces streamBytes bytes and sends zeros until done or the client leaves
    } kind = Kind::Normal;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t streamBytes = 0;
};

/// The server; it listens on an ephemeral port of 127.0.0.1 from construction to destruction.
class TestHttpServer {
  public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;
    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    /// The port it listens on.
    int port() const { return port_; }
    /// "http://127.0.0.1:PORT/".
    std::string baseUrl() const;
    /// Requests read so far, in order of arrival.
    std::vector<ReceivedRequest> requests() const;
    /// Connections accepted so far (a probe counts, though it sends nothing).
    int connectionCount() const { return connections_.load(); }

  private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::vector<ReceivedRequest> requests_;
};

/// A port of 127.0.0.1 on which nothing listens (bound once, then closed).
int closedLoopbackPort();

}  // namespace engine::testing
