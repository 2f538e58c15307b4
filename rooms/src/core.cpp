// The rooms logic: sessions that outlive their sockets for a grace, a lobby of visible rooms,
// rooms with properties and flags, and events relayed reliably and in order between players.
#include "qz/rooms/core.h"
#include "core_state.h"
#include "invite.h"
#include "matchmaking.h"
#include "rematch.h"
#include "reservation.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "qz/rooms/deadline_queue.h"
#include "qz/rooms/json_scan.h"
#include "qz/rooms/protocol.h"
#include "qz/rooms/relay_text.h"
#include "qz/rooms/remote_rooms.h"
#include "qz/rooms/structure_lock.h"

namespace qz::rooms {

using detail::Conn;
using detail::Room;
using detail::Session;
using detail::StripedCounter;

namespace {

// These limits count bytes, not characters, so a name in a multi-byte script reaches them with
// fewer letters.
constexpr std::size_t kMaxUserIdBytes = 128;
constexpr std::size_t kMaxDisplayNameBytes = 128;
constexpr std::size_t kMaxRoomNameBytes = 128;
constexpr std::uint64_t kAckEveryMessages = 32;
constexpr double kRateNoticeIntervalMs = 1000;

// The default clock when the configuration brings none. It is monotonic, so a change of the wall
// clock cannot make a deadline jump; its values mean something only when compared with each other.
double steadyNowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The structure lock guards which connections, sessions and rooms exist and how they point at each
// other. It is held shared for rate checks, relayed events and delayed acks, and exclusively for
// what changes that structure. Inside it, a session's own mutex guards its outbox and its sequence
// and ack counters. Sessions are owned through shared pointers and rooms by `rooms`; the lobby,
// the member lists and the match queue work with raw pointers, which must be taken out before the
// owner lets go.
struct Core::Impl {
    Config cfg;
    mutable StructureLock lock;
    std::unordered_map<ConnId, Conn> conns;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
    // Held through unique_ptr, so a Room keeps its address while the map changes; Session::room
    // and the references taken in the handlers rely on it.
    std::map<std::string, std::unique_ptr<Room>> rooms;
    std::set<Session*> lobby;
    MatchQueue<Session, Room> matchQueue;
    RematchOffers<Session, Room> rematches;
    std::unordered_map<std::string, std::string> roomByCode;  // invitation code -> room name
    // Starts at 1 because a Session::conn of 0 means that the session has no connection.
    ConnId nextConn = 1;
    std::uint64_t roomCounter = 0;
    std::mt19937_64 rng{std::random_device{}()};
    StripedCounter framesReceived, eventsRelayed, errorsSent;
    RemoteRooms* remote = nullptr;  // the other nodes of a cluster; null on a lone node
    // The timed work, by deadline: the sweep takes out only what is due (see deadline_queue.h).
    DeadlineQueue<ConnId> silenceDue;                  // heartbeat time-outs
    DeadlineQueue<std::weak_ptr<Session>> ackDue;      // delayed acks
    DeadlineQueue<std::weak_ptr<Session>> sessionEnd;  // grace ends, stuck sessions
    DeadlineQueue<std::string> roomEnd;                // empty rooms' time to live

    explicit Impl(Config c) : cfg(std::move(c)) {
        if (!cfg.nowMs) cfg.nowMs = steadyNowMs;
    }

    double now() const { return cfg.nowMs(); }

    // Two digits for each byte, high half first: 0xa7 gives "a7", so randomHex(16) is 32
    // characters long. It advances the shared generator, so it is called under the exclusive lock.
    std::string randomHex(int bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            auto b = static_cast<unsigned>(rng() & 0xff);
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }

    // Needs the structure lock, shared or exclusive. The pointer holds until the connection is
    // erased from the map, so it must not be used after detach(). Null means that the player is
    // away.
    Conn* connOf(const Session& s) {
        if (s.conn == 0) return nullptr;
        auto it = conns.find(s.conn);
        return it == conns.end() ? nullptr : &it->second;
    }

    // ---- sending

    void sendRaw(Conn& c, const Json& frame) { c.peer->sendText(dumpFrame(frame)); }

    // A numbered message: kept until the client acknowledges it, resent on resume.
    void sendSeq(Session& s, Json msg) {
        // Taking the number, storing the frame and sending it happen under one hold of s.m, so
        // callers must have released that mutex first, as fastEvent does. The message is taken by
        // value because each recipient gets its own seq and ack.
        std::lock_guard hold(s.m);
        msg["seq"] = s.nextSeq;
        msg["ack"] = s.lastRecvSeq;
        std::size_t from = s.outbox.start();
        s.outbox.buffer() += dumpFrame(msg);
        pushNumberedLocked(s, from);
    }

    // The relay's fast path: the numbered head, then a tail serialised once for every
    // recipient, written straight into the recipient's outbox.
    void sendSeqTail(Session& s, std::string_view opName, std::string_view tail) {
        std::lock_guard hold(s.m);
        std::size_t from = s.outbox.start();
        std::string& b = s.outbox.buffer();
        appendNumberedHead(b, opName, s.nextSeq, s.lastRecvSeq);
        b += tail;
        pushNumberedLocked(s, from);
    }

    // Numbers the frame appended to the outbox from `from` and sends it, under the session's
    // lock, so the session's frames reach the peer in seq order.
    void pushNumberedLocked(Session& s, std::size_t from) {
        // Each numbered frame carries the ack, so sending one settles what was owed and a delayed
        // ack finds nothing left to do.
        s.ackSentSeq = s.lastRecvSeq;
        // The number is used up even when the frame is not sent below: it stays in the outbox
        // under that number, and a resume delivers it.
        std::string_view frame = s.outbox.commit(s.nextSeq++, from);
        if (s.outbox.size() > cfg.maxOutbox) markStuckLocked(s);
        Conn* c = connOf(s);
        if (cfg.maxOutboxBytes > 0 && s.outbox.bytes() > cfg.maxOutboxBytes) {
            // A client that does not acknowledge would hold ever more memory here and in its
            // socket's queue: its connection is cut (the frames stay for a resume), and a
            // session nobody resumes is ended once it holds twice the budget.
            if (s.outbox.bytes() > 2 * cfg.maxOutboxBytes) markStuckLocked(s);
            // With a budget of 1000 bytes, the frame that brings the outbox to 1010 cuts the
            // connection, once only because overBudget is set next; a session that grows past 2000
            // is marked stuck as well.
            if (c && !s.overBudget) c->peer->cut();
            s.overBudget = true;
            return;
        }
        // Once over budget, nothing more is sent until a resume clears the flag, even if acks
        // shrink the outbox meanwhile. Otherwise the client would see a gap where the withheld
        // frames belong.
        if (c && !s.overBudget) c->peer->sendText(frame);
    }

    // A stuck session is ended by the next sweep.
    void markStuckLocked(Session& s) {
        // The flag keeps this to one queue entry per session. The deadline is the present moment,
        // and the entry is a weak pointer, so it does not keep alive a session that ends some
        // other way. The push can come from several threads at once, as relaying runs under the
        // shared lock.
        if (s.stuck) return;
        s.stuck = true;
        sessionEnd.push(now(), s.weak_from_this());
    }

    // Within a session the error is a numbered message and survives a reconnect; before hello
    // there is no outbox, so it goes out raw. The fields of `extra`, such as failedOp, are merged
    // last and would replace op, code or text of the same name.
    void sendError(Conn& c, std::string_view code, const std::string& text,
                   const Json& extra = {}) {
        errorsSent.add();
        Json e = {{"op", op::error}, {"code", code}, {"text", text}};
        if (extra.is_object()) e.update(extra);
        if (c.session) {
            sendSeq(*c.session, std::move(e));
        } else {
            sendRaw(c, e);
        }
    }

    // An error after which the service closes the connection; the client must not resume.
    void fatal(ConnId id, Conn& c, std::string_view code, const std::string& text) {
        errorsSent.add();
        sendRaw(c, {{"op", op::error}, {"code", code}, {"text", text}, {"fatal", true}});
        // From here findConn() no longer finds this connection, so frames still arriving on it are
        // ignored. The entry itself stays in the map until closed() is called for it.
        c.closing = true;
        c.peer->close(text);
        (void)id;
    }

    void trimOutbox(Session& s, std::uint64_t ack) {
        std::lock_guard hold(s.m);
        s.outbox.trim(ack);
    }

    // ---- rooms and lobby

    Json roomJson(const Room& r, bool removed) const {
        return {{"name", r.name},
                {"playerCount", r.members.size()},
                {"maxPlayers", r.maxPlayers},
                {"open", r.open},
                {"visible", r.visible},
                {"removed", removed},
                {"customProperties", r.properties}};
    }

    Json lobbySnapshot() const {
        Json list = Json::object();
        for (const auto& [name, r] : rooms)
            if (r->visible) list[name] = roomJson(*r, false);
        if (remote) remote->addLobbyRooms(list);
        return {{"op", op::lobby}, {"rooms", std::move(list)}};
    }

    // Tells the lobby (those not inside a room) about one room's change.
    void announce(Room& r, bool removed) {
        bool visibleNow = r.visible && !removed;
        const bool lobbyHears = visibleNow || r.listed;
        r.listed = visibleNow;
        Json info = roomJson(r, removed);
        if (remote) {
            // The other nodes hear of every room (one out of the lobby is joined by name, one
            // with a code by its code, from any node); their lobbies only of what they list.
            Json shared = info;
            if (!r.inviteCode.empty()) shared["code"] = r.inviteCode;
            remote->localRoomChanged(shared);
        }
        if (lobbyHears) tellLobby(info);
    }

    void tellLobby(const Json& info) {
        // Players inside a room, here or on another node, are skipped although they stay in the
        // lobby set; they get a fresh snapshot when they leave.
        for (Session* s : lobby)
            if (!s->room && s->remoteRoom.empty()) sendSeq(*s, {{"op", op::room}, {"room", info}});
    }

    // With a null `except` every member is told.
    void tellMembers(Room& r, const Json& msg, const Session* except) {
        for (Session* m : r.members)
            if (m != except) sendSeq(*m, msg);
    }

    // `name` may be the room's own string, as in leaveRoom, so it must not be read after the
    // erase. The announcement comes before it because it still describes the room. No member may
    // be left inside, or its room pointer would dangle.
    void removeRoom(const std::string& name) {
        auto it = rooms.find(name);
        if (it == rooms.end()) return;
        if (!it->second->inviteCode.empty()) roomByCode.erase(it->second->inviteCode);
        announce(*it->second, true);
        rooms.erase(it);
    }

    // A room's 0 means the service default, and if that is 0 too the room goes with its last
    // player. With a default of 5000, a room set to 0 lasts 5000 ms empty and one set to 20000
    // lasts 20000.
    double effectiveTtl(const Room& r) const {
        return r.emptyTtlMs > 0 ? r.emptyTtlMs : cfg.defaultEmptyRoomTtlMs;
    }

    // Takes a session out of its room; tells the others (but `quietFor`), and the session
    // itself when asked.
    void leaveRoom(Session& s, bool tellSelf, const Session* quietFor = nullptr) {
        Room* r = s.room;
        if (!r) return;
        // The player is out of the list before the others are told, so tellMembers cannot reach it
        // and playerCount is right in the announcement that follows.
        r->members.erase(std::remove(r->members.begin(), r->members.end(), &s), r->members.end());
        s.room = nullptr;
        Json player = playerJson(s);
        tellMembers(*r, {{"op", op::playerLeft}, {"room", r->name}, {"player", player}}, quietFor);
        if (tellSelf) {
            sendSeq(s, {{"op", op::left}, {"room", r->name}});
            // Room changes were withheld from this player while it was inside, so it gets the
            // whole list again. The list can still show the room it has just emptied; the
            // announcement or removal below corrects that.
            if (s.inLobby) sendSeq(s, lobbySnapshot());
        }
        // Reset only now, after playerJson has described the leaving player to the others.
        s.actor = 0;
        if (r->members.empty()) {
            r->emptySinceMs = now();
            if (effectiveTtl(*r) <= 0) {
                // The Room is destroyed here, so a caller must not use a reference to the
                // session's former room after leaveRoom().
                removeRoom(r->name);
                return;
            }
            // This entry is not withdrawn when somebody comes back. enter() sets emptySinceMs to
            // -1, so the sweep finds ttlOver() false and forgets it; emptying the room again
            // queues a new one.
            roomEnd.push(r->emptySinceMs + effectiveTtl(*r), r->name);
        }
        announce(*r, false);
    }

    // Takes the session out of each place that holds a raw pointer to it, then erases it from the
    // map. Needs the exclusive lock. Nothing waits for a grace here and the token cannot be
    // resumed afterwards. The caller must hold its own shared pointer if it still uses `s` on
    // return, as dispatch does.
    void endSession(Session& s) {
        auto keep = sessions[s.token];  // holds the session while it is taken apart
        matchQueue.remove(&s);
        RematchOps<Impl>::drop(*this, s);
        leaveRoom(s, false);
        if (remote && !s.remoteRoom.empty()) remote->leave(s.token);
        lobby.erase(&s);
        if (Conn* c = connOf(s)) {
            // With the session unhooked, the later detach() of this connection only erases the map
            // entry. When detach() itself called endSession, conn is already 0 and this block is
            // skipped.
            c->session.reset();
            if (!c->closing) {
                c->closing = true;
                c->peer->close("session ended");
            }
        }
        sessions.erase(s.token);
    }

    // ---- handlers

    void onHello(ConnId id, Conn& c, const Json& m) {
        auto str = [&](const char* k) {
            auto it = m.find(k);
            return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (str("appId") != cfg.appId) {
            fatal(id, c, errc::badApp, "unknown application id");
            return;
        }
        std::string version = str("appVersion");
        if (!cfg.appVersions.empty() && std::find(cfg.appVersions.begin(), cfg.appVersions.end(),
                                                  version) == cfg.appVersions.end()) {
            fatal(id, c, errc::badVersion,
                  "application version '" + version + "' is not served here");
            return;
        }
        std::string userId = str("userId");
        std::string displayName = str("displayName");
        std::string resume = str("resume");
        auto found = resume.empty() ? sessions.end() : sessions.find(resume);
        if (cfg.verifyTicket) {
            // Who the player is comes from the back-end's ticket, never from the hello; a
            // resume proves itself with the session's own token.
            if (found != sessions.end()) {
                // The name and id are copied from the session, so the tests below pass for a
                // resume without a ticket and whatever the hello claims about them is ignored.
                userId = found->second->userId;
                displayName = found->second->displayName;
            } else if (auto who = cfg.verifyTicket(str("ticket"))) {
                userId = std::move(who->userId);
                displayName = std::move(who->displayName);
            } else {
                fatal(id, c, errc::unauthorized,
                      "hello needs a valid rooms ticket from the back-end");
                return;
            }
        }
        if (userId.empty() || userId.size() > kMaxUserIdBytes ||
            displayName.size() > kMaxDisplayNameBytes) {
            fatal(id, c, errc::badRequest,
                  "hello needs a userId of 1 to 128 bytes and a displayName of at most 128");
            return;
        }
        // Without ticket checking the hello must repeat the session's user id; a token sent with
        // another id starts a new session instead.
        if (found != sessions.end() && found->second->userId == userId) {
            auto s = found->second;
            if (Conn* old = connOf(*s); old && s->conn != id) {
                // The old connection gives up the session first, so its later close cannot start a
                // grace or end the session that has moved on.
                old->session.reset();
                old->closing = true;
                old->peer->close("replaced by a newer connection");
            }
            // Read before conn is overwritten. A player who switched connections without a gap was
            // never reported away, so the others are not told that it is back.
            bool wasAway = s->conn == 0;
            s->conn = id;
            s->graceUntilMs = 0;
            s->displayName = displayName;
            c.session = s;
            // Frames the client has already seen go first, so only the rest is sent again: with 5
            // to 9 kept and an ack of 7, the loop below sends 8 and 9.
            trimOutbox(*s, readCounter(m, "ack"));
            {
                std::lock_guard hold(s->m);
                s->overBudget = false;
            }
            // The welcome precedes the kept frames and is not numbered. Its ack tells the client
            // which of its own messages arrived, so it can resend the others; that is why
            // ackSentSeq moves up on the next line.
            sendRaw(c, welcomeJson(*s, true));
            s->ackSentSeq = s->lastRecvSeq;
            s->outbox.forEach([&](std::string_view frame) { c.peer->sendText(frame); });
            if (wasAway) tellPresence(*s, op::playerBack);
            if (wasAway && remote && !s->remoteRoom.empty()) remote->back(s->token);
            return;
        }
        auto s = std::make_shared<Session>();
        s->token = randomHex(16);
        s->userId = userId;
        s->displayName = displayName;
        s->conn = id;
        s->graceMs = askedGrace(m);
        sessions[s->token] = s;
        // The map and the connection now share the session, so it outlives the connection by its
        // grace.
        c.session = s;
        sendRaw(c, welcomeJson(*s, false));
    }

    Json welcomeJson(const Session& s, bool resumed) const {
        Json w = {{"op", op::welcome},
                  {"session", s.token},
                  {"resumed", resumed},
                  {"ack", s.lastRecvSeq},
                  {"heartbeatMs", cfg.heartbeatMs},
                  {"heartbeatTimeoutMs", cfg.heartbeatTimeoutMs},
                  {"graceMs", s.graceMs},
                  {"maxMessageBytes", cfg.maxMessageBytes}};
        if (!cfg.routeName.empty()) w["node"] = cfg.routeName;  // behind a balancer only
        return w;
    }

    // The grace a hello asks for ("graceMs"), within what the service allows; the service's
    // own when not asked.
    double askedGrace(const Json& hello) const {
        auto it = hello.find("graceMs");
        if (it == hello.end() || !it->is_number()) return cfg.graceMs;
        // With graceMs 10000 and maxGraceMs 60000, a wish for 90000 gives 60000 and one for -5
        // gives 0, which ends the session as soon as its connection closes. The upper bound is
        // never below the service's own grace.
        return std::clamp(it->get<double>(), 0.0, std::max(cfg.graceMs, cfg.maxGraceMs));
    }

    // Tells the others of a session's room that its connection went away or came back, so
    // they can show that their opponent is reconnecting.
    void tellPresence(Session& s, std::string_view opName) {
        if (!s.room) return;
        tellMembers(*s.room, {{"op", opName}, {"room", s.room->name}, {"player", playerJson(s)}},
                    &s);
    }

    // Fills a Room that is not in the map yet. On false the error has been sent and some fields
    // may already be set, so the caller must drop the room. Options left out keep the values a new
    // Room starts with, apart from those where 0 stands for a service setting.
    bool readOptions(Conn& c, const Json& m, Room& r, std::string_view opName) {
        Json opts = m.value("options", Json::object());
        if (!opts.is_object()) {
            sendError(c, errc::badRequest, "options must be an object", {{"failedOp", opName}});
            return false;
        }
        auto bad = [&](const std::string& text) {
            sendError(c, errc::badRequest, text, {{"failedOp", opName}});
            return false;
        };
        Json maxPlayers = opts.value("maxPlayers", Json(0));
        // An unsigned value too large for long long turns negative in the conversion and is
        // refused here, so the narrowing to int below stays in range.
        if (!maxPlayers.is_number_integer() || maxPlayers.get<long long>() < 0 ||
            maxPlayers.get<long long>() > cfg.maxRoomPlayers)
            return bad("maxPlayers must be a whole number from 0 to " +
                       std::to_string(cfg.maxRoomPlayers));
        // 0 or no value asks for the largest room the service allows.
        r.maxPlayers = maxPlayers.get<int>() == 0 ? cfg.maxRoomPlayers : maxPlayers.get<int>();
        Json ttl = opts.value("emptyRoomTtlMs", Json(0));
        if (!ttl.is_number() || ttl.get<double>() < 0 || ttl.get<double>() > cfg.maxEmptyRoomTtlMs)
            return bad("emptyRoomTtlMs must be from 0 to " +
                       std::to_string(static_cast<long long>(cfg.maxEmptyRoomTtlMs)));
        r.emptyTtlMs = ttl.get<double>();
        for (auto [key, field] :
             {std::pair{"uniqueUserIds", &r.uniqueUserIds}, std::pair{"inviteCode", &r.invite},
              std::pair{"visible", &r.visible}, std::pair{"open", &r.open}}) {
            auto it = opts.find(key);
            if (it == opts.end()) continue;
            if (!it->is_boolean()) return bad(std::string(key) + " must be true or false");
            *field = it->get<bool>();
        }
        Json props = opts.value("customProperties", Json::object());
        if (!props.is_object()) return bad("customProperties must be an object");
        // The limit applies to the serialised text, so quotes, braces and escapes count too.
        if (dumpFrame(props).size() > cfg.maxPropertiesBytes)
            return bad("customProperties exceed " + std::to_string(cfg.maxPropertiesBytes) +
                       " bytes");
        r.properties = std::move(props);
        return true;
    }

    // Quick match: paired at once with the oldest waiter of another user who is connected and
    // in no room, or queued until one comes. The room is the first waiter's, never listed and
    // closed to everyone else; its creator is the waiter, so it plays first.
    void onQuickMatch(Conn& c, Session& s, const Json& m) {
        if (s.room) {
            sendError(c, errc::alreadyInRoom, "leave your room before asking for a match",
                      {{"failedOp", op::quickMatch}});
            return;
        }
        auto r = std::make_unique<Room>();
        // Validated before the old queue entry is removed, so a request with bad options leaves an
        // earlier wait as it was. A valid one replaces that entry and waits from the back of the
        // queue.
        if (!readOptions(c, m, *r, op::quickMatch)) return;
        matchQueue.remove(&s);
        auto partner = matchQueue.takeFirst(
            [&](const Session& o) { return o.userId != s.userId && o.conn != 0 && !o.room; });
        if (!partner) {
            matchQueue.add(&s, std::move(r));
            sendSeq(s, {{"op", op::matchWaiting}});
            return;
        }
        // The options the waiter asked with make the room; those of the second player were checked
        // but are dropped with `r`.
        pairInNewRoom(std::move(partner->room), *partner->session, s);
    }

    // Two players meet in a room of the first one's options, made for them: closed, unlisted,
    // two players, the first as its creator. A room either was in is left (each leaving
    // unheard by the other, who goes along).
    void pairInNewRoom(std::unique_ptr<Room> room, Session& first, Session& second) {
        leaveRoom(first, false, &second);
        leaveRoom(second, false, &first);
        room->open = false;
        room->visible = false;
        room->maxPlayers = 2;
        // The counter keeps names made here apart and the random part makes them hard to repeat,
        // as in "3fa91c07-12"; the loop covers a name that is already in the map.
        do {
            room->name = randomHex(4) + "-" + std::to_string(++roomCounter);
        } while (rooms.count(room->name));
        // The quoted name is serialised once here, as eventTail puts it into every relayed event.
        room->nameJson = dumpFrame(Json(room->name));
        // The reference is taken before the move: ownership goes to the map, while the Room stays
        // where it is.
        Room& made = *room;
        rooms[made.name] = std::move(room);
        enter(first, made, true);
        enter(second, made, false);
    }

    // A cancel and the pairing are one decision, taken here in the order the service sees them:
    // a session still waiting is taken out (`matchCancelled`); one already paired stays in its
    // match, and is told so (`matchKept`, after its `joined`), so both players play it.
    void onCancelQuickMatch(Session& s) {
        // A player who is neither waiting nor in a room falls through and gets matchCancelled as
        // well, so repeating a cancel does no harm.
        if (!matchQueue.remove(&s) && s.room) {
            sendSeq(s, {{"op", op::matchKept}, {"room", s.room->name}});
            return;
        }
        sendSeq(s, {{"op", op::matchCancelled}});
    }

    void onCreateRoom(Conn& c, Session& s, const Json& m) {
        // Comes before the checks, so even a create that is then refused ends a wait for a quick
        // match.
        matchQueue.remove(&s);
        if (s.room) {
            sendError(c, errc::alreadyInRoom, "leave your room before creating another",
                      {{"failedOp", op::createRoom}});
            return;
        }
        auto r = std::make_unique<Room>();
        if (!readOptions(c, m, *r, op::createRoom)) return;
        do {
            r->name = randomHex(4) + "-" + std::to_string(++roomCounter);
        } while (rooms.count(r->name));
        r->nameJson = dumpFrame(Json(r->name));
        if (r->invite) {
            do {
                r->inviteCode = makeInviteCode(rng);
            } while (roomByCode.count(r->inviteCode));
            // The code must be in the index before anyone can join by it. removeRoom() takes it
            // out again, which keeps roomByCode in step with the rooms.
            roomByCode[r->inviteCode] = r->name;
        }
        Room& room = *r;
        rooms[room.name] = std::move(r);
        enter(s, room, true);
    }

    // Seats a player in a room; callers must have made sure that it is in no other. The order
    // matters: the player joins the list before `joined` is built, so it finds itself among the
    // players, and s.room is set before the announcement, so the lobby's news skips it.
    void enter(Session& s, Room& r, bool created) {
        RematchOps<Impl>::drop(*this, s);  // gone into another game: no more offers either way
        s.room = &r;
        // Counts up and is not given out again, so a player who leaves and returns gets a new
        // actor number in this room.
        s.actor = r.nextActor++;
        r.members.push_back(&s);
        // Remembered by token rather than by pointer, so it does no harm when the partner's
        // session ends first. A third player entering does not change it.
        if (r.members.size() == 2) {
            r.members[0]->lastPartner = r.members[1]->token;
            r.members[1]->lastPartner = r.members[0]->token;
        }
        // Stops the empty room's time to live; an entry already queued for it no longer takes
        // effect.
        r.emptySinceMs = -1;
        if (!created)
            tellMembers(r, {{"op", op::playerJoined}, {"room", r.name}, {"player", playerJson(s)}},
                        &s);
        Json players = Json::array();
        for (Session* mbr : r.members) players.push_back(playerJson(*mbr));
        sendSeq(s, {{"op", op::joined},
                    {"room", r.name},
                    {"created", created},
                    {"actor", s.actor},
                    {"players", std::move(players)},
                    {"code", r.inviteCode},
                    {"info", roomJson(r, false)}});
        announce(r, false);
    }

    void refuse(Session& s, const std::string& room, std::string_view reason,
                const std::string& text) {
        sendSeq(s, {{"op", op::joinRefused}, {"room", room}, {"reason", reason}, {"text", text}});
    }

    void onJoinRoom(Conn& c, Session& s, const Json& m) {
        auto it = m.find("room");
        if (it == m.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
            it->get_ref<const std::string&>().size() > kMaxRoomNameBytes) {
            sendError(c, errc::badRequest, "joinRoom needs a room name",
                      {{"failedOp", op::joinRoom}});
            return;
        }
        const std::string& name = it->get_ref<const std::string&>();
        matchQueue.remove(&s);
        if (s.room) {
            // Asking for the room one is already in is answered with a refusal the client can
            // match to that room; asking for another is an error naming the failed operation.
            if (s.room->name == name) {
                refuse(s, name, refusal::alreadyInside, "you are already in this room");
            } else {
                sendError(c, errc::alreadyInRoom, "leave your room before joining another",
                          {{"failedOp", op::joinRoom}});
            }
            return;
        }
        if (!s.remoteRoom.empty()) {
            sendError(c, errc::alreadyInRoom, "leave your room before joining another",
                      {{"failedOp", op::joinRoom}});
            return;
        }
        auto found = rooms.find(name);
        if (found == rooms.end()) {
            if (remote && remote->join(s.token, s.userId, s.displayName, s.graceMs, name)) {
                // Set as soon as the other node is asked, so the player counts as seated there
                // before the answer comes. The answer arrives through deliverRemote(), and a
                // refusal clears this again.
                s.remoteRoom = name;
                return;
            }
            refuse(s, name, refusal::gone, "this room no longer exists");
            return;
        }
        Room& r = *found->second;
        // Knowing the name is not enough for a room with a code, even if it is visible in the
        // lobby.
        if (!r.inviteCode.empty()) {
            refuse(s, name, refusal::reserved, "this room is joined with its invitation code");
            return;
        }
        admit(s, r);
    }

    // Joining with an invitation code; an unknown code is refused as `gone`.
    void onJoinByCode(Conn& c, Session& s, const Json& m) {
        auto it = m.find("code");
        if (it == m.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 64) {
            sendError(c, errc::badRequest, "joinByCode needs a code",
                      {{"failedOp", op::joinByCode}});
            return;
        }
        matchQueue.remove(&s);
        // Rooms are indexed by the normal form, so what the player typed is brought to it before
        // the lookup.
        std::string code = normalInviteCode(it->get_ref<const std::string&>());
        auto byCode = roomByCode.find(code);
        auto found = byCode == roomByCode.end() ? rooms.end() : rooms.find(byCode->second);
        if (s.room || !s.remoteRoom.empty()) {
            sendError(c, errc::alreadyInRoom, "leave your room before joining another",
                      {{"failedOp", op::joinByCode}});
        } else if (found == rooms.end()) {
            // Returns the name of the room that another node holds under this code, or an empty
            // string when there is none.
            std::string remoteRoom =
                remote ? remote->joinByCode(s.token, s.userId, s.displayName, s.graceMs, code)
                       : std::string();
            if (!remoteRoom.empty()) {
                s.remoteRoom = remoteRoom;
                return;
            }
            // No room name is known for a code that leads nowhere, so the refusal carries an empty
            // one.
            refuse(s, "", refusal::gone, "no game has this code");
        } else {
            admit(s, *found->second);
        }
    }

    // The checks of a join once the room is found: open, not full, reservation, one user id.
    void admit(Session& s, Room& r) {
        const std::string& name = r.name;
        if (!r.open) {
            refuse(s, name, refusal::closed, "this room is closed");
        } else if (static_cast<int>(r.members.size()) >= r.maxPlayers) {
            refuse(s, name, refusal::full, "this room is full");
        } else if (!reservationAdmits(r.properties, s.displayName)) {
            refuse(s, name, refusal::reserved, "this room is reserved for another player");
        } else if (r.uniqueUserIds &&
                   std::any_of(r.members.begin(), r.members.end(),
                               [&](const Session* o) { return o->userId == s.userId; })) {
            refuse(s, name, refusal::alreadyInside, "this user is already in the room");
        } else {
            enter(s, r, false);
        }
    }

    // Returns null after telling the player, so callers simply return. `extra` travels in the
    // error, as with the code of an event that could not be sent.
    Room* requireRoom(Conn& c, Session& s, std::string_view opName, const Json& extra = {}) {
        if (s.room) return s.room;
        Json details = {{"failedOp", opName}};
        if (extra.is_object()) details.update(extra);
        sendError(c, errc::notInRoom, "you are not in a room", details);
        return nullptr;
    }

    void roomChanged(Room& r) {
        tellMembers(r, {{"op", op::roomInfo}, {"room", r.name}, {"info", roomJson(r, false)}},
                    nullptr);
        announce(r, false);
    }

    void onSetProperties(Conn& c, Session& s, const Json& m) {
        Room* r = requireRoom(c, s, op::setProperties);
        if (!r) return;
        auto it = m.find("properties");
        if (it == m.end() || !it->is_object()) {
            sendError(c, errc::badRequest, "properties must be an object",
                      {{"failedOp", op::setProperties}});
            return;
        }
        // Works on a copy, so a change that is refused leaves the room untouched. Null deletes a
        // key: {"a":1,"b":2} changed by {"a":null,"c":3} becomes {"b":2,"c":3}. Keys not mentioned
        // stay, and the size limit applies to the merged result.
        Json merged = r->properties;
        for (auto& [key, value] : it->items()) {
            if (value.is_null()) {
                merged.erase(key);
            } else {
                merged[key] = value;
            }
        }
        if (dumpFrame(merged).size() > cfg.maxPropertiesBytes) {
            sendError(
                c, errc::badRequest,
                "custom properties exceed " + std::to_string(cfg.maxPropertiesBytes) + " bytes",
                {{"failedOp", op::setProperties}});
            return;
        }
        r->properties = std::move(merged);
        roomChanged(*r);
    }

    // Shared by setOpen and setVisible; the pointer to member picks the flag. Any player in the
    // room may set it.
    void onSetFlag(Conn& c, Session& s, const Json& m, std::string_view opName, const char* key,
                   bool Room::*field) {
        Room* r = requireRoom(c, s, opName);
        if (!r) return;
        auto it = m.find(key);
        if (it == m.end() || !it->is_boolean()) {
            sendError(c, errc::badRequest, std::string(key) + " must be true or false",
                      {{"failedOp", opName}});
            return;
        }
        r->*field = it->get<bool>();
        roomChanged(*r);
    }

    void onSetTtl(Conn& c, Session& s, const Json& m) {
        Room* r = requireRoom(c, s, op::setEmptyRoomTtl);
        if (!r) return;
        auto it = m.find("emptyRoomTtlMs");
        if (it == m.end() || !it->is_number() || it->get<double>() < 0 ||
            it->get<double>() > cfg.maxEmptyRoomTtlMs) {
            sendError(c, errc::badRequest, "emptyRoomTtlMs out of range",
                      {{"failedOp", op::setEmptyRoomTtl}});
            return;
        }
        // No queued deadline needs moving: only a member gets this far, so the room is not empty,
        // and the value is read when the last player leaves. 0 goes back to the service default.
        r->emptyTtlMs = it->get<double>();
    }

    // The relayed frame's tail, shared by every recipient: room, code, payload, sender.
    static std::string_view eventTail(const Room& r, std::int64_t code, std::string_view payload,
                                      int actor) {
        thread_local std::string tail;  // keeps its capacity from one event to the next
        writeEventTail(tail, r.nameJson, code, payload, actor);
        return tail;
    }

    void relay(Room& r, Session& from, std::string_view tail) {
        std::uint64_t n = 0;
        // Players enter and leave only under the exclusive lock, so the list stands still here
        // even while other threads relay in the same room.
        for (Session* mbr : r.members) {
            if (mbr == &from) continue;
            sendSeqTail(*mbr, op::event, tail);
            ++n;
        }
        eventsRelayed.add(n);
    }

    void onEvent(Conn& c, Session& s, const Json& m) {
        auto code = m.find("code");
        // Accepts whole numbers from -2147483648 to 2147483647. Unsigned values are compared as
        // such, so a huge one cannot wrap into range; 3000000000, 1.5 and "7" all fail.
        bool codeOk = code != m.end() &&
                      (code->is_number_unsigned()
                           ? code->get<std::uint64_t>() <= INT32_MAX
                           : code->is_number_integer() && code->get<long long>() >= INT32_MIN &&
                                 code->get<long long>() <= INT32_MAX);
        // The room is checked before the code, so a player outside any room hears notInRoom even
        // for a bad code; a valid code is sent back with that error.
        Room* r = requireRoom(c, s, op::event, codeOk ? Json{{"eventCode", *code}} : Json{});
        if (!r) return;
        if (!codeOk) {
            sendError(c, errc::badRequest, "an event needs a whole-number code",
                      {{"failedOp", op::event}});
            return;
        }
        auto payload = m.find("payload");
        std::string payloadText = payload == m.end() ? std::string("null") : dumpFrame(*payload);
        relay(*r, s, eventTail(*r, code->get<std::int64_t>(), payloadText, s.actor));
    }

    // The relay's fast path, under the shared structure lock: an event from a player in a room
    // with a valid code, read from the raw frame. False leaves the frame to the full handler.
    bool fastEvent(Conn& c, const ScannedFrame& f) {
        Session* s = c.session.get();
        // Each return of false comes before the session is touched, so dispatch can take the same
        // frame from the start. A player seated on another node has no local room and leaves here
        // as well.
        if (!s || !s->room) return false;
        std::optional<std::int64_t> code = readInteger(f.code);
        if (!code || *code < INT32_MIN || *code > INT32_MAX) return false;
        std::uint64_t ack = readCounterToken(f.ack);
        std::uint64_t seq = readCounterToken(f.seq);
        bool ackNow = false;
        {
            std::lock_guard hold(s->m);
            if (ack) trimOutboxLocked(*s, ack);
            if (seq) {
                // True means handled: the frame is dropped without being relayed a second time.
                if (seq <= s->lastRecvSeq) return true;  // a resent message already handled
                noteReceivedLocked(*s, seq, ackNow);
            }
        }
        // Sent after the block has released the session's mutex, because sendAck takes it again.
        if (ackNow) sendAck(c, *s);
        relay(*s->room, *s,
              eventTail(*s->room, *code, f.payload.empty() ? std::string_view("null") : f.payload,
                        s->actor));
        return true;
    }

    void trimOutboxLocked(Session& s, std::uint64_t ack) { s.outbox.trim(ack); }

    // Records a new numbered message; acks are due after ackDelayMs or every 32 messages.
    void noteReceivedLocked(Session& s, std::uint64_t seq, bool& ackNow) {
        s.lastRecvSeq = seq;
        // The first message not yet acknowledged sets the deadline, and those after it do not push
        // it back. With ackSentSeq at 40, message 41 starts the delay and 42 leaves it alone.
        if (s.lastRecvSeq - s.ackSentSeq == 1) s.ackDueMs = now() + cfg.ackDelayMs;
        // At most one queue entry per session. If an ack goes out early and a new message starts a
        // later deadline, the old entry comes up first and ackIfDue queues it again.
        if (!s.ackTimed) {
            s.ackTimed = true;
            ackDue.push(s.ackDueMs, s.weak_from_this());
        }
        if (s.lastRecvSeq - s.ackSentSeq >= kAckEveryMessages) ackNow = true;
    }

    // Rate and size checks for every frame; false when the frame is dropped (its sender told).
    bool admit(Conn& c, std::size_t bytes) {
        framesReceived.add();
        double t = now();
        // Dropped frames count as a sign of life too. The field is atomic because a sweep may read
        // it at the same moment under the shared lock.
        c.lastRecvMs.store(t, std::memory_order_relaxed);
        // A token bucket: at 50 messages a second, 100 ms bring 5 tokens, up to rateBurst. This
        // read and write has no lock of its own under the shared hold, so frames of one connection
        // must be handed in one after another.
        c.tokens = std::min(cfg.rateBurst,
                            c.tokens + (t - c.refillAtMs) * cfg.rateMessagesPerSecond / 1000.0);
        c.refillAtMs = t;
        if (c.tokens < 1) {
            // At most one notice per interval, so a flood of messages does not bring a flood of
            // errors, each of which would also sit in the outbox.
            if (t - c.lastRateNoticeMs >= kRateNoticeIntervalMs) {
                c.lastRateNoticeMs = t;
                sendError(c, errc::rateLimited,
                          "too many messages: at most " +
                              std::to_string(static_cast<int>(cfg.rateMessagesPerSecond)) +
                              " per second; messages were dropped");
            }
            return false;
        }
        // Paid before the size check, so oversized messages use up the rate as well.
        c.tokens -= 1;
        if (bytes > cfg.maxMessageBytes) {
            sendError(c, errc::tooLarge,
                      "message of " + std::to_string(bytes) + " bytes exceeds the limit of " +
                          std::to_string(cfg.maxMessageBytes));
            return false;
        }
        return true;
    }

    // Everything but the rate and size checks, under the exclusive structure lock.
    void dispatch(ConnId id, Conn& c, const std::optional<Json>& parsed) {
        if (!parsed) {
            sendError(c, errc::malformed, "the message is not a JSON object");
            return;
        }
        const Json& m = *parsed;
        auto opIt = m.find("op");
        if (opIt == m.end() || !opIt->is_string()) {
            sendError(c, errc::badRequest, "the message has no op");
            return;
        }
        const std::string& name = opIt->get_ref<const std::string&>();
        if (!c.session) {
            if (name == op::hello) {
                onHello(id, c, m);
            } else {
                fatal(id, c, errc::helloFirst, "say hello first");
            }
            return;
        }
        auto session = c.session;  // the handlers below may end the session
        Session& s = *session;
        // 0 stands for no ack. It is read from every message, so ordinary traffic empties the
        // outbox without separate acks.
        if (std::uint64_t ack = readCounter(m, "ack")) trimOutbox(s, ack);
        if (name == op::ack || name == op::ping) {
            if (name == op::ping) {
                // The counter is read, sent and noted under one hold, so the pong is a full
                // acknowledgement and replaces a delayed one.
                std::lock_guard hold(s.m);
                sendRaw(c, {{"op", op::pong}, {"ack", s.lastRecvSeq}});
                s.ackSentSeq = s.lastRecvSeq;
            }
            return;
        }
        if (name == op::hello) {
            sendError(c, errc::badRequest, "hello was already said");
            return;
        }
        if (name == op::bye) {
            // Leaving on purpose ends the session at once, without the grace that a lost
            // connection gets.
            endSession(s);
            return;
        }
        // A message without a number skips the duplicate check. Acks, pings, hello and bye were
        // dealt with above and take no part in the numbering.
        if (std::uint64_t seq = readCounter(m, "seq")) {
            bool ackNow = false;
            {
                std::lock_guard hold(s.m);
                if (seq <= s.lastRecvSeq) return;  // a resent message already handled
                noteReceivedLocked(s, seq, ackNow);
            }
            if (ackNow) sendAck(c, s);
        }
        // Comes after the numbering, so a resent message is dropped here and does not reach the
        // other node twice.
        if (!s.remoteRoom.empty() && forwardRemote(c, s, name, m)) return;
        if (name == op::event) {
            onEvent(c, s, m);
        } else if (name == op::joinLobby) {
            bool wasIn = s.inLobby;
            s.inLobby = true;
            lobby.insert(&s);
            // The snapshot goes out on first joining only; a player inside a room gets it on
            // leaving instead.
            if (!s.room && !wasIn) sendSeq(s, lobbySnapshot());
        } else if (name == op::leaveLobby) {
            s.inLobby = false;
            lobby.erase(&s);
        } else if (name == op::createRoom) {
            onCreateRoom(c, s, m);
        } else if (name == op::quickMatch) {
            onQuickMatch(c, s, m);
        } else if (name == op::cancelQuickMatch) {
            onCancelQuickMatch(s);
        } else if (name == op::joinRoom) {
            onJoinRoom(c, s, m);
        } else if (name == op::joinByCode) {
            onJoinByCode(c, s, m);
        } else if (name == op::rematch) {
            RematchOps<Impl>::offer(*this, c, s, m);
        } else if (name == op::answerRematch) {
            RematchOps<Impl>::answer(*this, c, s, m);
        } else if (name == op::cancelRematch) {
            RematchOps<Impl>::withdraw(*this, s);
        } else if (name == op::leaveRoom) {
            if (requireRoom(c, s, op::leaveRoom)) leaveRoom(s, true);
        } else if (name == op::setProperties) {
            onSetProperties(c, s, m);
        } else if (name == op::setOpen) {
            onSetFlag(c, s, m, op::setOpen, "open", &Room::open);
        } else if (name == op::setVisible) {
            onSetFlag(c, s, m, op::setVisible, "visible", &Room::visible);
        } else if (name == op::setEmptyRoomTtl) {
            onSetTtl(c, s, m);
        } else {
            sendError(c, errc::unknownOp, "unknown operation '" + name + "'", {{"failedOp", name}});
        }
    }

    // A session seated in another node's room: what concerns the room goes there, and it may
    // not enter a second room meanwhile. False leaves the frame to the local handlers.
    bool forwardRemote(Conn& c, Session& s, const std::string& name, const Json& m) {
        static constexpr std::string_view roomOps[] = {op::event,         op::leaveRoom,
                                                       op::setProperties, op::setOpen,
                                                       op::setVisible,    op::setEmptyRoomTtl};
        static constexpr std::string_view entering[] = {op::createRoom, op::joinRoom,
                                                        op::joinByCode, op::quickMatch};
        if (std::find(std::begin(roomOps), std::end(roomOps), name) != std::end(roomOps)) {
            Json frame = m;
            // These counters belong to the link between this client and this node and mean nothing
            // to the room's node.
            frame.erase("seq");
            frame.erase("ack");
            remote->forward(s.token, frame);
            return true;
        }
        if (std::find(std::begin(entering), std::end(entering), name) != std::end(entering)) {
            sendError(c, errc::alreadyInRoom, "leave your room before entering another",
                      {{"failedOp", name}});
            return true;
        }
        // Lobby operations, rematches and cancelling a quick match are still handled here, as are
        // unknown ones.
        return false;
    }

    // For callers that do not hold the session's mutex; ackIfDue already does and calls the locked
    // form.
    void sendAck(Conn& c, Session& s) {
        std::lock_guard hold(s.m);
        sendAckLocked(c, s);
    }

    void sendAckLocked(Conn& c, Session& s) {
        thread_local std::string frame;  // keeps its capacity from one ack to the next
        frame.clear();
        appendAck(frame, s.lastRecvSeq);
        c.peer->sendText(frame);
        s.ackSentSeq = s.lastRecvSeq;
    }

    // A closing connection counts as gone, so nothing more is read from it while it waits for its
    // close.
    Conn* findConn(ConnId id) {
        auto it = conns.find(id);
        return it == conns.end() || it->second.closing ? nullptr : &it->second;
    }

    void detach(ConnId id) {
        auto it = conns.find(id);
        if (it == conns.end()) return;
        auto s = it->second.session;
        conns.erase(it);
        // A session taken over by a newer connection, or already ended, needs nothing more from
        // this one.
        if (!s || s->conn != id) return;
        // Marks the player as away: frames now only gather in the outbox. A grace of 30000 that
        // starts at 100000 is due at 130000; if the player returns first, conn is set again and
        // the queued entry has no effect.
        s->conn = 0;
        if (s->graceMs <= 0) {
            endSession(*s);
        } else {
            s->graceUntilMs = now() + s->graceMs;
            sessionEnd.push(s->graceUntilMs, s);
            tellPresence(*s, op::playerAway);
            if (remote && !s->remoteRoom.empty()) remote->away(s->token);
        }
    }

    bool isSilent(const Conn& c, double t) const {
        return !c.closing &&
               t - c.lastRecvMs.load(std::memory_order_relaxed) > cfg.heartbeatTimeoutMs;
    }
    static bool isStuck(Session& s) {
        // Relaying sets this flag under the session's mutex while holding only the shared lock,
        // hence the lock for a single read.
        std::lock_guard hold(s.m);
        return s.stuck;
    }
    bool graceOver(const Session& s, double t) const { return s.conn == 0 && t >= s.graceUntilMs; }
    bool ttlOver(const Room& r, double t) const {
        // enter() sets emptySinceMs to -1, so the sign check keeps a room that has not been
        // emptied from counting as expired.
        return r.members.empty() && r.emptySinceMs >= 0 && t - r.emptySinceMs >= effectiveTtl(r);
    }

    // A delayed ack whose deadline came, under the shared lock: sent when still owed and due,
    // queued again when owed later (newer messages moved the deadline).
    void ackIfDue(Session& s, double t) {
        std::lock_guard hold(s.m);
        // Another frame has carried the ack meanwhile. Clearing ackTimed lets the next message
        // queue a new entry.
        if (s.lastRecvSeq <= s.ackSentSeq) {
            s.ackTimed = false;
            return;
        }
        if (t < s.ackDueMs) {
            ackDue.push(s.ackDueMs, s.weak_from_this());
            return;
        }
        s.ackTimed = false;
        Conn* c = connOf(s);
        // Nothing is lost when there is no connection: ackSentSeq stays behind.
        if (c && !c->closing) sendAckLocked(*c, s);  // else a resume's welcome carries it
    }

    // Runs what is due: only the deadlines that came are looked at, so idle connections and
    // sessions cost nothing here. Acks go out under the shared lock; the exclusive lock is
    // taken only when a connection, session or room must end.
    void sweep() {
        double t = now();
        std::vector<ConnId> silent;
        std::vector<std::shared_ptr<Session>> ending;
        std::vector<std::string> expired;
        {
            SharedHold hold(lock);
            for (auto& due : silenceDue.takeDue(t)) {
                // Ids are never reused, so an entry left over from a closed connection finds
                // nothing and is forgotten.
                auto it = conns.find(due.item);
                if (it == conns.end() || it->second.closing) continue;
                if (isSilent(it->second, t)) {
                    silent.push_back(due.item);
                } else {
                    // Frames only update lastRecvMs; the entry is moved when it comes up. With a
                    // timeout of 30000, a connection opened at 0 and last heard at 25000 comes up
                    // at 30000 and is queued again for 55000.
                    silenceDue.push(it->second.lastRecvMs.load(std::memory_order_relaxed) +
                                        cfg.heartbeatTimeoutMs,
                                    due.item);
                }
            }
            for (auto& due : ackDue.takeDue(t))
                if (auto s = due.item.lock()) ackIfDue(*s, t);
            for (auto& due : sessionEnd.takeDue(t))
                if (auto s = due.item.lock(); s && (graceOver(*s, t) || isStuck(*s)))
                    ending.push_back(std::move(s));
            for (auto& due : roomEnd.takeDue(t))
                if (auto it = rooms.find(due.item); it != rooms.end() && ttlOver(*it->second, t))
                    expired.push_back(std::move(due.item));
        }
        if (silent.empty() && ending.empty() && expired.empty()) return;
        // The shared hold has ended, so things may have changed before this one begins; that is
        // why each candidate is looked up and tested again below.
        std::lock_guard hold(lock);
        for (ConnId id : silent) {
            auto it = conns.find(id);
            if (it == conns.end() || !isSilent(it->second, t)) continue;
            it->second.closing = true;
            // Before detach(), which erases the connection and makes `it` invalid.
            it->second.peer->cut();
            detach(id);
        }
        for (auto& s : ending) {
            auto it = sessions.find(s->token);
            // The shared pointer in `ending` keeps the object alive even if the session has ended
            // since, so the map decides whether it still counts.
            if (it == sessions.end() || it->second != s) continue;
            bool stuck = isStuck(*s);
            if (!stuck && !graceOver(*s, t)) continue;
            if (Conn* c = connOf(*s); c && stuck)
                sendRaw(*c, {{"op", op::error},
                             {"code", errc::overloaded},
                             {"text", "too many unacknowledged messages"},
                             {"fatal", true}});
            endSession(*s);
        }
        for (auto& name : expired) {
            auto it = rooms.find(name);
            if (it != rooms.end() && ttlOver(*it->second, t)) removeRoom(name);
        }
    }
};

Core::Core(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Core::~Core() = default;

ConnId Core::open(std::shared_ptr<Peer> peer) {
    std::lock_guard hold(impl_->lock);
    ConnId id = impl_->nextConn++;
    Conn& c = impl_->conns[id];
    c.peer = std::move(peer);
    c.lastRecvMs = impl_->now();
    c.refillAtMs = c.lastRecvMs;
    c.tokens = impl_->cfg.rateBurst;
    // Runs from the opening, so a connection that never says hello is cut as well. The bucket
    // starts full, which allows a burst at once.
    impl_->silenceDue.push(c.lastRecvMs + impl_->cfg.heartbeatTimeoutMs, id);
    return id;
}

void Core::received(ConnId conn, std::string_view text) {
    Impl& I = *impl_;
    bool small = text.size() <= I.cfg.maxMessageBytes;
    // Scanning and parsing happen outside the locks, so a long frame does not hold up the others.
    // A frame over the limit is not scanned, and admit() turns it away below.
    std::optional<ScannedFrame> scanned;
    if (small) scanned = scanFrame(text);
    {
        SharedHold hold(I.lock);
        Conn* c = I.findConn(conn);
        // Run once per frame; dispatch does not charge it again.
        if (!c || !I.admit(*c, text.size())) return;
        if (scanned && !scanned->needsFullParse && scanned->op == op::event &&
            I.fastEvent(*c, *scanned))
            return;
    }
    // A frame the scanner refused is refused by the full parser too: it is malformed.
    std::optional<Json> parsed = scanned ? parseFrame(text) : std::nullopt;
    std::lock_guard hold(I.lock);
    // Looked up again, as the connection may have been closed between the two holds.
    if (Conn* c = I.findConn(conn)) I.dispatch(conn, *c, parsed);
}

// For a caller that has parsed the frame itself. `bytes` is its size as received, needed for the
// limit; an empty `frame` within that limit is answered as malformed.
void Core::received(ConnId conn, std::size_t bytes, std::optional<Json> frame) {
    Impl& I = *impl_;
    {
        SharedHold hold(I.lock);
        Conn* c = I.findConn(conn);
        if (!c || !I.admit(*c, bytes)) return;
    }
    std::lock_guard hold(I.lock);
    if (Conn* c = I.findConn(conn)) I.dispatch(conn, *c, frame);
}

std::optional<Json> Core::parseIfSmall(std::string_view text, std::size_t maxBytes) {
    if (text.size() > maxBytes) return std::nullopt;
    return parseFrame(text);
}

void Core::closed(ConnId conn) {
    std::lock_guard hold(impl_->lock);
    impl_->detach(conn);
}

void Core::sweep() {
    impl_->sweep();
}

// Cuts a user's connections but leaves the sessions their grace, so they can be resumed. The ids
// are collected first because detach() erases from the map, which would break the loop over it.
void Core::cutConnections(const std::string& userId) {
    std::lock_guard hold(impl_->lock);
    std::vector<ConnId> ids;
    for (auto& [id, c] : impl_->conns)
        if (c.session && c.session->userId == userId) ids.push_back(id);
    for (ConnId id : ids) {
        auto& c = impl_->conns[id];
        c.closing = true;
        c.peer->cut();
        impl_->detach(id);
    }
}

void Core::shutdown() {
    std::lock_guard hold(impl_->lock);
    // Moved into a local, so the connections, and the sessions they share, live until the end of
    // this function, still under the lock. Holders of raw pointers are emptied before the
    // sessions. Players get no farewell message.
    auto conns = std::move(impl_->conns);
    impl_->conns.clear();
    for (auto& [id, c] : conns) c.peer->cut();
    impl_->lobby.clear();
    impl_->rooms.clear();
    impl_->matchQueue = {};
    impl_->rematches = {};
    impl_->sessions.clear();
    impl_->silenceDue.clear();
    impl_->ackDue.clear();
    impl_->sessionEnd.clear();
    impl_->roomEnd.clear();
}

// The object is not owned and must outlive its use here. It must stay set while a session sits in
// another node's room, since forwardRemote calls it without asking.
void Core::setRemoteRooms(RemoteRooms* remote) {
    std::lock_guard hold(impl_->lock);
    impl_->remote = remote;
}

// Hands a session a message from its room on another node. True means that it is still seated
// there; false means that the session is unknown, has no such room, or has just left it through
// this message, so the other side can drop its seat.
bool Core::deliverRemote(const std::string& token, Json msg) {
    Impl& I = *impl_;
    std::lock_guard hold(I.lock);
    auto it = I.sessions.find(token);
    if (it == I.sessions.end() || it->second->remoteRoom.empty()) return false;
    Session& s = *it->second;
    auto opIt = msg.find("op");
    std::string name = opIt != msg.end() && opIt->is_string() ? opIt->get<std::string>() : "";
    bool out = name == op::left || name == op::joinRefused;
    if (out) s.remoteRoom.clear();
    // sendSeq writes this session's own seq and ack, so the message takes its place among the
    // local ones and is resent like them.
    I.sendSeq(s, std::move(msg));
    if (name == op::left && s.inLobby) I.sendSeq(s, I.lobbySnapshot());
    return !out;
}

void Core::remoteRoomChanged(const Json& room) {
    // Goes straight to the lobby and not through announce(), so the news is not sent back to the
    // other nodes.
    std::lock_guard hold(impl_->lock);
    impl_->tellLobby(room);
}

Stats Core::stats() const {
    SharedHold hold(impl_->lock);
    Stats s;
    s.framesReceived = impl_->framesReceived.sum();
    s.eventsRelayed = impl_->eventsRelayed.sum();
    s.errorsSent = impl_->errorsSent.sum();
    s.connections = impl_->conns.size();
    s.sessions = impl_->sessions.size();
    s.rooms = impl_->rooms.size();
    for (const auto& [token, session] : impl_->sessions) {
        // Outboxes may change under the shared lock, so each session's mutex is taken in turn; the
        // sum is therefore not a picture of one instant.
        std::lock_guard sessionHold(session->m);
        s.unacknowledgedBytes += session->outbox.bytes();
    }
    return s;
}

const Config& Core::config() const {
    return impl_->cfg;
}
double Core::nowMs() const {
    return impl_->now();
}

}  // namespace qz::rooms
