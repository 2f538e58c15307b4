// The duel client's record: the requests to the rooms service (join, create, quit), the
// reactions to what the service reports, and the duel messages between the two devices.
#include "duel/multiplayer.h"

#include <algorithm>
#include <cmath>

#include "backend/api.h"
#include "backend/user.h"
#include "game/game.h"
#include "shell/app.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace quiz {

namespace {

constexpr int kMaxPlayers = 2;
// The shortest time to live the service takes (0 would leave its default): an empty room ends
// at once.
constexpr double kEmptyRoomTtlMs = 1;
// A lost connection is tried again after this pause, not on every frame.
constexpr double kRetryDelayMs = 1000;
// The lobby tries an unreachable service again after 1 s, then 2, 4... up to this.
constexpr double kMaxUnreachableDelayMs = 16000;
// How long a dropped connection may come back into its duel.
constexpr double kResumeWindowMs = 30000;
constexpr const char* kOwnDropText = "Connexion perdue, reconnexion...";
constexpr const char* kOpponentDropText = "Votre adversaire se reconnecte...";
constexpr const char* kRoomGoneText =
    "La connexion au service de duel a été perdue et votre partie n'existe plus.";
constexpr double kOverlayFadeMs = 400;
// Between the network poll and the tweens.
constexpr int kRoomsPollHookOrder = 0;
constexpr const char* kDeadRoom = "deadroom";
constexpr const char* kOpponentLeftTitle = "Multijoueur";
constexpr const char* kOpponentLeftText =
    "Votre adversaire ayant quitté la partie, celle-ci est terminée.";

// Whole numbers of the user record travel as JSON integers.
engine::Json numberOf(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return static_cast<std::int64_t>(value);
    return value;
}

}  // namespace

DuelMessage Message::answerSelected(const std::optional<std::string>& answer,
                                    std::optional<int> bet, bool goodAnswer, double answerTime) {
    engine::Json payload = {{"goodAnswer", goodAnswer}, {"answerTime", answerTime}};
    if (answer) payload["answer"] = *answer;
    if (bet) payload["bet"] = *bet;
    return {EVENT_ANSWER_SELECTED, payload};
}

Multiplayer::Multiplayer(App& app) : app_(app) {
    client_ = app_.roomsClientFactory ? app_.roomsClientFactory() : nullptr;
    if (!client_) {
        app_.device.log().warning("no rooms client could be made: duels use a silent fake");
        client_ = std::make_unique<engine::FakeRoomsClient>();
    }
    client_->setResumeWindow(kResumeWindowMs);
    auto& loop = app_.device.loop();
    lobbySeed = (static_cast<std::uint64_t>(loop.randomInt(0, 0x7fffffff)) << 31) ^
                static_cast<std::uint64_t>(loop.randomInt(0, 0x7fffffff));
    installCallbacks();
    frameHook_ = app_.device.loop().addFrameHook(kRoomsPollHookOrder, [this](double) {
        client_->poll();
        onFrame();
    });
}

Multiplayer::~Multiplayer() {
    app_.device.loop().removeFrameHook(frameHook_);
    if (retryTimer_) app_.device.loop().cancel(retryTimer_);
    client_->callbacks = {};
    client_->disconnect();
}

// ---------------------------------------------------------------- the service's reactions

void Multiplayer::installCallbacks() {
    auto& cb = client_->callbacks;
    cb.roomList = [this](const engine::RoomList& rooms) {
        notify(EVENT_ROOMS_LIST, toJson(rooms));
    };
    cb.enteredLobby = [this] { onEnteredLobby(); };
    cb.createdRoom = [this](const std::string&) {
        onInRoom();
        // The waiting overlay shows the invitation code once the service has given it.
        if (!client_->inviteCode().empty() &&
            app_.device.scenes().overlayName() == screens::kWaitingOverlay)
            waitForOpponent();
    };
    cb.joinedRoom = [this](const std::string& room,
                           const std::vector<engine::RoomsPlayer>& players) {
        onInRoom();
        onJoinedRoom(room, players);
    };
    // A refused join leaves the player in the lobby, free to choose another room; the refused
    // room is lastRoomJoined, so a fresh list no longer shows it.
    cb.joinFailed = [this](const std::string& room, engine::JoinRefusal reason,
                           const std::string& text) {
        app_.device.log().info("rooms: joining \"" + room + "\" was refused: " + text);
        joinInProgress = false;
        const bool byCode = !codeToJoin_.empty();
        if (byCode) {
            // A refused code is not tried again.
            codeToJoin_.clear();
            pendingJoin = false;
        }
        notify(EVENT_ROOMS_LIST, roomList());
        static constexpr const char* kReasons[] = {"full",          "closed",   "gone",
                                                   "alreadyInside", "reserved", "other"};
        notify(
            EVENT_JOIN_REFUSED,
            {{"room", room}, {"reason", kReasons[static_cast<int>(reason)]}, {"byCode", byCode}});
    };
    cb.playerEntered = [this](const engine::RoomsPlayer& player) { onPlayerEntered(player); };
    cb.playerLeft = [this](const engine::RoomsPlayer&) { onPlayerLeft(); };
    cb.playerAway = [this](const engine::RoomsPlayer&) {
        if (!duelActive() || opponentAway_) return;
        opponentAway_ = true;
        if (!ownReconnecting_) showConnectionOverlay(kOpponentDropText);
    };
    cb.playerBack = [this](const engine::RoomsPlayer&) {
        if (!opponentAway_) return;
        opponentAway_ = false;
        if (!ownReconnecting_) hideConnectionOverlay();
    };
    cb.eventReceived = [this](int code, const engine::Json& payload, const engine::RoomsPlayer&) {
        notify(code, payload);
    };
    cb.error = [this](const std::string& text) {
        app_.device.log().info("rooms: " + text);
        // Only an error that cost the connection calls for a new one.
        auto state = client_->state();
        if (state == engine::RoomsState::error || state == engine::RoomsState::disconnected)
            onLost();
    };
    cb.disconnected = [this](const std::string& reason) {
        app_.device.log().info("rooms: disconnected (" + reason + ")");
        onLost();
    };
    cb.matchKept = [this] {
        app_.device.log().info("rooms: the quick match was made before its cancel: it is played");
    };
    installRematchCallbacks();
}

void Multiplayer::notify(int code, const engine::Json& payload) {
    if (isDuelMessage(code)) {
        // Held until the screen it belongs to takes it: the other device may already be a
        // screen ahead (its READY, its bet) while this one still shows the previous screen.
        held_.push_back({code, payload});
        deliverHeld();
        return;
    }
    if (!messageHandler) return;       // without a handler a notification is dropped
    Handler handler = messageHandler;  // the handler may replace itself (a change of screen)
    handler(code, payload);
}

// Hands the held duel messages, oldest first, to the shown screen when it takes their code;
// the others wait for their screen.
void Multiplayer::deliverHeld() {
    if (delivering_) return;
    delivering_ = true;
    for (bool handed = true; handed;) {
        handed = false;
        if (!messageHandler) break;
        for (std::size_t i = 0; i < held_.size(); ++i) {
            if (std::find(duelCodes_.begin(), duelCodes_.end(), held_[i].code) == duelCodes_.end())
                continue;
            DuelMessage m = std::move(held_[i]);
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
            Handler handler = messageHandler;
            handler(m.code, m.payload);
            handed = true;  // the handler may have changed: look again from the oldest
            break;
        }
    }
    delivering_ = false;
}

void Multiplayer::onFrame() {
    if (deliveryDue_) {
        deliveryDue_ = false;
        deliverHeld();
    }
    if (!duelActive()) return;
    bool dropped = client_->reconnecting();
    if (dropped && !ownReconnecting_) {
        ownReconnecting_ = true;
        showConnectionOverlay(kOwnDropText);
    } else if (!dropped && ownReconnecting_) {
        ownReconnecting_ = false;
        if (opponentAway_) {
            showConnectionOverlay(kOpponentDropText);
        } else {
            hideConnectionOverlay();
        }
    }
}

// The drop overlays take the waiting overlay's place; it comes back when the link does.
void Multiplayer::showConnectionOverlay(const char* text) {
    auto& scenes = app_.device.scenes();
    if (scenes.overlayName() == screens::kWaitingOverlay) waitingBeforeDrop_ = true;
    engine::OverlayOptions options;
    options.isModal = true;
    options.effect = engine::Effect::Fade;
    options.durationMs = kOverlayFadeMs;
    options.dimAlpha = 0;
    options.params = {{"text", text}};
    scenes.showOverlay(screens::kReconnectingOverlay, options);
}

void Multiplayer::hideConnectionOverlay() {
    auto& scenes = app_.device.scenes();
    if (scenes.overlayName() == screens::kReconnectingOverlay) scenes.hideOverlay();
    if (waitingBeforeDrop_) {
        waitingBeforeDrop_ = false;
        waitForOpponent();
    }
}

bool Multiplayer::duelActive() const {
    return inDuel_ && (app_.game->isPlaying ||
                       app_.device.scenes().currentSceneName() == screens::kNewMultiGame);
}

void Multiplayer::duelOver() {
    inDuel_ = false;
    if (ownReconnecting_ || opponentAway_) hideConnectionOverlay();
    ownReconnecting_ = opponentAway_ = waitingBeforeDrop_ = false;
    if (rematchOfferHeld_) {
        rematchOfferHeld_ = false;
        showRematchOffer();  // after the end-of-game alert, which it replaces
    }
}

void Multiplayer::onEnteredLobby() {
    unreachableDelayMs_ = 0;
    notify(EVENT_ROOMS_LIST, roomList());
    if (client_->state() != engine::RoomsState::inLobby) return;
    if (pendingJoin) {
        joinInProgress = true;
        if (codeToJoin_.empty()) {
            client_->joinRoom(roomToJoin);
        } else {
            client_->joinByCode(codeToJoin_);
        }
    } else if (pendingCreate) {
        client_->createRoom(roomOptions);
    } else if (pendingQuickMatch_) {
        client_->quickMatch(roomOptions);
    }
}

void Multiplayer::onInRoom() {
    pendingQuickMatch_ = false;
    codeToJoin_.clear();
    pendingJoin = false;
    joinInProgress = false;
    pendingCreate = false;
    roomToJoin.clear();
}

void Multiplayer::onLost() {
    held_.clear();
    if (rematch_ != Rematch::none) onRematchLost();
    if (duelActive()) {
        // The session could not be resumed: the opponent is out of reach for good.
        endDuelAfterLoss();
        return;
    }
    if (app_.device.scenes().overlayName() == screens::kWaitingOverlay && !pendingJoin &&
        !pendingCreate && lobbyWanted_) {
        onRoomGoneWhileWaiting();
        return;
    }
    if (lobbyWanted_ && !pendingJoin && !pendingCreate && !pendingQuickMatch_) {
        notify(EVENT_ROOMS_UNREACHABLE, nullptr);
        unreachableDelayMs_ = unreachableDelayMs_ <= 0
                                  ? kRetryDelayMs
                                  : std::min(kMaxUnreachableDelayMs, 2 * unreachableDelayMs_);
        if (!retryTimer_)
            retryTimer_ = app_.device.loop().performWithDelay(
                unreachableDelayMs_, [this, alive = std::weak_ptr<int>(alive_)] {
                    if (alive.expired()) return;
                    retryTimer_ = 0;
                    if (lobbyWanted_) connectOrEnterLobby();
                });
        return;
    }
    if (pendingJoin) {
        retryLater();
        return;
    }
    joinInProgress = false;
    if (pendingCreate || pendingQuickMatch_) retryLater();
}

void Multiplayer::retryLater() {
    if (retryTimer_) return;
    retryTimer_ = app_.device.loop().performWithDelay(
        kRetryDelayMs, [this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.expired()) return;
            retryTimer_ = 0;
            if (pendingJoin || pendingCreate || pendingQuickMatch_) connectOrEnterLobby();
        });
}

void Multiplayer::closeRoom() {
    client_->setRoomOpen(false);
    client_->setRoomVisible(false);
    client_->setRoomEmptyTtl(kEmptyRoomTtlMs);
    client_->setRoomProperties({{"nickname", kDeadRoom}});
}

// This device joined an existing room: with both players in, the duel starts, this device
// second.
void Multiplayer::onJoinedRoom(const std::string& room,
                               const std::vector<engine::RoomsPlayer>& players) {
    // A rematch starts from whatever screen the player is on, with or without a handler.
    if (players.size() != kMaxPlayers || (!messageHandler && rematch_ == Rematch::none)) return;
    closeRoom();
    const std::string& ownName = displayName_;
    std::string opponent = ownName;
    for (const auto& p : players) {
        if (p.displayName != ownName) {
            opponent = p.displayName;
            break;
        }
    }
    app_.game->opponentName = opponent;
    startDuel({{"idRoom", room}, {"isFirstPlayer", false}});
}

// Another player entered the room this device created: the duel starts, this device first.
void Multiplayer::onPlayerEntered(const engine::RoomsPlayer& player) {
    closeRoom();
    app_.game->opponentName = player.displayName;
    startDuel({{"idRoom", client_->roomName()}, {"isFirstPlayer", true}});
}

void Multiplayer::onPlayerLeft() {
    pendingJoin = false;
    held_.clear();
    opponentAway_ = false;
    if (client_->state() == engine::RoomsState::inRoom) client_->leaveRoom();
    // Once a rematch was offered, its own answer says the opponent left.
    if (app_.game->isPlaying && !rematchTalk_) {
        showOpponentLeft();
    } else {
        hideConnectionOverlay();
    }
    inDuel_ = false;
}

// A lost session in a duel: the player learns it from the usual alert, which leads away.
void Multiplayer::endDuelAfterLoss() {
    inDuel_ = false;
    opponentAway_ = ownReconnecting_ = waitingBeforeDrop_ = false;
    if (!lossShown_) showOpponentLeft();
}

// The creator's room went with the service: told so, it is back in the lobby, which connects
// again.
void Multiplayer::onRoomGoneWhileWaiting() {
    App& app = app_;
    app_.device.scenes().hideOverlay();
    app_.device.ui().showAlert(
        kOpponentLeftTitle, kRoomGoneText, {"OK"},
        [&app, life = std::weak_ptr<int>(alive_)](const engine::AlertResult&) {
            if (life.expired() || !app.multiplayer) return;
            if (app.device.scenes().currentSceneName() == screens::kLobby) app.multiplayer->init();
        });
}

void Multiplayer::showOpponentLeft() {
    App& app = app_;
    waitingBeforeDrop_ = false;
    hideConnectionOverlay();
    lossShown_ = true;
    app_.device.ui().showAlert(
        kOpponentLeftTitle, kOpponentLeftText, {"OK"},
        [&app, life = std::weak_ptr<int>(alive_)](const engine::AlertResult&) {
            // Closed another way (the back key) it ends the duel all the same: the game
            // beneath cannot go on without the opponent.
            if (life.expired()) return;
            if (app.multiplayer) {
                app.multiplayer->lossShown_ = false;
                app.multiplayer->quit(true);
            }
            app.utils->clearBackStack(1);
            app.device.scenes().removeHidden();
            app.utils->goTo(screens::kGameType, engine::Effect::SlideRight);
        });
}

// ---------------------------------------------------------------- requests

void Multiplayer::connectOrEnterLobby() {
    switch (client_->state()) {
        case engine::RoomsState::disconnected:
        case engine::RoomsState::error:
            connectWithTicket();
            break;
        case engine::RoomsState::connected:
            client_->joinLobby();
            break;
        default:
            break;  // connecting or joining: the lobby entry or the room answer follows
    }
}

// The service knows a player by the back-end's ticket only, so a new connection starts with a
// fresh one (the client resumes a dropped session with its session token, without a ticket).
// Without a ticket (no network, an older back-end) the connection is tried all the same: the
// service's refusal then comes as any rooms error does.
void Multiplayer::connectWithTicket() {
    if (ticketPending_) return;
    ticketPending_ = true;
    auto connectNow = [this](const engine::Json& answer) {
        ticketPending_ = false;
        if (answer.is_object()) {
            if (auto t = answer.find("ticket"); t != answer.end() && t->is_string())
                client_->setTicket(t->get<std::string>());
            if (auto p = answer.find("publicId");
                p != answer.end() && p->is_string() && !p->get_ref<const std::string&>().empty())
                userId_ = p->get<std::string>();
        }
        auto state = client_->state();
        if (state != engine::RoomsState::disconnected && state != engine::RoomsState::error) return;
        client_->connect(app_.config.roomsEndpoint, app_.config.roomsAppId,
                         app_.config.roomsAppVersion, userId_, displayName_);
        client_->joinLobby();
    };
    app_.api->call(
        app_.api->roomsTicket, app_.user->id,
        [connectNow, life = std::weak_ptr<int>(alive_)](const engine::Json& data) {
            if (!life.expired()) connectNow(data);
        },
        [connectNow, life = std::weak_ptr<int>(alive_)](const std::string&) {
            if (!life.expired()) connectNow(engine::Json());
        },
        {}, true);
}

void Multiplayer::init() {
    lobbyWanted_ = true;
    userId_ = app_.user->publicId;
    displayName_ = app_.user->name;
    auto state = client_->state();
    if (state == engine::RoomsState::inLobby || state == engine::RoomsState::inRoom) {
        notify(EVENT_ROOMS_LIST, roomList());
        return;
    }
    connectOrEnterLobby();
}

void Multiplayer::setCallback(Handler handler, std::vector<int> duelCodes) {
    messageHandler = std::move(handler);
    duelCodes_ = messageHandler ? std::move(duelCodes) : std::vector<int>{};
    // Held messages reach the new screen on the next turn, once it is fully built.
    if (messageHandler && !held_.empty()) deliveryDue_ = true;
}

void Multiplayer::sendMessage(const DuelMessage& message) {
    if (client_->state() != engine::RoomsState::inRoom) return;
    client_->raiseEvent(message.code, message.payload);
}

void Multiplayer::createGame(const std::string& opponentNickname, bool withInviteCode) {
    if (joinInProgress) return;
    const auto& user = *app_.user;
    if (userId_.empty()) {
        userId_ = user.publicId;
        displayName_ = user.name;
    }
    roomOptions = optionsFor(opponentNickname);
    if (withInviteCode) {
        roomOptions.inviteCode = true;
        roomOptions.visible = false;  // the code is the only way in
    }
    pendingCreate = true;
    pendingQuickMatch_ = false;
    pendingJoin = false;  // a new request replaces a join still pending (a refused one)
    switch (client_->state()) {
        case engine::RoomsState::inRoom:
            client_->leaveRoom();  // the room is created once the lobby is entered again
            break;
        case engine::RoomsState::inLobby:
            client_->createRoom(roomOptions);
            break;
        default:
            connectOrEnterLobby();
    }
}

engine::RoomOptions Multiplayer::optionsFor(const std::string& opponentNickname) const {
    const auto& user = *app_.user;
    engine::RoomOptions options;
    options.maxPlayers = kMaxPlayers;
    options.emptyRoomTtlMs = kEmptyRoomTtlMs;
    options.uniqueUserIds = true;
    options.visible = true;
    options.open = true;
    options.customProperties = {{"name", user.name},
                                {"score", numberOf(user.score)},
                                {"games", numberOf(user.numGamesPlayed)},
                                {"nickname", user.nickname}};
    if (!opponentNickname.empty()) options.customProperties["limitAccessTo"] = opponentNickname;
    return options;
}

void Multiplayer::quickMatch() {
    if (joinInProgress) return;
    if (userId_.empty()) {
        userId_ = app_.user->publicId;
        displayName_ = app_.user->name;
    }
    roomOptions = optionsFor("");
    pendingQuickMatch_ = true;
    pendingJoin = pendingCreate = false;
    switch (client_->state()) {
        case engine::RoomsState::inRoom:
            client_->leaveRoom();  // asked for once the lobby is entered again
            break;
        case engine::RoomsState::inLobby:
            client_->quickMatch(roomOptions);
            break;
        default:
            connectOrEnterLobby();
    }
}

void Multiplayer::cancelQuickMatch() {
    if (!pendingQuickMatch_) return;
    pendingQuickMatch_ = false;
    auto state = client_->state();
    if (state == engine::RoomsState::inLobby || state == engine::RoomsState::connected)
        client_->cancelQuickMatch();
}

void Multiplayer::joinByCode(const std::string& code) {
    if (joinInProgress || code.empty()) return;
    if (userId_.empty()) {
        userId_ = app_.user->publicId;
        displayName_ = app_.user->name;
    }
    pendingJoin = true;
    pendingCreate = pendingQuickMatch_ = false;
    roomToJoin.clear();
    codeToJoin_ = code;
    switch (client_->state()) {
        case engine::RoomsState::inRoom:
            client_->leaveRoom();  // joined once the lobby is entered again
            break;
        case engine::RoomsState::inLobby:
            joinInProgress = true;
            client_->joinByCode(code);
            break;
        default:
            connectOrEnterLobby();
    }
}

void Multiplayer::joinGame(const std::string& roomName) {
    if (joinInProgress) return;
    codeToJoin_.clear();
    if (userId_.empty()) {
        userId_ = app_.user->publicId;
        displayName_ = app_.user->name;
    }
    pendingJoin = true;
    pendingCreate = false;  // a new request replaces a creation still pending
    pendingQuickMatch_ = false;
    roomToJoin = roomName;
    lastRoomJoined = roomName;
    switch (client_->state()) {
        case engine::RoomsState::inRoom:
            client_->leaveRoom();
            break;
        case engine::RoomsState::inLobby:
            joinInProgress = true;
            client_->joinRoom(roomName);
            break;
        default:
            connectOrEnterLobby();
    }
}

void Multiplayer::quit(bool force) {
    app_.game->isPlaying = false;
    inDuel_ = lobbyWanted_ = pendingQuickMatch_ = false;
    opponentAway_ = ownReconnecting_ = waitingBeforeDrop_ = false;
    // Leaving the room but not the service withdraws this device's offer, or refuses the one
    // it was made (the service itself tells the other of a session that ends).
    const bool staysConnected = client_->state() == engine::RoomsState::inRoom && !force;
    if (staysConnected && rematch_ == Rematch::offering) client_->cancelRematch();
    if (staysConnected && rematch_ == Rematch::offered) client_->answerRematch(false);
    rematch_ = Rematch::none;
    rematchOfferHeld_ = false;
    held_.clear();
    pendingJoin = false;
    pendingCreate = false;
    joinInProgress = false;  // nothing is under way once the room or the service is left
    if (client_->state() != engine::RoomsState::inRoom || force) {
        client_->disconnect();
    } else {
        client_->leaveRoom();  // the client returns to the lobby by itself
    }
}

void Multiplayer::waitForOpponent() {
    if (ownReconnecting_ || opponentAway_) {
        waitingBeforeDrop_ = true;  // shown once the connection is back
        return;
    }
    engine::OverlayOptions options;
    options.isModal = true;
    options.effect = engine::Effect::Fade;
    options.durationMs = kOverlayFadeMs;
    options.dimAlpha = 0;  // the overlay dims the screen below the top bar itself
    app_.device.scenes().showOverlay(screens::kWaitingOverlay, options);
}

// ---------------------------------------------------------------- the room list

engine::Json Multiplayer::roomList() const {
    return toJson(client_->roomList());
}

engine::Json Multiplayer::toJson(const engine::RoomList& rooms) {
    engine::Json list = engine::Json::object();
    for (const auto& [name, room] : rooms) {
        list[name] = {
            {"name", room.name.empty() ? name : room.name},
            {"playerCount", room.playerCount},
            {"maxPlayers", room.maxPlayers},
            {"removed", room.removed},
            {"open", room.open},
            {"visible", room.visible},
            {"customProperties",
             room.customProperties.is_object() ? room.customProperties : engine::Json::object()}};
    }
    return list;
}

std::string Multiplayer::userIdText(const engine::Json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer()) return id.dump();
    if (id.is_number()) return numberOf(id.get<double>()).dump();
    return id.is_null() ? std::string() : id.dump();
}

}  // namespace quiz
