// The rooms client's behaviour: what each call sends, what each frame from the service changes
// and which callback it runs, and how a cut link is resumed without losing a message.
#include "engine/rooms_protocol_client.h"

#include <algorithm>
#include <cctype>

#include "qz/rooms/defaults.h"
#include "qz/rooms/protocol.h"

namespace engine {

// With no default case, a compiler can warn when a new state lacks its text; the "?" answers for
// values outside the enumeration.
const char* toString(RoomsState state) {
    switch (state) {
        case RoomsState::disconnected:
            return "disconnected";
        case RoomsState::connecting:
            return "connecting";
        case RoomsState::connected:
            return "connected";
        case RoomsState::inLobby:
            return "inLobby";
        case RoomsState::joining:
            return "joining";
        case RoomsState::inRoom:
            return "inRoom";
        case RoomsState::error:
            return "error";
    }
    return "?";
}

namespace rooms_detail {

namespace op = qz::rooms::op;

namespace {

// The limit for one attempt, counted from startLink() until the link opens.
constexpr double kConnectTimeoutMs = 5000;
// The pause after a failed resume attempt; the first attempt after a loss does not wait.
constexpr double kRetryDelayMs = 250;

// A field the frame leaves out takes the default given here, so a room counts as open and visible
// unless the service says otherwise. Anything but an object gives a default RoomInfo.
RoomInfo roomFromJson(const Json& j) {
    RoomInfo r;
    if (!j.is_object()) return r;
    r.name = j.value("name", "");
    r.playerCount = j.value("playerCount", 0);
    r.maxPlayers = j.value("maxPlayers", 0);
    r.removed = j.value("removed", false);
    r.open = j.value("open", true);
    r.visible = j.value("visible", true);
    r.customProperties = j.value("customProperties", Json::object());
    return r;
}

RoomsPlayer playerFromJson(const Json& j) {
    RoomsPlayer p;
    if (!j.is_object()) return p;
    p.actor = j.value("actor", 0);
    p.userId = j.value("userId", "");
    p.displayName = j.value("displayName", "");
    return p;
}

// A reason this client does not know becomes other, so the refusal still reaches the app together
// with its text.
JoinRefusal refusalFrom(const std::string& reason) {
    if (reason == qz::rooms::refusal::full) return JoinRefusal::full;
    if (reason == qz::rooms::refusal::closed) return JoinRefusal::closed;
    if (reason == qz::rooms::refusal::gone) return JoinRefusal::gone;
    if (reason == qz::rooms::refusal::alreadyInside) return JoinRefusal::alreadyInside;
    if (reason == qz::rooms::refusal::reserved) return JoinRefusal::reserved;
    return JoinRefusal::other;
}

template <class F, class... A>
void fire(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
}

}  // namespace

// The clock is passed in, so all timing follows the caller's time. The limits start at the
// protocol's defaults and hold until a welcome brings the service's own.
ProtocolClient::ProtocolClient(std::function<double()> nowMs)
    : nowMs_(std::move(nowMs)),
      heartbeatMs_(qz::rooms::defaults::heartbeatMs),
      heartbeatTimeoutMs_(qz::rooms::defaults::heartbeatTimeoutMs),
      graceMs_(qz::rooms::defaults::graceMs),
      maxMessageBytes_(qz::rooms::defaults::maxMessageBytes) {}

// Outside a room there is no actor number, so the identity given to connect() is returned with
// actor 0.
RoomsPlayer ProtocolClient::localPlayer() const {
    if (localActor_ == 0) return {0, userId_, displayName_};
    return playerByActor(localActor_);
}

// An actor that is not in the list gives a player with its number and empty names, so an event
// from someone unlisted can still be delivered.
RoomsPlayer ProtocolClient::playerByActor(int actor) const {
    for (const auto& p : players_)
        if (p.actor == actor) return p;
    return {actor, "", ""};
}

// ---- calls

void ProtocolClient::connect(const std::string& endpoint, const std::string& appId,
                             const std::string& appVersion, const std::string& userId,
                             const std::string& displayName) {
    // A new connection starts only from disconnected or error; in other states the running session
    // is left alone and the error is reported at the next poll.
    if (state_ != RoomsState::disconnected && state_ != RoomsState::error) {
        deferError(std::string("connect: already ") + toString(state_));
        return;
    }
    // This has to come before the link starts: a token left from an earlier session would make
    // linkOpened() ask for a resume.
    resetSession();
    endpoint_ = endpoint;
    appId_ = appId;
    appVersion_ = appVersion;
    userId_ = userId;
    displayName_ = displayName;
    state_ = RoomsState::connecting;
    startLink();
}

// Allowed even while connecting: the request then waits in the outbox and goes out after the
// welcome. lobbyWanted_ makes repeated calls in one session send a single request.
void ProtocolClient::joinLobby() {
    if (!requireState({RoomsState::connecting, RoomsState::connected, RoomsState::inLobby,
                       RoomsState::joining, RoomsState::inRoom},
                      "joinLobby"))
        return;
    if (lobbyWanted_) return;
    lobbyWanted_ = true;
    sendNumbered({{"op", op::joinLobby}});
}

namespace {

Json optionsJson(const RoomOptions& o) {
    // Properties that are not an object are sent as an empty one, so the field has the same shape
    // in each request.
    Json j = {
        {"maxPlayers", o.maxPlayers},
        {"emptyRoomTtlMs", o.emptyRoomTtlMs},
        {"uniqueUserIds", o.uniqueUserIds},
        {"visible", o.visible},
        {"open", o.open},
        {"customProperties", o.customProperties.is_object() ? o.customProperties : Json::object()}};
    if (o.inviteCode) j["inviteCode"] = true;
    return j;
}

}  // namespace

// The state does not move to joining, so the app can still cancel while it waits; a joined frame
// is what puts the client in a room.
void ProtocolClient::quickMatch(const RoomOptions& o) {
    if (!requireState({RoomsState::connected, RoomsState::inLobby}, "quickMatch")) return;
    sendNumbered({{"op", op::quickMatch}, {"options", optionsJson(o)}});
}

void ProtocolClient::cancelQuickMatch() {
    if (!requireState({RoomsState::connected, RoomsState::inLobby, RoomsState::inRoom},
                      "cancelQuickMatch"))
        return;
    sendNumbered({{"op", op::cancelQuickMatch}});
}

void ProtocolClient::rematch(const RoomOptions& o) {
    if (!requireState({RoomsState::connected, RoomsState::inLobby, RoomsState::inRoom}, "rematch"))
        return;
    sendNumbered({{"op", op::rematch}, {"options", optionsJson(o)}});
}

void ProtocolClient::answerRematch(bool accept) {
    if (!requireState({RoomsState::connected, RoomsState::inLobby, RoomsState::inRoom},
                      "answerRematch"))
        return;
    sendNumbered({{"op", op::answerRematch}, {"accept", accept}});
}

void ProtocolClient::cancelRematch() {
    if (!requireState({RoomsState::connected, RoomsState::inLobby, RoomsState::inRoom},
                      "cancelRematch"))
        return;
    sendNumbered({{"op", op::cancelRematch}});
}

void ProtocolClient::joinByCode(const std::string& code) {
    if (!requireState({RoomsState::connected, RoomsState::inLobby}, "joinByCode")) return;
    // The state changes only if the message was accepted for sending. An oversized one would
    // otherwise leave the client joining with no answer to come.
    if (sendNumbered({{"op", op::joinByCode}, {"code", code}})) state_ = RoomsState::joining;
}

void ProtocolClient::createRoom(const RoomOptions& o) {
    if (!requireState({RoomsState::connected, RoomsState::inLobby}, "createRoom")) return;
    if (sendNumbered({{"op", op::createRoom}, {"options", optionsJson(o)}}))
        state_ = RoomsState::joining;
}

void ProtocolClient::joinRoom(const std::string& room) {
    if (!requireState({RoomsState::connected, RoomsState::inLobby}, "joinRoom")) return;
    if (sendNumbered({{"op", op::joinRoom}, {"room", room}})) state_ = RoomsState::joining;
}

// The client stays inRoom, with its room and players, until the service confirms with a left
// frame.
void ProtocolClient::leaveRoom() {
    if (!requireState({RoomsState::inRoom}, "leaveRoom")) return;
    sendNumbered({{"op", op::leaveRoom}});
}

// The local room is not touched here; room_ changes when the service sends its new room info.
void ProtocolClient::setRoomProperties(const Json& properties) {
    if (!requireState({RoomsState::inRoom}, "setRoomProperties")) return;
    if (!properties.is_object()) {
        deferError("setRoomProperties: properties must be an object");
        return;
    }
    sendNumbered({{"op", op::setProperties}, {"properties", properties}});
}

void ProtocolClient::setRoomOpen(bool open) {
    if (!requireState({RoomsState::inRoom}, "setRoomOpen")) return;
    sendNumbered({{"op", op::setOpen}, {"open", open}});
}

void ProtocolClient::setRoomVisible(bool visible) {
    if (!requireState({RoomsState::inRoom}, "setRoomVisible")) return;
    sendNumbered({{"op", op::setVisible}, {"visible", visible}});
}

void ProtocolClient::setRoomEmptyTtl(double emptyRoomTtlMs) {
    if (!requireState({RoomsState::inRoom}, "setRoomEmptyTtl")) return;
    sendNumbered({{"op", op::setEmptyRoomTtl}, {"emptyRoomTtlMs", emptyRoomTtlMs}});
}

void ProtocolClient::raiseEvent(int code, const Json& payload) {
    if (!requireState({RoomsState::inRoom}, "raiseEvent")) return;
    sendNumbered({{"op", op::event}, {"code", code}, {"payload", payload}});
}

// The bye goes out while the link and the session's counters still exist. The callback is deferred
// to the next poll, so it does not run inside the app's own call.
void ProtocolClient::disconnect() {
    if (state_ == RoomsState::disconnected) return;
    if (linkUp_ && welcomed_) sendControl({{"op", op::bye}});
    closeLink(true);
    linkUp_ = linkOpening_ = false;
    resetSession();
    state_ = RoomsState::disconnected;
    deferred_.push_back([this] { fire(callbacks.disconnected, std::string("disconnected")); });
}

// The link is pumped before the timers run, so any frame delivered there has already renewed
// lastRecvMs_ when the silence is judged.
void ProtocolClient::poll() {
    pumpLink();
    runTimers();
    while (!deferred_.empty()) {
        // Callbacks may call the client and defer more work, so the batch is moved out first; the
        // outer loop runs the additions in the same poll.
        auto batch = std::move(deferred_);
        deferred_.clear();
        for (auto& f : batch) f();
    }
}

// ---- sending

bool ProtocolClient::sendNumbered(Json msg) {
    // The number is only tentative here. outSeq_ advances after the size check, so a rejected
    // message leaves no gap in the sequence.
    msg["seq"] = outSeq_ + 1;
    msg["ack"] = lastRecvSeq_;
    std::string frame = qz::rooms::dumpFrame(msg);
    if (frame.size() > maxMessageBytes_) {
        deferError("message of " + std::to_string(frame.size()) + " bytes exceeds the limit of " +
                   std::to_string(maxMessageBytes_) + ": not sent");
        return false;
    }
    ++outSeq_;
    // The frame is kept even if it is sent right away, until the service acknowledges its number.
    // Only this copy lets a message survive a cut link.
    outbox_.emplace_back(outSeq_, frame);
    if (linkUp_ && welcomed_) {
        // The frame itself carries the acknowledgement, so runTimers() need not send a separate
        // one for it.
        ackSentSeq_ = lastRecvSeq_;
        lastSendMs_ = now();
        sendFrame(frame);
    }
    return true;
}

// Control frames have no sequence number and are not kept: one lost with its link is not repeated.
// An open link is enough, without a welcome, because the hello itself goes this way.
void ProtocolClient::sendControl(Json msg) {
    if (!linkUp_) return;
    msg["ack"] = lastRecvSeq_;
    ackSentSeq_ = lastRecvSeq_;
    lastSendMs_ = now();
    sendFrame(qz::rooms::dumpFrame(msg));
}

// An acknowledgement covers every number up to its own: with 4, 5 and 6 waiting, ack 5 leaves only
// 6. Numbers rise from front to back, so the walk can stop at the first higher one.
void ProtocolClient::trimOutbox(std::uint64_t ack) {
    while (!outbox_.empty() && outbox_.front().first <= ack) outbox_.pop_front();
}

// Errors caused by the app's own calls wait for poll(), so the callback does not run in the middle
// of the call that failed.
void ProtocolClient::deferError(const std::string& text) {
    deferred_.push_back([this, text] { fire(callbacks.error, text); });
}

bool ProtocolClient::requireState(std::initializer_list<RoomsState> allowed, const char* what) {
    if (std::find(allowed.begin(), allowed.end(), state_) != allowed.end()) return true;
    deferError(std::string(what) + ": not possible while " + toString(state_));
    return false;
}

// lobbyIn_ follows the service's lobby frame, not the app's request, so a lobby that was asked for
// but not yet entered still gives connected.
RoomsState ProtocolClient::restingState() const {
    return lobbyIn_ ? RoomsState::inLobby : RoomsState::connected;
}

// ---- link life

namespace {

// endpoint asking the balancer in front for one node: "?node=NAME" (or "&node=" after a query
// of its own), with a path put in when the address has none.
std::string withNodeHint(const std::string& endpoint, const std::string& node) {
    // For node "a b", "host" becomes "host/?node=a%20b" and "host/p?x=1" becomes
    // "host/p?x=1&node=a%20b".
    std::string out = endpoint;
    auto scheme = out.find("://");
    // The search starts behind the scheme, whose own slashes would otherwise pass for a path.
    std::size_t hostAt = scheme == std::string::npos ? 0 : scheme + 3;
    if (out.find_first_of("/?", hostAt) == std::string::npos) out += '/';
    out += out.find('?', hostAt) == std::string::npos ? "?node=" : "&node=";
    static const char* hex = "0123456789ABCDEF";
    // The bytes must be unsigned: a negative value is not allowed in isalnum and would index
    // outside the hex digits. Byte 0xC3 gives digits 12 and 3, so "%C3".
    for (unsigned char ch : node) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

}  // namespace

void ProtocolClient::startLink() {
    // The flags are set before openLink(), so if the link reports back during that call, its
    // result is not overwritten.
    linkOpening_ = true;
    linkUp_ = false;
    welcomed_ = false;
    openStartMs_ = now();
    // A session lives on one node: behind a balancer, a resume must reach that node (a lone
    // service names no node, and its address stays as given).
    openLink(resuming_ && !node_.empty() ? withNodeHint(endpoint_, node_) : endpoint_);
}

void ProtocolClient::linkOpened() {
    linkOpening_ = false;
    linkUp_ = true;
    // The silence is counted anew for each link; the time spent cut off must not trip the
    // heartbeat timeout.
    lastRecvMs_ = now();
    Json hello = {{"op", op::hello},
                  {"appId", appId_},
                  {"appVersion", appVersion_},
                  {"userId", userId_},
                  {"displayName", displayName_}};
    // A token exists only once a welcome has granted a session, so a first connection sends none
    // and a later link asks to resume.
    if (!token_.empty()) hello["resume"] = token_;
    if (!ticket_.empty()) hello["ticket"] = ticket_;
    if (resumeWindowMs_ > 0) hello["graceMs"] = resumeWindowMs_;
    sendControl(std::move(hello));
}

void ProtocolClient::linkLost(const std::string& reason) {
    linkUp_ = linkOpening_ = welcomed_ = false;
    // Once the session has ended, a late report of a lost link changes nothing more.
    if (state_ == RoomsState::disconnected || state_ == RoomsState::error) return;
    // The error was already passed to the app when its frame arrived, so only the state changes
    // here.
    if (fatal_) {
        resetSession();
        state_ = RoomsState::error;
        return;
    }
    // Without a token there is no session to resume, so a failed first connection ends in error
    // and is not retried.
    if (token_.empty()) {
        resetSession();
        state_ = RoomsState::error;
        fire(callbacks.error, "cannot reach the rooms service at " + endpoint_ + ": " + reason);
        return;
    }
    // Only the first loss sets lostAtMs_, so the grace period runs from there however many
    // attempts fail. The state is left alone: an app in a room stays inRoom, and its messages
    // collect in the outbox.
    if (!resuming_) {
        resuming_ = true;
        lostAtMs_ = now();
        nextAttemptMs_ = lostAtMs_;
    } else {
        nextAttemptMs_ = now() + kRetryDelayMs;
    }
}

// Reached when the grace period runs out or the service refuses to resume; only in the second case
// is a link still up to carry the bye. The state is final before the callback, which may therefore
// connect again.
void ProtocolClient::sessionLost() {
    if (linkUp_) sendControl({{"op", op::bye}});
    closeLink(true);
    linkUp_ = linkOpening_ = false;
    resetSession();
    state_ = RoomsState::disconnected;
    fire(callbacks.disconnected,
         std::string("the connection was lost for too long: the session has ended"));
}

void ProtocolClient::runTimers() {
    double t = now();
    if (linkOpening_ && t - openStartMs_ > kConnectTimeoutMs) {
        closeLink(false);
        linkLost("no answer within " + std::to_string(static_cast<int>(kConnectTimeoutMs)) + " ms");
    }
    // Only one attempt runs at a time. The grace period is checked first, so no new attempt starts
    // once it is over.
    if (resuming_ && !linkUp_ && !linkOpening_) {
        if (t - lostAtMs_ >= graceMs_) {
            sessionLost();
            return;
        }
        if (t >= nextAttemptMs_) startLink();
    }
    if (linkUp_ && welcomed_) {
        // Any frame received counts as a sign of life, not just the reply to a ping.
        if (t - lastRecvMs_ > heartbeatTimeoutMs_) {
            closeLink(false);
            linkLost("the service stopped answering");
            // The link is closed, so nothing more may be sent on it in this pass; the resume
            // attempt starts at the next poll.
            return;
        }
        // Other traffic postpones the ping. A ping also carries the acknowledgement, so after one
        // is sent the check below finds nothing left to confirm.
        if (t - lastSendMs_ >= heartbeatMs_) sendControl({{"op", op::ping}});
        if (lastRecvSeq_ > ackSentSeq_) sendControl({{"op", op::ack}});
    }
}

// Sequence numbers and outbox must be cleared together, since a new session counts from 1 again.
// The address, the user's identity, the limits from the last welcome and the deferred callbacks
// are kept.
void ProtocolClient::resetSession() {
    token_.clear();
    node_.clear();
    resuming_ = fatal_ = welcomed_ = false;
    outSeq_ = lastRecvSeq_ = ackSentSeq_ = 0;
    outbox_.clear();
    lobbyWanted_ = lobbyIn_ = false;
    room_ = RoomInfo{};
    room_.name.clear();
    inviteCode_.clear();
    players_.clear();
    localActor_ = 0;
    rooms_.clear();
}

// ---- frames from the service

void ProtocolClient::linkFrame(std::string_view text) {
    lastRecvMs_ = now();
    auto msg = qz::rooms::parseFrame(text);
    if (!msg) return;
    // Numbering starts at 1, so a counter of 0 stands for none. Acknowledgements are applied even
    // when the frame itself turns out to be a repeat.
    if (std::uint64_t ack = qz::rooms::readCounter(*msg, "ack")) trimOutbox(ack);
    if (std::uint64_t seq = qz::rooms::readCounter(*msg, "seq")) {
        // With 7 handled last, a resend of 6, 7 and 8 lets only 8 through. Frames without a number
        // skip this check and are handled each time.
        if (seq <= lastRecvSeq_) return;  // resent after a resume, already handled
        // This is set before handling, so a message sent from a callback already acknowledges the
        // frame that caused it.
        lastRecvSeq_ = seq;
    }
    handle(*msg);
}

void ProtocolClient::onWelcome(const Json& msg) {
    welcomed_ = true;
    // A limit the welcome leaves out keeps its present value.
    heartbeatMs_ = msg.value("heartbeatMs", heartbeatMs_);
    heartbeatTimeoutMs_ = msg.value("heartbeatTimeoutMs", heartbeatTimeoutMs_);
    graceMs_ = msg.value("graceMs", graceMs_);
    maxMessageBytes_ = msg.value("maxMessageBytes", maxMessageBytes_);
    bool resumed = msg.value("resumed", false);
    if (resuming_) {
        resuming_ = false;
        // The service no longer has the session, so the room and the unsent messages belong to
        // nothing. The app is told that the session ended rather than being moved silently into a
        // new one.
        if (!resumed) {
            sessionLost();
            return;
        }
    } else {
        token_ = msg.value("session", "");
        node_ = msg.value("node", "");
        state_ = RoomsState::connected;
    }
    trimOutbox(qz::rooms::readCounter(msg, "ack"));
    lastSendMs_ = now();
    // Acknowledged frames are gone by now, so only the unconfirmed ones go out, in their first
    // order and with their first numbers: with 5, 6 and 7 waiting and ack 6, only 7 is sent. On a
    // first welcome this sends what was queued while connecting.
    for (const auto& [seq, frame] : outbox_) sendFrame(frame);
    ackSentSeq_ = lastRecvSeq_;
    // A successful resume is not announced, because the app's state and room were kept throughout.
    if (!resumed) fire(callbacks.connected);
}

void ProtocolClient::onError(const Json& msg) {
    std::string text = msg.value("text", std::string("the rooms service reported an error"));
    std::string failedOp = msg.value("failedOp", "");
    // The flag only marks the session; the error state is set when the link then goes down, and
    // the mark keeps linkLost() from trying to resume.
    if (msg.value("fatal", false)) fatal_ = true;
    // A failed create or join is reported as a failed join, not as a general error, and the client
    // returns to where it can try again.
    if (state_ == RoomsState::joining && (failedOp == op::createRoom || failedOp == op::joinRoom)) {
        state_ = restingState();
        fire(callbacks.joinFailed, msg.value("room", ""), JoinRefusal::other, text);
        return;
    }
    fire(callbacks.error, text);
}

// Each branch that changes the client's data does so before it runs the callback, so the app can
// query the client from inside.
void ProtocolClient::handle(const Json& msg) {
    std::string name = msg.value("op", "");
    if (name == op::welcome) {
        onWelcome(msg);
    } else if (name == op::lobby) {
        rooms_.clear();
        Json rooms = msg.value("rooms", Json::object());
        for (auto& [key, info] : rooms.items()) rooms_[key] = roomFromJson(info);
        lobbyIn_ = true;
        // A lobby frame may arrive while a join is under way or a room is open; it must not take
        // the client out of either.
        if (state_ != RoomsState::inRoom && state_ != RoomsState::joining)
            state_ = RoomsState::inLobby;
        fire(callbacks.enteredLobby);
        fire(callbacks.roomList, rooms_);
    } else if (name == op::room) {
        RoomInfo info = roomFromJson(msg.value("room", Json::object()));
        // The key is copied because info is moved away in the next statement.
        std::string key = info.name;
        rooms_[key] = std::move(info);
        fire(callbacks.roomList, rooms_);
        // The app sees a removed or hidden room once, with its flags, before it is dropped. The
        // lookup is repeated because the callback may have disconnected and emptied rooms_, which
        // would leave an earlier iterator dangling.
        auto it = rooms_.find(key);
        if (it != rooms_.end() && (it->second.removed || !it->second.visible)) rooms_.erase(it);
    } else if (name == op::joined) {
        // The same frame answers creating and joining; its created field picks the callback. The
        // local actor is set before that, so localPlayer() already works there.
        room_ = roomFromJson(msg.value("info", Json::object()));
        players_.clear();
        for (const auto& p : msg.value("players", Json::array()))
            players_.push_back(playerFromJson(p));
        localActor_ = msg.value("actor", 0);
        inviteCode_ = msg.value("code", "");
        state_ = RoomsState::inRoom;
        if (msg.value("created", false)) {
            fire(callbacks.createdRoom, room_.name);
        } else {
            fire(callbacks.joinedRoom, room_.name, players_);
        }
    } else if (name == op::joinRefused) {
        state_ = restingState();
        fire(callbacks.joinFailed, msg.value("room", ""), refusalFrom(msg.value("reason", "")),
             msg.value("text", ""));
    } else if (name == op::playerJoined) {
        RoomsPlayer p = playerFromJson(msg.value("player", Json::object()));
        players_.push_back(p);
        room_.playerCount = static_cast<int>(players_.size());
        fire(callbacks.playerEntered, p);
    } else if (name == op::playerLeft) {
        RoomsPlayer p = playerFromJson(msg.value("player", Json::object()));
        // Players are matched by actor number alone, so a frame with different or missing names
        // still removes the right one.
        players_.erase(std::remove_if(players_.begin(), players_.end(),
                                      [&](const RoomsPlayer& q) { return q.actor == p.actor; }),
                       players_.end());
        room_.playerCount = static_cast<int>(players_.size());
        fire(callbacks.playerLeft, p);
    } else if (name == op::playerAway || name == op::playerBack) {
        // The player list is unchanged: someone who is away keeps the place in the room.
        RoomsPlayer p = playerFromJson(msg.value("player", Json::object()));
        fire(name == op::playerAway ? callbacks.playerAway : callbacks.playerBack, p);
    } else if (name == op::matchWaiting) {
        fire(callbacks.matchWaiting);
    } else if (name == op::matchCancelled) {
        fire(callbacks.matchCancelled);
    } else if (name == op::matchKept) {
        fire(callbacks.matchKept);
    } else if (name == op::rematchProposed) {
        fire(callbacks.rematchProposed, playerFromJson(msg.value("from", Json::object())));
    } else if (name == op::rematchDeclined) {
        fire(callbacks.rematchDeclined, msg.value("reason", std::string("gone")));
    } else if (name == op::rematchWithdrawn) {
        fire(callbacks.rematchWithdrawn, playerFromJson(msg.value("from", Json::object())));
    } else if (name == op::roomInfo) {
        // The whole room is replaced, not merged, so a field the frame omits falls back to its
        // default. The player list is separate and stays.
        room_ = roomFromJson(msg.value("info", Json::object()));
        fire(callbacks.roomChanged, room_);
    } else if (name == op::left) {
        std::string left = room_.name;
        room_ = RoomInfo{};
        room_.name.clear();
        inviteCode_.clear();
        players_.clear();
        localActor_ = 0;
        // The client rests in connected after a room, and only a new lobby frame brings inLobby
        // back.
        lobbyIn_ = false;
        state_ = RoomsState::connected;
        fire(callbacks.leftRoom, left);
    } else if (name == op::event) {
        // An event without a payload is delivered with a null one. The check is needed because
        // reading a missing key from a const Json is undefined.
        Json payload = msg.contains("payload") ? msg["payload"] : Json();
        fire(callbacks.eventReceived, msg.value("code", 0), payload,
             playerByActor(msg.value("from", 0)));
    } else if (name == op::error) {
        onError(msg);
    }
    // pong and ack carry only the acknowledgement, already applied
}

}  // namespace rooms_detail
}  // namespace engine
