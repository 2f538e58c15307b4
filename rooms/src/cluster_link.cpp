// The cluster link: lobby sharing, seats in other nodes' rooms and node liveness over Redis
// streams. One reader thread per node reads its inbox and the lobby's stream and runs the
// liveness checks; one writer thread sends everything this node says, in the order it was said.
#include "qz/rooms/cluster_link.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <hiredis/hiredis.h>

#include "cluster_redis.h"
#include "qz/rooms/json_scan.h"
#include "qz/rooms/protocol.h"
#include "qz/rooms/remote_rooms.h"
#include "qz/rooms/ticket.h"

namespace qz::rooms {

namespace {

const std::string kLobbyStream = "qz:rooms:lobby";
const std::string kLobbyRooms = "qz:rooms:lobby:rooms";
// Set by the first node to reach an empty Redis, read by every node each tick: a different
// value means Redis restarted empty (its streams and keys gone), which no node survives alone.
const std::string kEpoch = "qz:rooms:epoch";
constexpr double kTickMs = 500;
constexpr int kReadBlockMs = 100;

std::string inboxOf(const std::string& node) {
    return "qz:rooms:in:" + node;
}
std::string aliveKeyOf(const std::string& node) {
    return "qz:rooms:node:" + node;
}

std::string randomNodeId() {
    std::random_device rd;
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i) out += digits[rd() & 15];
    return out;
}

double steadyMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string text(const redisReply* r) {
    return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
               ? std::string(r->str, r->len)
               : std::string();
}

}  // namespace

class RemotePeer;

// What the peers of hosted sessions reach the link through: the Core may still hold them after
// the link is gone, and then they say nothing.
struct PeerGate {
    std::mutex m;
    ClusterLink::Impl* link = nullptr;
};

struct ClusterLink::Impl : RemoteRooms {
    Service& service;
    ClusterSettings settings;
    std::string me = randomNodeId();
    std::string appId, appVersion, secret;

    // A room of another node, as its lobby shows it.
    struct RemoteRoom {
        std::string node;
        Json room;
    };
    // A player of this node seated in another node's room ("vc" names the session opened for
    // them there).
    struct Seat {
        std::string vc, host, room;
        bool joined = false;
        bool dead = false;  // its node is gone; only a leaveRoom is still answered
        int actor = 0;
        std::map<int, Json> players;
        std::uint64_t lastSeq = 0;  // the host session's numbering: resent frames are skipped
    };
    // A session this node holds for a player of another node.
    struct Hosted {
        std::string guest;
        ConnId conn = 0;  // 0 while the player's own connection is away
        std::shared_ptr<RemotePeer> peer;
        std::string token;
        std::uint64_t lastSeq = 0;
    };

    mutable std::mutex mu;  // everything below; taken after the Core's lock, never before it
    std::map<std::string, RemoteRoom> remoteRooms;
    // The other nodes' rooms out of the lobby (visible: false), joined by name only: name -> node.
    std::map<std::string, std::string> hiddenRooms;
    // The other nodes' invitation codes: code -> (node, room).
    std::map<std::string, std::pair<std::string, std::string>> codeRooms;
    std::unordered_map<std::string, Seat> seats;  // by the local session token
    std::unordered_map<std::string, std::string> tokenOfVc;
    std::unordered_map<std::string, Hosted> hosted;  // by vc
    std::uint64_t vcCounter = 0;
    // This node's listed rooms as last published (name -> lobby message), published again when
    // Redis comes back empty.
    std::map<std::string, std::string> published;
    std::string epoch;  // the reader thread's alone

    std::mutex qmu;
    std::condition_variable qcv;
    std::vector<std::vector<std::string>> queue;  // commands for the writer
    std::vector<std::function<void()>> deferred;  // calls into the Core for the reader
    bool stopping = false;
    bool writerStop = false;
    bool synced = false;  // the lobby's snapshot was read

    std::thread writer, reader;
    std::shared_ptr<PeerGate> gate = std::make_shared<PeerGate>();

    Impl(Service& s, ClusterSettings cs) : service(s), settings(std::move(cs)) {
        gate->link = this;
        const Config& cfg = service.config();
        appId = cfg.appId;
        appVersion = cfg.appVersions.empty() ? std::string() : cfg.appVersions.front();
        secret = cfg.ticketSecret;
    }

    // ---- sending (callable under the Core's lock)

    void say(std::vector<std::string> command) {
        {
            std::lock_guard hold(qmu);
            queue.push_back(std::move(command));
        }
        qcv.notify_all();
    }
    std::vector<std::string> aliveCommand() const {
        return {"SET", aliveKeyOf(me), "1", "PX",
                std::to_string(static_cast<long long>(settings.livenessMs))};
    }
    void tell(const std::string& node, const Json& m) {
        say({"XADD", inboxOf(node), "MAXLEN", "~", "100000", "*", "m", dumpFrame(m)});
    }
    void later(std::function<void()> f) {
        std::lock_guard hold(qmu);
        deferred.push_back(std::move(f));
    }

    void writeLoop() {
        ClusterRedis redis(settings.redis);
        std::vector<std::vector<std::string>> batch;
        for (;;) {
            {
                std::unique_lock hold(qmu);
                qcv.wait(hold, [&] { return writerStop || !queue.empty() || !batch.empty(); });
                if (batch.empty()) batch.swap(queue);
                if (batch.empty() && writerStop) return;
            }
            // Every batch renews this node's key first: nobody hears from a node it would take
            // for dead.
            batch.insert(batch.begin(), aliveCommand());
            auto replies = redis.run(batch);
            batch.erase(batch.begin());
            if (!replies.empty()) {
                batch.clear();
                continue;
            }
            // Redis is away: keep the batch (in order) and try again shortly.
            {
                std::lock_guard hold(qmu);
                if (writerStop) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // ---- RemoteRooms: called by the Core under its lock

    void addLobbyRooms(Json& rooms) const override {
        std::lock_guard hold(mu);
        for (const auto& [name, r] : remoteRooms)
            if (!rooms.contains(name)) rooms[name] = r.room;
    }

    void localRoomChanged(const Json& room) override {
        std::string name = room.value("name", "");
        bool listed = room.value("visible", false) && !room.value("removed", false);
        Json m = {{"node", me}, {"room", room}};
        std::string text = dumpFrame(m);
        say({"XADD", kLobbyStream, "MAXLEN", "~", "10000", "*", "m", text});
        {
            std::lock_guard hold(mu);
            if (listed) {
                published[name] = text;
            } else {
                published.erase(name);
            }
        }
        if (listed) {
            say({"HSET", kLobbyRooms, name, text});
        } else {
            say({"HDEL", kLobbyRooms, name});
        }
    }

    std::string joinByCode(const std::string& token, const std::string& userId,
                           const std::string& displayName, double graceMs,
                           const std::string& code) override {
        std::lock_guard hold(mu);
        auto it = codeRooms.find(code);
        if (it == codeRooms.end()) return {};
        const auto [host, room] = it->second;
        seatIn(token, host, room,
               {{"user", userId}, {"name", displayName}, {"grace", graceMs}, {"code", code}});
        return room;
    }

    // A seat for a player of this node in a room of `host` (under mu): that node opens a
    // session for the player and joins it to the room (by its code when `open` has one).
    void seatIn(const std::string& token, const std::string& host, const std::string& room,
                Json open) {
        Seat seat;
        seat.vc = me + "." + std::to_string(++vcCounter);
        seat.host = host;
        seat.room = room;
        tokenOfVc[seat.vc] = token;
        open["t"] = "open";
        open["vc"] = seat.vc;
        open["from"] = me;
        open["room"] = room;
        tell(seat.host, open);
        seats[token] = std::move(seat);
    }

    bool join(const std::string& token, const std::string& userId, const std::string& displayName,
              double graceMs, const std::string& room) override {
        std::lock_guard hold(mu);
        std::string host;
        if (auto it = remoteRooms.find(room); it != remoteRooms.end()) {
            host = it->second.node;
        } else if (auto hidden = hiddenRooms.find(room); hidden != hiddenRooms.end()) {
            host = hidden->second;
        } else {
            return false;
        }
        seatIn(token, host, room, {{"user", userId}, {"name", displayName}, {"grace", graceMs}});
        return true;
    }

    void forward(const std::string& token, const Json& frame) override {
        std::lock_guard hold(mu);
        auto it = seats.find(token);
        if (it == seats.end()) return;
        Seat& seat = it->second;
        if (!seat.dead) {
            tell(seat.host, {{"t", "in"}, {"vc", seat.vc}, {"f", frame}});
            return;
        }
        // The room's node is gone: a leave is answered here; anything else has nobody to hear.
        if (frame.value("op", "") == op::leaveRoom) {
            std::string room = seat.room;
            tokenOfVc.erase(seat.vc);
            seats.erase(it);
            later([this, token, room] {
                service.callCore([&](Core& c) {
                    c.deliverRemote(token, {{"op", op::left}, {"room", room}});
                });
            });
        }
    }

    void toHost(const std::string& token, const char* what) {
        std::lock_guard hold(mu);
        auto it = seats.find(token);
        if (it != seats.end() && !it->second.dead)
            tell(it->second.host, {{"t", what}, {"vc", it->second.vc}});
    }
    void away(const std::string& token) override { toHost(token, "away"); }
    void back(const std::string& token) override { toHost(token, "back"); }

    void leave(const std::string& token) override {
        std::lock_guard hold(mu);
        auto it = seats.find(token);
        if (it == seats.end()) return;
        if (!it->second.dead) tell(it->second.host, {{"t", "bye"}, {"vc", it->second.vc}});
        tokenOfVc.erase(it->second.vc);
        seats.erase(it);
    }

    // ---- the hosted sessions' frames (from RemotePeer, under the Core's lock)

    void fromHosted(const std::string& vc, const RemotePeer* peer, std::string_view frame);
    void hostedClosed(const std::string& vc, RemotePeer* peer);

    // ---- the reader thread

    void readLoop();
    void handleInbox(const Json& m);
    void handleLobby(const Json& m);
    void openHosted(const std::string& vc, const std::string& guest, const Json& hello,
                    const Json* then);
    void byeHosted(const std::string& vc);
    void tick(ClusterRedis& redis);
    void nodeGone(ClusterRedis& redis, const std::string& node, bool cleanUp = true);
    void redisRestarted(ClusterRedis& redis);
    std::vector<Json> takeLobbyRooms(const redisReply* all);
    void runDeferred() {
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard hold(qmu);
            todo.swap(deferred);
        }
        for (auto& f : todo) f();
    }
};

// The sending side of a session this node holds for another node's player: its frames go to
// that node's inbox.
class RemotePeer : public Peer {
  public:
    RemotePeer(std::shared_ptr<PeerGate> gate, std::string vc)
        : gate_(std::move(gate)), vc_(std::move(vc)) {}
    void send(std::shared_ptr<const std::string> frame) override { sendText(*frame); }
    void sendText(std::string_view frame) override {
        std::lock_guard hold(gate_->m);
        if (gate_->link) gate_->link->fromHosted(vc_, this, frame);
    }
    void close(std::string) override {
        std::lock_guard hold(gate_->m);
        if (gate_->link) gate_->link->hostedClosed(vc_, this);
    }
    std::atomic<bool> live{true};
    std::atomic<ConnId> conn{0};

  private:
    std::shared_ptr<PeerGate> gate_;
    std::string vc_;
};

void ClusterLink::Impl::fromHosted(const std::string& vc, const RemotePeer* peer,
                                   std::string_view frame) {
    if (!peer->live) return;
    auto scanned = scanFrame(frame);
    if (!scanned) return;
    // Pongs and acks stay between this node and the session: the player's own node keeps
    // the player's numbering.
    if (scanned->op == op::pong || scanned->op == op::ack) return;
    std::lock_guard hold(mu);
    auto it = hosted.find(vc);
    if (it == hosted.end()) return;
    Hosted& h = it->second;
    if (scanned->op == op::welcome) {
        if (auto parsed = parseFrame(frame)) h.token = parsed->value("session", "");
        return;
    }
    if (std::uint64_t seq = readCounterToken(scanned->seq)) h.lastSeq = std::max(h.lastSeq, seq);
    tell(h.guest, {{"t", "out"}, {"vc", vc}, {"f", std::string(frame)}});
}

void ClusterLink::Impl::hostedClosed(const std::string& vc, RemotePeer* peer) {
    peer->live = false;
    ConnId conn = peer->conn;
    {
        std::lock_guard hold(mu);
        auto it = hosted.find(vc);
        if (it != hosted.end() && it->second.peer.get() == peer) {
            // The session itself ended here (bye, fatal, stuck): the player's node is told.
            tell(it->second.guest, {{"t", "gone"}, {"vc", vc}});
            hosted.erase(it);
        }
    }
    later([this, conn] { service.callCore([&](Core& c) { c.closed(conn); }); });
}

void ClusterLink::Impl::openHosted(const std::string& vc, const std::string& guest,
                                   const Json& hello, const Json* then) {
    auto peer = std::make_shared<RemotePeer>(gate, vc);
    ConnId id = 0;
    service.callCore([&](Core& c) { id = c.open(peer); });
    peer->conn = id;
    {
        std::lock_guard hold(mu);
        Hosted& h = hosted[vc];
        h.guest = guest;
        h.conn = id;
        h.peer = peer;
    }
    service.callCore([&](Core& c) {
        c.received(id, dumpFrame(hello));
        if (then) c.received(id, dumpFrame(*then));
    });
}

void ClusterLink::Impl::byeHosted(const std::string& vc) {
    ConnId conn = 0;
    Json resume;
    std::string guest;
    {
        std::lock_guard hold(mu);
        auto it = hosted.find(vc);
        if (it == hosted.end()) return;
        conn = it->second.conn;
        guest = it->second.guest;
        resume = {{"op", op::hello},
                  {"appId", appId},
                  {"appVersion", appVersion},
                  {"resume", it->second.token},
                  {"ack", it->second.lastSeq}};
    }
    Json bye = {{"op", op::bye}};
    if (conn == 0) {
        openHosted(vc, guest, resume, &bye);  // a session away must be taken back to say bye
        return;
    }
    service.callCore([&](Core& c) { c.received(conn, dumpFrame(bye)); });
}

void ClusterLink::Impl::handleInbox(const Json& m) {
    std::string t = m.value("t", "");
    std::string vc = m.value("vc", "");
    if (t == "open") {
        std::string user = m.value("user", ""), name = m.value("name", "");
        Json hello = {{"op", op::hello},
                      {"appId", appId},
                      {"appVersion", appVersion},
                      {"ticket", mintTicket(secret, user, name, wallClockMs() + kTicketLifetimeMs)},
                      {"graceMs", m.value("grace", 0.0)}};
        Json join = m.contains("code") ? Json{{"op", op::joinByCode}, {"code", m.value("code", "")}}
                                       : Json{{"op", op::joinRoom}, {"room", m.value("room", "")}};
        openHosted(vc, m.value("from", ""), hello, &join);
    } else if (t == "in") {
        ConnId conn = 0;
        {
            std::lock_guard hold(mu);
            auto it = hosted.find(vc);
            if (it != hosted.end()) conn = it->second.conn;
        }
        auto f = m.find("f");
        if (conn && f != m.end() && f->is_object())
            service.callCore([&](Core& c) { c.received(conn, dumpFrame(*f)); });
    } else if (t == "away") {
        ConnId conn = 0;
        {
            std::lock_guard hold(mu);
            auto it = hosted.find(vc);
            if (it == hosted.end() || it->second.conn == 0) return;
            conn = it->second.conn;
            it->second.peer->live = false;
            it->second.peer.reset();
            it->second.conn = 0;
        }
        service.callCore([&](Core& c) { c.closed(conn); });
    } else if (t == "back") {
        Json resume;
        std::string guest;
        {
            std::lock_guard hold(mu);
            auto it = hosted.find(vc);
            if (it == hosted.end() || it->second.conn != 0) return;
            guest = it->second.guest;
            resume = {{"op", op::hello},
                      {"appId", appId},
                      {"appVersion", appVersion},
                      {"resume", it->second.token},
                      {"ack", it->second.lastSeq}};
        }
        openHosted(vc, guest, resume, nullptr);
    } else if (t == "bye") {
        byeHosted(vc);
    } else if (t == "out" || t == "gone") {
        std::string token;
        Json msg;
        std::string host;
        bool over = false;
        {
            std::lock_guard hold(mu);
            auto v = tokenOfVc.find(vc);
            if (v == tokenOfVc.end()) return;
            token = v->second;
            auto s = seats.find(token);
            if (s == seats.end()) return;
            Seat& seat = s->second;
            // Its room's node was given up for dead: what it still says is no longer heard.
            if (seat.dead) return;
            host = seat.host;
            if (t == "gone") {
                msg = seat.joined ? Json{{"op", op::left}, {"room", seat.room}}
                                  : Json{{"op", op::joinRefused},
                                         {"room", seat.room},
                                         {"reason", refusal::gone},
                                         {"text", "this room no longer exists"}};
                tokenOfVc.erase(vc);
                seats.erase(s);
                over = true;
            } else {
                auto parsed = parseFrame(m.value("f", ""));
                if (!parsed) return;
                msg = std::move(*parsed);
                std::uint64_t seq = readCounter(msg, "seq");
                if (seq && seq <= seat.lastSeq) return;  // resent after the session came back
                if (seq) seat.lastSeq = seq;
                msg.erase("seq");
                msg.erase("ack");
                std::string o = msg.value("op", "");
                if (o == op::joined) {
                    seat.joined = true;
                    seat.actor = msg.value("actor", 0);
                    for (const auto& p : msg.value("players", Json::array()))
                        seat.players[p.value("actor", 0)] = p;
                } else if (o == op::playerJoined && msg.contains("player")) {
                    seat.players[msg["player"].value("actor", 0)] = msg["player"];
                } else if (o == op::playerLeft && msg.contains("player")) {
                    seat.players.erase(msg["player"].value("actor", 0));
                }
            }
        }
        bool keep = false;
        service.callCore([&](Core& c) { keep = c.deliverRemote(token, std::move(msg)); });
        if (!keep && !over) {
            std::lock_guard hold(mu);
            auto s = seats.find(token);
            if (s != seats.end() && s->second.vc == vc) {
                tokenOfVc.erase(vc);
                seats.erase(s);
            }
            tell(host, {{"t", "bye"}, {"vc", vc}});
        }
    }
}

void ClusterLink::Impl::handleLobby(const Json& m) {
    std::string node = m.value("node", "");
    if (node == me || !m.contains("room") || !m["room"].is_object()) return;
    Json room = m["room"];
    // The invitation code is for the nodes alone: no lobby sees it.
    const std::string code = room.value("code", "");
    room.erase("code");
    std::string name = room.value("name", "");
    bool listed = room.value("visible", false) && !room.value("removed", false);
    bool hidden = !room.value("visible", false) && !room.value("removed", false);
    {
        std::lock_guard hold(mu);
        if (!code.empty()) {
            if (room.value("removed", false)) {
                codeRooms.erase(code);
            } else {
                codeRooms[code] = {node, name};
            }
        }
        if (hidden) {
            hiddenRooms[name] = node;
        } else if (auto h = hiddenRooms.find(name); h != hiddenRooms.end() && h->second == node) {
            hiddenRooms.erase(h);
        }
        if (listed) {
            remoteRooms[name] = {node, room};
        } else {
            auto it = remoteRooms.find(name);
            if (it == remoteRooms.end() || it->second.node != node) return;
            remoteRooms.erase(it);
        }
    }
    service.callCore([&](Core& c) { c.remoteRoomChanged(room); });
}

void ClusterLink::Impl::nodeGone(ClusterRedis& redis, const std::string& node, bool cleanUp) {
    std::vector<Json> removed;
    std::vector<std::pair<std::string, Json>> tellSeated;
    std::vector<std::string> byes;
    {
        std::lock_guard hold(mu);
        for (auto it = remoteRooms.begin(); it != remoteRooms.end();) {
            if (it->second.node != node) {
                ++it;
                continue;
            }
            Json r = it->second.room;
            r["removed"] = true;
            removed.push_back(std::move(r));
            it = remoteRooms.erase(it);
        }
        std::erase_if(hiddenRooms, [&](const auto& h) { return h.second == node; });
        std::erase_if(codeRooms, [&](const auto& c) { return c.second.first == node; });
        for (auto it = seats.begin(); it != seats.end();) {
            Seat& seat = it->second;
            if (seat.host != node || seat.dead) {
                ++it;
                continue;
            }
            if (!seat.joined) {
                tellSeated.push_back({it->first,
                                      {{"op", op::joinRefused},
                                       {"room", seat.room},
                                       {"reason", refusal::gone},
                                       {"text", "this room no longer exists"}}});
                tokenOfVc.erase(seat.vc);
                it = seats.erase(it);
                continue;
            }
            // Everybody else was in that node's room: they left, as far as this player sees.
            for (const auto& [actor, player] : seat.players)
                if (actor != seat.actor)
                    tellSeated.push_back(
                        {it->first,
                         {{"op", op::playerLeft}, {"room", seat.room}, {"player", player}}});
            seat.players.clear();
            seat.dead = true;
            ++it;
        }
        for (const auto& [vc, h] : hosted)
            if (h.guest == node) byes.push_back(vc);
    }
    for (const auto& vc : byes) byeHosted(vc);
    service.callCore([&](Core& c) {
        for (const auto& r : removed) c.remoteRoomChanged(r);
        for (auto& [token, msg] : tellSeated) c.deliverRemote(token, msg);
    });
    if (!cleanUp) return;
    std::vector<std::vector<std::string>> cleanup = {{"DEL", inboxOf(node)}};
    for (const auto& r : removed) cleanup.push_back({"HDEL", kLobbyRooms, r.value("name", "")});
    redis.run(cleanup);
}

// The other nodes' rooms of a lobby hash read whole (HGETALL), into remoteRooms; the rooms
// found, for the Core's lobbies.
std::vector<Json> ClusterLink::Impl::takeLobbyRooms(const redisReply* all) {
    std::vector<Json> found;
    std::lock_guard hold(mu);
    for (std::size_t i = 0; all && all->type == REDIS_REPLY_ARRAY && i + 1 < all->elements;
         i += 2) {
        auto m = parseFrame(text(all->element[i + 1]));
        if (!m || m->value("node", "") == me || !m->contains("room")) continue;
        Json room = (*m)["room"];
        const std::string code = room.value("code", "");
        room.erase("code");
        if (!code.empty()) codeRooms[code] = {m->value("node", ""), room.value("name", "")};
        remoteRooms[text(all->element[i])] = {m->value("node", ""), room};
        found.push_back(std::move(room));
    }
    return found;
}

void ClusterLink::Impl::tick(ClusterRedis& redis) {
    std::set<std::string> watched;
    std::vector<std::pair<ConnId, std::uint64_t>> heartbeats;
    {
        std::lock_guard hold(mu);
        for (const auto& [name, r] : remoteRooms) watched.insert(r.node);
        for (const auto& [token, s] : seats)
            if (!s.dead) watched.insert(s.host);
        for (const auto& [vc, h] : hosted) {
            watched.insert(h.guest);
            if (h.conn) heartbeats.push_back({h.conn, h.lastSeq});
        }
    }
    watched.erase(me);
    std::vector<std::vector<std::string>> cmds = {
        aliveCommand(), {"SET", kEpoch, randomNodeId(), "NX"}, {"GET", kEpoch}};
    constexpr std::size_t kFirstNode = 3;
    std::vector<std::string> order(watched.begin(), watched.end());
    for (const auto& n : order) cmds.push_back({"EXISTS", aliveKeyOf(n)});
    auto replies = redis.run(cmds);
    // What reached the player's node is acknowledged to the session here, and the session's
    // heartbeat is kept while that node lives.
    service.callCore([&](Core& c) {
        for (auto [conn, ack] : heartbeats)
            c.received(conn, dumpFrame({{"op", op::ping}, {"ack", ack}}));
    });
    if (replies.size() != cmds.size()) return;  // Redis away: nobody is judged dead meanwhile
    const std::string now = text(replies[2].get());
    if (!now.empty() && now != epoch) {
        const bool restarted = !epoch.empty();
        epoch = now;
        if (restarted) {
            redisRestarted(redis);
            return;
        }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        const redisReply* alive = replies[i + kFirstNode].get();
        if (alive->type == REDIS_REPLY_INTEGER && alive->integer == 0) nodeGone(redis, order[i]);
    }
}

// Redis came back empty: the inbox streams lost what was on its way, and the other nodes'
// keys are gone, so no duel across nodes can go on with nothing missing. Every node finds this
// out by itself (the epoch) and ends its side of each one as for a node gone: the players hear
// playerLeft, the app's usual path, and nothing is left waiting. The duels within a node go
// on, and this node's rooms are offered in the lobby again.
void ClusterLink::Impl::redisRestarted(ClusterRedis& redis) {
    std::set<std::string> peers;
    std::vector<std::string> rooms;
    {
        std::lock_guard hold(mu);
        for (const auto& [name, r] : remoteRooms) peers.insert(r.node);
        for (const auto& [token, seat] : seats)
            if (!seat.dead) peers.insert(seat.host);
        for (const auto& [vc, h] : hosted) peers.insert(h.guest);
        for (const auto& [name, message] : published) rooms.push_back(message);
    }
    peers.erase(me);
    // (Nothing of theirs is deleted: what they publish again from now on is theirs.)
    for (const auto& node : peers) nodeGone(redis, node, false);
    // Rooms another node published again before this node found out.
    auto all = redis.one({"HGETALL", kLobbyRooms});
    std::vector<Json> found = takeLobbyRooms(all.get());
    service.callCore([&](Core& c) {
        for (const auto& room : found) c.remoteRoomChanged(room);
    });
    for (const auto& message : rooms) {
        auto m = parseFrame(message);
        if (!m) continue;
        say({"HSET", kLobbyRooms, (*m)["room"].value("name", ""), message});
        say({"XADD", kLobbyStream, "MAXLEN", "~", "10000", "*", "m", message});
    }
}

void ClusterLink::Impl::readLoop() {
    ClusterRedis redis(settings.redis);
    std::string inboxId = "0-0", lobbyId;
    auto isStopping = [&] {
        std::lock_guard hold(qmu);
        return stopping;
    };
    // The lobby's snapshot, then its changes from the stream's end as it was before the
    // snapshot (a change read twice only sets the same state again).
    while (!isStopping()) {
        auto last = redis.one({"XREVRANGE", kLobbyStream, "+", "-", "COUNT", "1"});
        auto all = last ? redis.one({"HGETALL", kLobbyRooms}) : Reply();
        if (!last || !all) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        lobbyId = last->type == REDIS_REPLY_ARRAY && last->elements > 0
                      ? text(last->element[0]->element[0])
                      : "0-0";
        std::vector<Json> found = takeLobbyRooms(all.get());
        // Players may have joined the lobby while Redis was being reached.
        service.callCore([&](Core& c) {
            for (const auto& room : found) c.remoteRoomChanged(room);
        });
        {
            std::lock_guard hold(qmu);
            synced = true;
        }
        qcv.notify_all();
        break;
    }
    double nextTick = 0;
    while (!isStopping()) {
        runDeferred();
        if (steadyMs() >= nextTick) {
            tick(redis);
            nextTick = steadyMs() + kTickMs;
        }
        auto r = redis.one({"XREAD", "COUNT", "256", "BLOCK", std::to_string(kReadBlockMs),
                            "STREAMS", inboxOf(me), kLobbyStream, inboxId, lobbyId},
                           kReadBlockMs + 2000);
        if (!r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        if (r->type != REDIS_REPLY_ARRAY) continue;
        for (std::size_t s = 0; s < r->elements; ++s) {
            const redisReply* stream = r->element[s];
            bool isInbox = text(stream->element[0]) == inboxOf(me);
            const redisReply* entries = stream->element[1];
            for (std::size_t e = 0; e < entries->elements; ++e) {
                const redisReply* entry = entries->element[e];
                (isInbox ? inboxId : lobbyId) = text(entry->element[0]);
                const redisReply* fields = entry->element[1];
                for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
                    if (text(fields->element[f]) != "m") continue;
                    auto m = parseFrame(text(fields->element[f + 1]));
                    if (!m) continue;
                    if (isInbox) {
                        handleInbox(*m);
                    } else {
                        handleLobby(*m);
                    }
                }
            }
        }
    }
}

ClusterLink::ClusterLink(Service& service, ClusterSettings settings)
    : impl_(std::make_unique<Impl>(service, std::move(settings))) {
    ClusterRedis check(impl_->settings.redis);  // throws on a bad address
    Impl& I = *impl_;
    I.writer = std::thread([&I] { I.writeLoop(); });
    I.reader = std::thread([&I] { I.readLoop(); });
    service.callCore([&](Core& c) { c.setRemoteRooms(&I); });
    // Serve with the cluster's lobby in hand when Redis answers at once; otherwise it arrives
    // in the background.
    std::unique_lock hold(I.qmu);
    I.qcv.wait_for(hold, std::chrono::seconds(3), [&] { return I.synced; });
}

ClusterLink::~ClusterLink() {
    Impl& I = *impl_;
    I.service.callCore([](Core& c) { c.setRemoteRooms(nullptr); });
    {
        std::lock_guard hold(I.qmu);
        I.stopping = true;
    }
    I.reader.join();
    {
        std::lock_guard hold(I.gate->m);
        I.gate->link = nullptr;
    }
    // Leave at once rather than when the key times out: the others end what they hold of us.
    I.say({"DEL", aliveKeyOf(I.me)});
    {
        std::lock_guard hold(I.qmu);
        I.writerStop = true;
    }
    I.qcv.notify_all();
    I.writer.join();
}

const std::string& ClusterLink::nodeId() const {
    return impl_->me;
}

}  // namespace qz::rooms
