// Two quizoria-rooms processes on one real Redis (both started here): players on different
// nodes share the lobby and play a duel with every event in order; a node killed with SIGKILL
// ends only the duels of its own players. Behind haproxy (started here too, when installed) a
// player whose connection drops comes back to the node that holds its session.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/un.h>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "engine/rooms_client.h"
#include "rooms_hello.h"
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
    /// target: the request's path (a balancer reads its query).
    Player(std::uint16_t port, const std::string& name, const std::string& resume = "",
           std::uint64_t ack = 0, const std::string& target = "/")
        : ws_(ioc_) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval tv{1, 0};
        ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ws_.handshake("127.0.0.1", target);
        ws_.text(true);
        send(rooms_test::helloFrame({{"ticket", rooms_test::ticketFor(name, name)},
                                     {"graceMs", 30000},
                                     {"resume", resume},
                                     {"ack", ack}}));
        welcome = readOp("welcome");
    }
    /// Drops the connection as a network fault would (no close frame).
    void cut() {
        beast::error_code ec;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        ws_.next_layer().close(ec);
    }
    std::uint64_t lastSeq = 0;
    std::vector<std::string> ops;  // of every frame read, in order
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
        ops.push_back(j.value("op", ""));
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
                                         "100000", "--route",
                                         "rooms" + std::to_string(&node - nodes_)},
                true);
            ASSERT_NE(node->firstLine().find("as node"), std::string::npos)
                << "node did not start in the cluster: " << node->firstLine();
        }
        ports_ = {portOf(*nodes_[0]), portOf(*nodes_[1])};
    }
    void TearDown() override {
        balancer_.reset();
        if (listener_ >= 0) ::close(listener_);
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

    // Starts haproxy in front of both nodes as tools/cluster.sh sets it up: round-robin, and a
    // connection asking for ?node=roomsN goes to roomsN while it is up. haproxy takes over a
    // listening socket made here on an ephemeral port (bind fd@N). Returns its port, 0 when
    // haproxy is not installed.
    std::uint16_t startBalancer() {
        if (std::system("command -v haproxy >/dev/null 2>&1") != 0) return 0;
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec: haproxy inherits it
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 0;
        std::string cfg = (folder_ / "haproxy.cfg").string();
        if (FILE* f = std::fopen(cfg.c_str(), "w")) {
            std::fprintf(f,
                         "global\n  stats socket %s level admin\n"
                         "defaults\n  mode http\n  timeout connect 2s\n  timeout client 60s\n"
                         "  timeout server 60s\n  timeout tunnel 1h\n  retries 3\n"
                         "  option redispatch\n"
                         "frontend rooms\n  bind fd@%d\n  default_backend rooms_nodes\n"
                         "backend rooms_nodes\n  balance roundrobin\n"
                         "  default-server inter 200ms fall 1 rise 2\n",
                         (folder_ / "haproxy.sock").c_str(), listener_);
            for (int i = 0; i < 2; ++i)
                std::fprintf(f, "  use-server rooms%d if { urlp(node) -m str rooms%d }\n", i, i);
            for (int i = 0; i < 2; ++i)
                std::fprintf(f, "  server rooms%d 127.0.0.1:%u check\n", i, ports_[i]);
            std::fclose(f);
        }
        balancer_ = std::make_unique<Child>(
            std::vector<std::string>{"haproxy", "-db", "-q", "-f", cfg}, false);
        auto sock = folder_ / "haproxy.sock";
        for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return std::filesystem::exists(sock) ? ntohs(a.sin_port) : 0;
    }
    // One command to haproxy's admin socket; its answer.
    std::string tellBalancer(const std::string& command) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        std::string path = (folder_ / "haproxy.sock").string();
        std::snprintf(u.sun_path, sizeof u.sun_path, "%s", path.c_str());
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0) {
            std::string line = command + "\n";
            if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                char buf[4096];
                for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                    answer.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        return answer;
    }

    std::filesystem::path folder_;
    std::unique_ptr<Child> balancer_;
    int listener_ = -1;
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

// A room out of the lobby (visible: false) is joined by its name from any node, and no other
// node's lobby hears of it.
TEST_F(RoomsCluster, AHiddenRoomIsJoinedByNameFromTheOtherNodeAndNoLobbySeesIt) {
    Player ana(ports_[0], "ana"), bob(ports_[1], "bob"), cid(ports_[1], "cid");
    cid.send({{"op", "joinLobby"}});
    ASSERT_TRUE(cid.readOp("lobby").is_object());
    ana.send({{"op", "createRoom"}, {"options", {{"maxPlayers", 2}, {"visible", false}}}});
    const std::string room = ana.readOp("joined").value("room", "");
    ASSERT_FALSE(room.empty());
    // Its news may still be on its way to the other node: asked again until it is there.
    Json in;
    for (int attempt = 0; attempt < 50 && !in.is_object(); ++attempt) {
        bob.send({{"op", "joinRoom"}, {"room", room}});
        for (;;) {
            auto answer = bob.read();
            if (!answer) continue;
            if ((*answer)["op"] == "joined") in = *answer;
            if ((*answer)["op"] == "joined" || (*answer)["op"] == "joinRefused") break;
        }
        if (!in.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(in.is_object()) << "the hidden room was not joined from the other node";
    EXPECT_EQ(in["room"], room);
    EXPECT_EQ(ana.readOp("playerJoined")["player"]["userId"], "bob");
    exchange(ana, bob, 20);
    // cid's lobby heard nothing of it; a room made visible after shows that news is flowing.
    Player dan(ports_[0], "dan");
    dan.send({{"op", "createRoom"}, {"options", {{"maxPlayers", 2}}}});
    const std::string shown = dan.readOp("joined").value("room", "");
    bool heardHidden = false;
    Json news = cid.readOp("room", 20, [&](const Json& j) {
        if (j["room"]["name"] == room) heardHidden = true;
        return j["room"]["name"] == shown;
    });
    EXPECT_TRUE(news.is_object());
    EXPECT_FALSE(heardHidden) << "a lobby heard of the hidden room";
}

// An invitation code typed on another node than the room's: the player joins it there, and
// no lobby ever sees the code.
TEST_F(RoomsCluster, AnInvitationCodeTypedOnTheOtherNodeJoinsItsRoomAndNoLobbySeesTheCode) {
    Player ana(ports_[0], "ana"), bob(ports_[1], "bob"), cid(ports_[1], "cid");
    cid.send({{"op", "joinLobby"}});
    ASSERT_TRUE(cid.readOp("lobby").is_object());
    ana.send({{"op", "createRoom"}, {"options", {{"maxPlayers", 2}, {"inviteCode", true}}}});
    Json made = ana.readOp("joined");
    const std::string code = made.value("code", "");
    ASSERT_EQ(code.size(), 6u);
    std::string typed;  // as a player types it: small letters, a dash in the middle
    for (char ch : code) typed += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    typed.insert(3, "-");
    Json in;
    for (int attempt = 0; attempt < 50 && !in.is_object(); ++attempt) {
        bob.send({{"op", "joinByCode"}, {"code", typed}});
        for (;;) {
            auto answer = bob.read();
            if (!answer) continue;
            if ((*answer)["op"] == "joined") in = *answer;
            if ((*answer)["op"] == "joined" || (*answer)["op"] == "joinRefused") break;
        }
        if (!in.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(in.is_object()) << "the code was not found from the other node";
    EXPECT_EQ(in["room"], made["room"]);
    EXPECT_EQ(ana.readOp("playerJoined")["player"]["userId"], "bob");
    exchange(ana, bob, 20);
    // A room shown after: every room news cid heard before it is without the code.
    Player dan(ports_[0], "dan");
    dan.send({{"op", "createRoom"}, {"options", {{"maxPlayers", 2}}}});
    const std::string shown = dan.readOp("joined").value("room", "");
    bool heardCode = false;
    Json news = cid.readOp("room", 20, [&](const Json& j) {
        if (j.dump().find(code) != std::string::npos) heardCode = true;
        return j["room"]["name"] == shown;
    });
    EXPECT_TRUE(news.is_object());
    EXPECT_FALSE(heardCode) << "a lobby saw the invitation code";
}

// Redis restarted empty loses the inbox streams and the nodes' keys: a duel across nodes can
// no longer go on with nothing missing, so both sides end it through the opponent-left path
// (none is left waiting for events that will never come). Duels within a node go on, and a
// room waiting in the lobby is offered on the other node again.
TEST_F(RoomsCluster, ARedisRestartedEmptyEndsTheDuelsAcrossNodesAsAnOpponentLeavingAndNoOther) {
    Player ana(ports_[0], "ana"), bob(ports_[1], "bob");
    Player fay(ports_[0], "fay"), gus(ports_[0], "gus");
    Player ivy(ports_[0], "ivy");
    meet(ana, bob);
    meet(fay, gus);
    exchange(ana, bob, 10);
    ivy.send({{"op", "createRoom"}, {"options", {{"maxPlayers", 2}}}});
    const std::string waiting = ivy.readOp("joined").value("room", "");

    std::string sock = (folder_ / "redis.sock").string();
    redis_->kill();
    redis_.reset();
    std::filesystem::remove(sock);
    redis_ = std::make_unique<Child>(
        std::vector<std::string>{"redis-server", "--port", "0", "--unixsocket", sock, "--save", "",
                                 "--appendonly", "no", "--dir", folder_.string()},
        false);
    for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(sock)) << "redis-server did not start again";

    EXPECT_EQ(ana.readOp("playerLeft")["player"]["userId"], "bob") << "the room's own node";
    EXPECT_EQ(bob.readOp("playerLeft")["player"]["userId"], "ana") << "the seated player's node";
    bob.send({{"op", "leaveRoom"}});
    EXPECT_TRUE(bob.readOp("left").is_object());
    exchange(fay, gus, 20);

    Player hal(ports_[1], "hal");
    hal.send({{"op", "joinLobby"}});
    Json lobby = hal.readOp("lobby");
    if (!lobby["rooms"].contains(waiting)) {
        Json back =
            hal.readOp("room", 40, [&](const Json& j) { return j["room"]["name"] == waiting; });
        EXPECT_TRUE(back.is_object()) << "the waiting room is offered again: " << lobby.dump();
    }
    hal.send({{"op", "joinRoom"}, {"room", waiting}});
    EXPECT_EQ(hal.readOp("joined")["room"], waiting) << "and joined across the nodes";
    EXPECT_EQ(ivy.readOp("playerJoined")["player"]["userId"], "hal");
}

// The app's own rooms client (engine) behind the balancer: its connection is cut three times
// mid-duel by haproxy, and each time it resumes on the node holding its session (round-robin
// alone would send at least one of those reconnections to the other node, which knows no such
// session). Nothing is missed either way.
TEST_F(RoomsCluster, AReconnectionThroughTheBalancerReachesTheNodeHoldingTheSession) {
    std::uint16_t front = startBalancer();
    if (!front) GTEST_SKIP() << "haproxy (Debian package haproxy) is not installed";
    // ana is on node 0 directly, so every session haproxy carries is bob's.
    Player ana(ports_[0], "ana");
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    auto bob = engine::makeWebSocketRoomsClient([start] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    std::vector<int> got;  // payload "i" of ana's events, as bob's app sees them
    bool ended = false;
    bob->callbacks.eventReceived = [&](int, const engine::Json& p, const engine::RoomsPlayer&) {
        got.push_back(p.value("i", -1));
    };
    bob->callbacks.disconnected = [&](const std::string&) { ended = true; };
    bool sawReconnecting = false;
    auto pump = [&](const std::function<bool()>& done) {  // bounded: 20 s
        for (int i = 0; i < 4000 && !done(); ++i) {
            bob->poll();
            sawReconnecting = sawReconnecting || bob->reconnecting();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    bob->setTicket(rooms_test::ticketFor("bob", "bob"));
    bob->setResumeWindow(30000);
    // No path in the address: the resume puts one in before its query.
    bob->connect("ws://127.0.0.1:" + std::to_string(front), "quizoria-local", "5.0", "bob", "bob");
    bob->joinLobby();
    ASSERT_TRUE(pump([&] { return bob->state() == engine::RoomsState::inLobby; }));
    ana.send({{"op", "createRoom"}, {"options", {{"maxPlayers", 2}}}});
    std::string room = ana.readOp("joined").value("room", "");
    ASSERT_TRUE(pump([&] { return bob->roomList().count(room) > 0; })) << "bob's lobby has it";
    bob->joinRoom(room);
    ASSERT_TRUE(pump([&] { return bob->state() == engine::RoomsState::inRoom; }));
    EXPECT_EQ(ana.readOp("playerJoined")["room"], room);

    int sent = 0, bobSent = 0;
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 5; ++k, ++sent)
            ana.send({{"op", "event"}, {"code", 1}, {"payload", {{"i", sent}}}});
        ASSERT_TRUE(pump([&] { return static_cast<int>(got.size()) == sent; }));
        // The drop: haproxy cuts bob's connection, wherever it went.
        sawReconnecting = false;
        for (int i = 0; i < 2; ++i)
            tellBalancer("shutdown sessions server rooms_nodes/rooms" + std::to_string(i));
        // Meanwhile both go on playing: ana's events wait on the service, bob's in his app.
        for (int k = 0; k < 5; ++k, ++sent)
            ana.send({{"op", "event"}, {"code", 1}, {"payload", {{"i", sent}}}});
        for (int k = 0; k < 3; ++k, ++bobSent) bob->raiseEvent(2, {{"i", bobSent}});
        ASSERT_TRUE(pump([&] {
            return sawReconnecting && !bob->reconnecting() && static_cast<int>(got.size()) == sent;
        })) << "round "
            << round << ": reconnected " << sawReconnecting << ", ended " << ended;
        ASSERT_FALSE(ended) << "round " << round << ": the session was resumed, not started anew";
        ASSERT_EQ(bob->state(), engine::RoomsState::inRoom);
    }
    for (int i = 0; i < sent; ++i)
        ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << "once, in order";
    for (int i = 0; i < bobSent; ++i) {
        Json e = ana.readOp("event");
        ASSERT_EQ(e["payload"]["i"], i) << "bob's events sent while away reach ana, in order";
    }
    // ana saw bob away and back each time, and never leave.
    EXPECT_EQ(std::count(ana.ops.begin(), ana.ops.end(), "playerBack"), 3);
    EXPECT_EQ(std::count(ana.ops.begin(), ana.ops.end(), "playerLeft"), 0);
}

// A hint naming a node that is gone never locks a player out: haproxy passes the connection to
// the living node, which starts a fresh session (the usual lost-session path of the app).
TEST_F(RoomsCluster, AHintNamingADeadNodeGetsAFreshSessionOnTheOther) {
    std::uint16_t front = startBalancer();
    if (!front) GTEST_SKIP() << "haproxy (Debian package haproxy) is not installed";
    auto dan = std::make_unique<Player>(front, "dan");
    std::string node = dan->welcome.value("node", "");
    ASSERT_TRUE(node == "rooms0" || node == "rooms1") << dan->welcome.dump();
    std::string token = dan->welcome["session"];
    dan->cut();
    nodes_[node == "rooms0" ? 0 : 1]->kill();
    // haproxy sees the node down after a failed check (200 ms) or retries elsewhere.
    dan = std::make_unique<Player>(front, "dan", token, 0, "/?node=" + node);
    EXPECT_EQ(dan->welcome["resumed"], false);
    EXPECT_NE(dan->welcome.value("node", ""), node);
    EXPECT_FALSE(dan->welcome.value("node", "").empty());
}

}  // namespace
