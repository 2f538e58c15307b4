// The route table's matching: which path a route takes, what tail it hands on, and what of a
// path may reach the log (a player's credential in a tail never does).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "server/route_table.hpp"

namespace qz::server::test {

// Checks two functions on plain path strings, with no service running: loggablePath gives the text
// that may be logged, and findRoute returns the route and sets the tail, or returns nullptr. Both
// tests walk a table of cases and name the path when one fails.
TEST(RouteTable, LogsNeverShowTheCredentialInASecretTail) {
    const struct {
        const char* path;
        const char* logged;
    } cases[] = {
        {"/api/scores/s3cr3t", "/api/scores/..."},
        {"/api/scores", "/api/scores"},
        {"/api/playAlong/data/s3cr3t", "/api/playAlong/data/..."},
        {"/api/rooms/ticket/s3cr3t", "/api/rooms/ticket/..."},
        {"/api/logout/s3cr3t", "/api/logout/..."},
        {"/api/game/data/room-7", "/api/game/data/room-7"},
        {"/api/unknown/s3cr3t", "/api/unknown/s3cr3t"},
    };
    for (const auto& c : cases) EXPECT_EQ(loggablePath(c.path), c.logged) << c.path;
}

TEST(RouteTable, TailsAreMatchedOnlyAfterASlashAndAsTheRouteAllows) {
    const struct {
        const char* path;
        const char* route;  // nullptr: no route
        // nullopt means that no slash followed the route, an empty view that one did with nothing
        // after it. Tails stay percent-encoded, so the %2F in "a%2Fb" does not split the path. On
        // the audience route the tail is the part before "/universal", and it may not be empty.
        std::optional<std::string_view> tail;
    } cases[] = {
        {"/api/scores", "/api/scores", std::nullopt},
        {"/api/scores/", "/api/scores", ""},
        {"/api/scores/a%2Fb", "/api/scores", "a%2Fb"},
        {"/api/scoresX", nullptr, std::nullopt},
        {"/api/score", "/api/score", std::nullopt},
        {"/api/score/1", nullptr, std::nullopt},
        {"/api/logout", nullptr, std::nullopt},
        {"/webviews/regles.html", "/webviews", "regles.html"},
        {"/cgi-bin/ivw/CP/apps/quizoria/ios/universal", "/cgi-bin/ivw/CP/apps/quizoria", "ios"},
        {"/cgi-bin/ivw/CP/apps/quizoria//universal", nullptr, std::nullopt},
        {"/cgi-bin/ivw/CP/apps/quizoria/ios", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a tail from an earlier case cannot satisfy this one.
        std::optional<std::string_view> tail;
        const Route* route = findRoute(c.path, &tail);
        if (!c.route) {
            EXPECT_EQ(route, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(route, nullptr) << c.path;
        EXPECT_EQ(std::string(route->path), c.route) << c.path;
        EXPECT_EQ(tail, c.tail) << c.path;
    }
}

}  // namespace qz::server::test
