// The duel client's record: the requests to the rooms service (join, create, quit), the
// reactions to what the service reports, and the duel messages between the two devices.
#include "duel/multiplayer.h"

#include <cmath>

#include "shell/app.h"

namespace quiz {

namespace {

constexpr int kMaxPlayers = 2;
// The shortest time to live the service takes (0 would leave its default): an empty room ends
// at once.
constexpr double kEmptyRoomTtlMs = 1;
// A lost connection is tried again after this pause, not on every frame.
constexpr double kRetryDelayMs = 1000;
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
    installCallbacks();
    frameHook_ =
        app_.device.loop().addFrameHook(kRoomsPollHookOrder, [this](double) { client_->poll(); });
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
    cb.createdRoom = [this](const std::string&) { onInRoom(); };
    cb.joinedRoom = [this](const std::string& room,
                           const std::vector<engine::RoomsPlayer>& players) {
        onInRoom();
        onJoinedRoom(room, players);
    };
    // A refused join leaves the player in the lobby, free to choose another room; the refused
    // room is lastRoomJoined, so a fresh list no longer shows it.
    cb.joinFailed = [this](const std::string& room, engine::JoinRefusal, const std::string& text) {
        app_.device.log().info("rooms: joining \"" + room + "\" was refused: " + text);
        joinInProgress = false;
        notify(EVENT_ROOMS_LIST, roomList());
    };
    cb.playerEntered = [this](const engine::RoomsPlayer& player) { onPlayerEntered(player); };
    cb.playerLeft = [this](const engine::RoomsPlayer&) { onPlayerLeft(); };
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
}

void Multiplayer::notify(int code, const engine::Json& payload) {
    if (!messageHandler) return;       // without a handler the message is dropped
    Handler handler = messageHandler;  // the handler may replace itself (a change of screen)
    handler(code, payload);
}

void Multiplayer::onEnteredLobby() {
    notify(EVENT_ROOMS_LIST, roomList());
    if (client_->state() != engine::RoomsState::inLobby) return;
    if (pendingJoin) {
        joinInProgress = true;
        client_->joinRoom(roomToJoin);
    } else if (pendingCreate) {
        client_->createRoom(roomOptions);
    }
}

void Multiplayer::onInRoom() {
    pendingJoin = false;
    joinInProgress = false;
    pendingCreate = false;
    roomToJoin.clear();
}

void Multiplayer::onLost() {
    if (pendingJoin) {
        retryLater();
        return;
    }
    joinInProgress = false;
    if (pendingCreate) retryLater();
}

void Multiplayer::retryLater() {
    if (retryTimer_) return;
    retryTimer_ = app_.device.loop().performWithDelay(kRetryDelayMs,
                                                      [this, alive = std::weak_ptr<int>(alive_)] {
                                                          if (alive.expired()) return;
                                                          retryTimer_ = 0;
                                                          if (pendingJoin || pendingCreate)
                                                              connectOrEnterLobby();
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
    if (players.size() != kMaxPlayers || !messageHandler) return;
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
    notify(EVENT_START_GAME, {{"idRoom", room}, {"isFirstPlayer", false}});
}

// Another player entered the room this device created: the duel starts, this device first.
void Multiplayer::onPlayerEntered(const engine::RoomsPlayer& player) {
    closeRoom();
    app_.game->opponentName = player.displayName;
    notify(EVENT_START_GAME, {{"idRoom", client_->roomName()}, {"isFirstPlayer", true}});
}

void Multiplayer::onPlayerLeft() {
    pendingJoin = false;
    if (client_->state() == engine::RoomsState::inRoom) client_->leaveRoom();
    if (app_.game->isPlaying) showOpponentLeft();
}

void Multiplayer::showOpponentLeft() {
    App& app = app_;
    app_.device.ui().showAlert(
        kOpponentLeftTitle, kOpponentLeftText, {"OK"},
        [&app, life = std::weak_ptr<int>(alive_)](const engine::AlertResult&) {
            // Closed another way (the back key) it ends the duel all the same: the game
            // beneath cannot go on without the opponent.
            if (life.expired()) return;
            if (app.multiplayer) app.multiplayer->quit(true);
            app.utils->clearBackStack(1);
            app.device.scenes().removeHidden();
            app.utils->goTo("scene_game_type", engine::Effect::SlideRight);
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
    userId_ = app_.user->publicId;
    displayName_ = app_.user->name;
    auto state = client_->state();
    if (state == engine::RoomsState::inLobby || state == engine::RoomsState::inRoom) {
        notify(EVENT_ROOMS_LIST, roomList());
        return;
    }
    connectOrEnterLobby();
}

void Multiplayer::setCallback(Handler handler) {
    messageHandler = std::move(handler);
}

void Multiplayer::sendMessage(const DuelMessage& message) {
    if (client_->state() != engine::RoomsState::inRoom) return;
    client_->raiseEvent(message.code, message.payload);
}

void Multiplayer::createGame(const std::string& opponentNickname) {
    if (joinInProgress) return;
    const auto& user = *app_.user;
    if (userId_.empty()) {
        userId_ = user.publicId;
        displayName_ = user.name;
    }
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
    roomOptions = std::move(options);
    pendingCreate = true;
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

void Multiplayer::joinGame(const std::string& roomName) {
    if (joinInProgress) return;
    if (userId_.empty()) {
        userId_ = app_.user->publicId;
        displayName_ = app_.user->name;
    }
    pendingJoin = true;
    pendingCreate = false;  // a new request replaces a creation still pending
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
    engine::OverlayOptions options;
    options.isModal = true;
    options.effect = engine::Effect::Fade;
    options.durationMs = kOverlayFadeMs;
    options.dimAlpha = 0;  // the overlay dims the screen below the top bar itself
    app_.device.scenes().showOverlay("multiplayer_waiting_for_opponent", options);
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
