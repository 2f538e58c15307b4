// The blocking TCP connection probe: getaddrinfo, then a non-blocking connect per address
// waited for with poll() until one shared deadline. The socket is closed at once.
#include "net/tcp_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

namespace engine::net {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left still waits 1 ms and 0 means only that the deadline has passed.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::ceil(left));
}

// One address: true when the connection completed before the deadline.
bool connectOne(const addrinfo& ai, Clock::time_point deadline) {
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) return false;
    bool connected = false;
    // A non-blocking connect may succeed at once. EINPROGRESS means it is under way; another error
    // rules this address out.
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        for (;;) {
            // Worked out anew each round, so a wait interrupted by a signal does not extend the
            // deadline.
            const int waitMs = remainingMs(deadline);
            if (waitMs <= 0) break;
            const int ready = ::poll(&pfd, 1, waitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                // The socket also becomes writable when the connection fails, so SO_ERROR decides.
                connected =
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            break;
        }
    }
    ::close(fd);
    return connected;
}

}  // namespace

bool tcpProbe(const std::string& host, int port, double timeoutMs) {
    // Written as a negation so that NaN is refused as well.
    if (host.empty() || port <= 0 || port > 65535 || !(timeoutMs > 0)) return false;
    // Fixed before the name lookup, whose time therefore counts, although getaddrinfo itself is
    // not cut short.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(timeoutMs));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool connected = false;
    // Tries IPv4 and IPv6 addresses in the order given until one connects. They share the
    // deadline, so a silent first address can use up all the time.
    for (const addrinfo* ai = found; ai != nullptr && !connected; ai = ai->ai_next) {
        if (remainingMs(deadline) <= 0) break;
        connected = connectOne(*ai, deadline);
    }
    ::freeaddrinfo(found);
    return connected;
}

}  // namespace engine::net
