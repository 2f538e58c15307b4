// Two quizoria-rooms processes on one real Redis (both started here): players on different
// nodes share the lobby and play a duel with every event in order; a node killed with SIGKILL
// ends only the duels of its own players.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "rooms_tickets.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = nlohmann::json;
using tcp = asio::ip::tcp;

// A child process whose first line of output is kept (the rooms node prints its address).
class Child {
  public:
    Child(std::vector<std::string> argv, bool readFirstLine) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (readFirstLine) {
            // Bounded: a node that does not start within 30 s is reported, not waited for.
            for (int i = 0; i < 300 && line_.find('\n') == std::string::npos; ++i) {
                pollfd p{fds[0], POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                char buf[256];
                ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n <= 0) break;
                line_.append(buf, static_cast<std::size_t>(n));
            }
        }
        out_ = fds[0];
    }
    ~Child() {
        kill();
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& firstLine() const { return line_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string line_;
};

// A synchronous WebSocket client whose reads give up after a few seconds.
class Player {
  public:
    /// resume: the session token to take back (with the last seq seen as its ack).
    Player(std::uint16_t port, const std::string& name, const std::string& resume = "",
           std::uint64_t ack = 0)
        : ws_(ioc_) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval tv{1, 0};
        ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ws_.handshake("127.0.0.1", "/");
        ws_.text(true);
        send({{"op", "hello"},
              {"appId", "quizoria-local"},
              {"appVersion", "5.0"},
              {"ticket", rooms_test::ticketFor(name, name)},
              {"graceMs", 30000},
              {"resume", resume},
              {"ack", ack}});
        welcome = readOp("welcome");
    }
    /// Drops the connection as a network fault would (no close frame).
    void cut() {
        beast::error_code ec;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        ws_.next_layer().close(ec);
    }
    std::uint64_t lastSeq = 0;
    void send(const Json& j) { ws_.write(asio::buffer(j.dump())); }
    // The next frame, or nullopt after a second without one.
    std::optional<Json> read() {
        beast::flat_buffer buf;
        beast::error_code ec;
        ws_.read(buf, ec);
        if (ec) {
            if (ec != beast::error::timeout && ec != asio::error::would_block &&
                ec != asio::error::try_again)
                broken_ = true;
            return std::nullopt;
        }
        Json j = Json::parse(beast::buffers_to_string(buf.data()));
        if (j.contains("seq")) {
            lastSeq = j["seq"].get<std::uint64_t>();
            send({{"op", "ack"}, {"ack", lastSeq}});
        }
        return j;
    }
    // The next frame with this op (others skipped) that passes `want`, within waitS seconds.
    Json readOp(const std::string& op, int waitS = 20,
                const std::function<bool(const Json&)>& want = {}) {
        for (int i = 0; i < waitS * 4 && !broken_; ++i) {
            while (auto j = read()) {
                if ((*j)["op"] == op && (!want || want(*j))) return *j;
            }
        }
        return Json();
    }
    Json welcome;

  private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    bool broken_ = false;
};

class RoomsCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v redis-server >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "redis-server (Debian package redis-server) is not installed";
        char tmpl[] = "/tmp/qz-rooms-cluster-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        folder_ = tmpl;
        std::string sock = (folder_ / "redis.sock").string();
        redis_ = std::make_unique<Child>(
            std::vector<std::string>{"redis-server", "--port", "0", "--unixsocket", sock, "--save",
                                     "", "--appendonly", "no", "--dir", folder_.string()},
            false);
        for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(std::filesystem::exists(sock)) << "redis-server did not start";
        ::setenv("QZ_ROOMS_SECRET",
                 "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", 1);
        for (auto& node : nodes_) {
            // Long heartbeats: the test's players only ping by reading.
            node = std::make_unique<Child>(
                std::vector<std::string>{QZ_ROOMS_BINARY, "--port", "0", "--redis", "unix:" + sock,
                                         "--heartbeat-ms", "20000", "--rate", "100000", "--burst",
                                         "100000"},
                true);
            ASSERT_NE(node->firstLine().find("as node"), std::string::npos)
                << "node did not start in the cluster: " << node->firstLine();
        }
        ports_ = {portOf(*nodes_[0]), portOf(*nodes_[1])};
    }
    void TearDown() override {
        for (auto& node : nodes_) node.reset();
        redis_.reset();
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    static std::uint16_t portOf(const Child& c) {
        const std::string& l = c.firstLine();
        auto at = l.find("127.0.0.1:");
        return static_cast<std::uint16_t>(std::stoi(l.substr(at + 10)));
    }

    // creator (on its node) makes a visible two-player room; joiner, on the other node, sees it
    // in the lobby and joins it. Returns the room's name.
    static std::string meet(Player& creator, Player& joiner) {
        joiner.send({{"op", "joinLobby"}});
        EXPECT_TRUE(joiner.readOp("lobby").is_object());
        creator.send({{"op", "createRoom"},
                      {"options", {{"maxPlayers", 2}, {"customProperties", {{"duel", true}}}}}});
        Json made = creator.readOp("joined");
        std::string room = made.value("room", "");
        EXPECT_FALSE(room.empty());
        Json seen =
            joiner.readOp("room", 20, [&](const Json& j) { return j["room"]["name"] == room; });
        EXPECT_EQ(seen["room"]["customProperties"]["duel"], true) << "the lobby saw the room";
        joiner.send({{"op", "joinRoom"}, {"room", room}});
        Json in = joiner.readOp("joined");
        EXPECT_EQ(in["room"], room);
        EXPECT_EQ(in["players"].size(), 2u);
        EXPECT_EQ(creator.readOp("playerJoined")["room"], room);
        return room;
    }

    // a and b each send n events; each gets all of the other's, in order.
    static void exchange(Player& a, Player& b, int n) {
        for (int i = 0; i < n; ++i) {
            a.send({{"op", "event"}, {"code", 1}, {"payload", {{"i", i}}}});
            b.send({{"op", "event"}, {"code", 2}, {"payload", {{"i", i}}}});
        }
        for (auto [to, code] : {std::pair<Player*, int>{&b, 1}, {&a, 2}}) {
            for (int i = 0; i < n; ++i) {
                Json e = to->readOp("event");
                ASSERT_EQ(e["code"], code) << "event " << i;
                ASSERT_EQ(e["payload"]["i"], i) << "events arrive all and in order";
            }
        }
    }

    std::filesystem::path folder_;
    std::unique_ptr<Child> redis_;
    std::unique_ptr<Child> nodes_[2];
    std::vector<std::uint16_t> ports_;
};

TEST_F(RoomsCluster, PlayersOnTwoNodesShareTheLobbyAndPlayADuelToItsEndInOrder) {
    Player ana(ports_[0], "ana"), bob(ports_[1], "bob");
    std::string room = meet(ana, bob);

    // A third player arriving on the joiner's node finds the room in its lobby snapshot.
    Player cid(ports_[1], "cid");
    cid.send({{"op", "joinLobby"}});
    Json lobby = cid.readOp("lobby");
    ASSERT_TRUE(lobby["rooms"].contains(room)) << lobby.dump();
    if (lobby["rooms"][room]["playerCount"] != 2) {  // the join's news may still be on its way
        Json full = cid.readOp("room", 20, [&](const Json& j) {
            return j["room"]["name"] == room && j["room"]["playerCount"] == 2;
        });
        EXPECT_TRUE(full.is_object()) << "the lobby hears that the room is full";
    }

    exchange(ana, bob, 300);

    // Room changes made on either side reach both players.
    bob.send({{"op", "setProperties"}, {"properties", {{"round", 3}}}});
    EXPECT_EQ(ana.readOp("roomInfo")["info"]["customProperties"]["round"], 3);
    EXPECT_EQ(bob.readOp("roomInfo")["info"]["customProperties"]["round"], 3);

    // The duel ends: the remote player leaves and is back in the lobby; the other hears it.
    bob.send({{"op", "leaveRoom"}});
    EXPECT_EQ(bob.readOp("left")["room"], room);
    EXPECT_TRUE(bob.readOp("lobby")["rooms"].is_object());
    EXPECT_EQ(ana.readOp("playerLeft")["player"]["userId"], "bob");
    ana.send({{"op", "leaveRoom"}});
    EXPECT_EQ(ana.readOp("left")["room"], room);
    // The empty room ends and leaves the other node's lobby too.
    Json gone = cid.readOp("room", 20, [&](const Json& j) {
        return j["room"]["name"] == room && j["room"]["removed"] == true;
    });
    EXPECT_TRUE(gone.is_object()) << "the room left the other node's lobby";
}

TEST_F(RoomsCluster, APlayerSeatedOnAnotherNodeComesBackWithinTheGraceAndMissesNothing) {
    Player ana(ports_[0], "ana");
    auto bob = std::make_unique<Player>(ports_[1], "bob");
    meet(ana, *bob);
    exchange(ana, *bob, 10);
    std::string token = bob->welcome["session"];
    std::uint64_t seen = bob->lastSeq;
    bob->cut();
    EXPECT_EQ(ana.readOp("playerAway")["player"]["userId"], "bob");
    for (int i = 0; i < 20; ++i) ana.send({{"op", "event"}, {"code", 7}, {"payload", {{"i", i}}}});
    bob = std::make_unique<Player>(ports_[1], "bob", token, seen);
    EXPECT_EQ(bob->welcome["resumed"], true);
    EXPECT_EQ(ana.readOp("playerBack")["player"]["userId"], "bob");
    for (int i = 0; i < 20; ++i) {
        Json e = bob->readOp("event");
        ASSERT_EQ(e["payload"]["i"], i) << "what was sent meanwhile arrives, in order, once";
    }
    exchange(ana, *bob, 10);
}

TEST_F(RoomsCluster, AKilledNodeEndsOnlyTheDuelsOfItsOwnPlayers) {
    // On node 0: ana's room (bob of node 1 in it), fay's room with gus (both on node 0).
    // On node 1: dan's room, eve of node 0 in it.
    Player ana(ports_[0], "ana"), bob(ports_[1], "bob");
    Player dan(ports_[1], "dan"), eve(ports_[0], "eve");
    Player fay(ports_[0], "fay"), gus(ports_[0], "gus");
    meet(ana, bob);
    std::string danRoom = meet(dan, eve);
    meet(fay, gus);
    exchange(ana, bob, 20);
    exchange(dan, eve, 20);

    nodes_[1]->kill();

    // Their opponents take the opponent-left path, whichever node held the room.
    EXPECT_EQ(ana.readOp("playerLeft")["player"]["userId"], "bob");
    EXPECT_EQ(eve.readOp("playerLeft")["player"]["userId"], "dan");
    eve.send({{"op", "leaveRoom"}});
    EXPECT_EQ(eve.readOp("left")["room"], danRoom);

    // The duel of two players of the living node goes on.
    exchange(fay, gus, 50);

    // The dead node's room is no longer offered.
    Player hal(ports_[0], "hal");
    hal.send({{"op", "joinLobby"}});
    Json lobby = hal.readOp("lobby");
    EXPECT_FALSE(lobby["rooms"].contains(danRoom)) << lobby.dump();
}

}  // namespace
