// The connection probe on loopback ports: open, closed, and one that never completes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "engine/http.h"
#include "engine/log.h"
#include "http_test_server.h"
#include "http_test_support.h"

namespace engine {
namespace {

using testing::Reply;
using testing::TestHttpServer;

// Runs the probe of the curl client against real loopback sockets. A test server shows the success
// case, a released port and impossible targets the quick failures, and a full listener the
// time-out. The log is declared before the client because building the client needs it.
class ProbeTest : public ::testing::Test {
  protected:
    ProbeTest() {
        // Swallows the log, since most probes here are meant to fail.
        log.setSink([](LogLevel, std::string_view) {});
    }
    Log log;
    std::unique_ptr<Http> http = makeCurlHttp(log);
};

TEST_F(ProbeTest, SucceedsOnAListeningPortAndSendsNothing) {
    TestHttpServer server([](const testing::ReceivedRequest&) { return Reply{}; });
    EXPECT_TRUE(http->probe("127.0.0.1", server.port(), 1000));
    // The kernel can complete a connection before the server's thread accepts it, so the count may
    // lag behind the probe's return and has to be waited for.
    EXPECT_TRUE(testing::pollUntil(*http, [&] { return server.connectionCount() >= 1; }));
    EXPECT_TRUE(server.requests().empty()) << "the connection is closed at once";
}

TEST_F(ProbeTest, FailsOnAClosedPortAndOnImpossibleTargets) {
    const int closed = testing::closedLoopbackPort();
    EXPECT_FALSE(http->probe("127.0.0.1", closed, 1000));
    // TCP ports run from 1 to 65535, so 0 and 70000 lie just outside at either end.
    EXPECT_FALSE(http->probe("127.0.0.1", 0, 1000));
    EXPECT_FALSE(http->probe("127.0.0.1", 70000, 1000));
    EXPECT_FALSE(http->probe("", 80, 1000));
}

// A listener whose accept queue is full drops new connection attempts, so a probe to it can
// only end by its time-out.
TEST_F(ProbeTest, GivesUpWhenTheConnectionDoesNotComplete) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // The bind used port 0, so the kernel chose one; the address is read back for the fillers and
    // the probe.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Fill the queue with connections nobody accepts.
    std::vector<int> fillers;
    // Non-blocking sockets, because a blocking connect would itself hang once the queue is full.
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    EXPECT_FALSE(http->probe("127.0.0.1", ntohs(address.sin_port), 150));
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(UrlEscape, KeepsUnreservedCharactersAndWritesEveryOtherByteAsUpperCaseHex) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Escaping works on bytes, not characters: "é" is two bytes in UTF-8 and gives two escapes.
    // The last case passes its length because its text begins with a zero byte.
    const std::vector<Case> cases = {
        {"", ""},
        {"42", "42"},
        {"-1", "-1"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"a/b?c=d&e#f", "a%2Fb%3Fc%3Dd%26e%23f"},
        {"100%", "100%25"},
        {"+", "%2B"},
        {"é", "%C3%A9"},
        {"Genève", "Gen%C3%A8ve"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(urlEscape(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace engine
