// The loopback HTTP server of the HTTP client's tests.
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace engine::testing {
namespace {

// How long a wait lasts before the stop flag is looked at again, and so roughly how long an idle
// thread can delay the destructor.
constexpr int kWaitSliceMs = 20;
// 64 MiB, the largest body that readRequest() accepts.
constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;

// Returns a socket that is bound but not yet listening; the caller has to close it. Port 0 lets
// the kernel pick a free port, so tests running side by side do not collide.
int bindLoopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    return fd;
}

// Asks the socket for the port the kernel chose and turns it from network to host byte order.
int portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Waits for the socket to be readable; false when the server stops first.
bool waitReadable(int fd, const std::atomic<bool>& stop) {
    pollfd pfd{fd, POLLIN, 0};
    while (!stop.load()) {
        const int ready = ::poll(&pfd, 1, kWaitSliceMs);
        // Also reached on a hang-up or socket error; the accept or recv that follows then reports
        // it.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

// True only when every byte was handed to the socket. One send may take just part of the data, so
// the loop moves on by what was taken.
bool sendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>& stop) {
    while (size > 0 && !stop.load()) {
        pollfd pfd{fd, POLLOUT, 0};
        // A time-out or an interrupted poll only leads back to the stop check.
        if (::poll(&pfd, 1, kWaitSliceMs) <= 0) continue;
        // Without MSG_NOSIGNAL, writing to a client that has left would raise SIGPIPE and end the
        // whole test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return size == 0;
}

// Text of blanks alone gives "", which also keeps the subtraction below away from npos.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads one request; false when the connection closed or the server stopped first.
bool readRequest(int fd, const std::atomic<bool>& stop, ReceivedRequest& request) {
    // A request may arrive in any number of pieces, so they are gathered here. Once headerEnd is
    // set, the head is not parsed again and only the body's length is awaited.
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            // Searches all the data so far, so a blank line split across two reads is still found.
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const std::string head = data.substr(0, headerEnd);
                std::size_t lineEnd = head.find("\r\n");
                const std::string requestLine = head.substr(0, lineEnd);
                const auto space1 = requestLine.find(' ');
                const auto space2 = requestLine.find(' ', space1 + 1);
                request.method = requestLine.substr(0, space1);
                request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
                while (lineEnd != std::string::npos) {
                    const std::size_t start = lineEnd + 2;
                    lineEnd = head.find("\r\n", start);
                    // On the last line lineEnd is npos; the count is then huge and substr cuts it
                    // to what is left.
                    const std::string line = head.substr(start, lineEnd - start);
                    const auto colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    request.headers.emplace_back(line.substr(0, colon),
                                                 trim(line.substr(colon + 1)));
                }
                const std::string length = request.header("Content-Length");
                // No Content-Length means no body, so the request is complete at the blank line.
                contentLength = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
                if (contentLength > kMaxRequestBytes) return false;
            }
        }
        // The 4 is the length of the blank-line mark. With headerEnd at 50 and a body of 10, 64
        // bytes are needed.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
            request.body = data.substr(headerEnd + 4, contentLength);
            return true;
        }
        // Bounds a head that never ends as well, since its length is not announced anywhere.
        if (data.size() > kMaxRequestBytes + 65536) return false;
        if (!waitReadable(fd, stop)) return false;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means that the client closed. A probe ends here, so it is never recorded as a
        // request.
        if (got <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

// The first match wins when a header was sent twice. Use hasHeader() to tell an absent header from
// an empty one.
std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return "";
}

bool ReceivedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
        return ::strcasecmp(h.first.c_str(), name.c_str()) == 0;
    });
}

// The port is known once the constructor returns, and connections can already queue from listen()
// on. The handler is called on session threads, possibly several at once, so state it shares with
// a test needs its own guard.
TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = bindLoopback();
    port_ = portOf(listenFd_);
    if (::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("listen");
    }
    // Started last, because the loop uses the socket and also members declared after the thread.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    stop_ = true;
    // Joined before the sessions are collected, so that no new session can be added afterwards.
    acceptThread_.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined without it: serve() locks the same mutex, and
        // joining while holding it could deadlock.
        sessions.swap(sessions_);
    }
    for (auto& session : sessions) session.join();
    ::close(listenFd_);
}

std::string TestHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TestHttpServer::acceptLoop() {
    while (waitReadable(listenFd_, stop_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // Guards sessions_ against the destructor. The new thread owns fd and closes it however
        // serve() returns; finished threads stay in the list until the server is destroyed.
        std::lock_guard lock(mutex_);
        sessions_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void TestHttpServer::serve(int fd) {
    ReceivedRequest request;
    if (!readRequest(fd, stop_, request)) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test that has received the reply will find its
        // request in the list.
        requests_.push_back(request);
    }
    const Reply reply = handler_(request);
    if (reply.kind == Reply::Kind::Hang) {
        char byte;
        // Bytes that still arrive are thrown away; the wait ends when the client closes or the
        // server stops.
        while (waitReadable(fd, stop_)) {
            if (::recv(fd, &byte, 1, 0) <= 0) return;  // the client gave up
        }
        return;
    }
    const std::size_t length =
        reply.kind == Reply::Kind::Stream ? reply.streamBytes : reply.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    // Each connection serves one request, so the client is told not to reuse it.
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (!sendAll(fd, head.data(), head.size(), stop_)) return;
    if (reply.kind == Reply::Kind::Normal) {
        sendAll(fd, reply.body.data(), reply.body.size(), stop_);
        return;
    }
    // One block of zeros is sent repeatedly, so a large stream needs little memory. For 100,000
    // bytes the loop sends 65,536 and then 34,464.
    const std::string chunk(64 * 1024, '\0');
    for (std::size_t sent = 0; sent < length;) {
        const std::size_t n = std::min(chunk.size(), length - sent);
        if (!sendAll(fd, chunk.data(), n, stop_)) return;
        sent += n;
    }
}

// The socket never listened, and closing it frees the port, so a connection attempt is refused as
// long as nothing else binds that port.
int closedLoopbackPort() {
    const int fd = bindLoopback();
    const int port = portOf(fd);
    ::close(fd);
    return port;
}

}  // namespace engine::testing
