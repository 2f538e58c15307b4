// The duel's client of the realtime rooms service: lobby, room creation and joining, the
// duel messages between the two devices, and the end of the duel when the opponent leaves.
// It exists only once the lobby has been opened (App::multiplayer is null before); from then
// on it gives the rooms client its turn on every frame.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/event_loop.h"
#include "engine/json.h"
#include "engine/rooms_client.h"

namespace quiz {

struct App;

/// Duel message codes and local notification codes.
constexpr int EVENT_READY = 0;
constexpr int EVENT_START_DOWNLOAD = 1;
constexpr int EVENT_BET_SELECTED = 2;
constexpr int EVENT_ANSWER_SELECTED = 3;
constexpr int EVENT_ROOMS_LIST = 100;
constexpr int EVENT_START_GAME = 101;
/// The rooms service cannot be reached; the lobby says so while the client tries again.
constexpr int EVENT_ROOMS_UNREACHABLE = 102;
/// The service refused the join asked for: {"room", "reason"} ("full", "closed", "gone",
/// "alreadyInside", "reserved", "other").
constexpr int EVENT_JOIN_REFUSED = 103;

/// True for the codes of duel messages (sent between the devices), as opposed to local
/// notifications.
constexpr bool isDuelMessage(int code) {
    return code >= 0 && code < EVENT_ROOMS_LIST;
}

/// A code and its payload, as handlers receive them and sendMessage takes them.
struct DuelMessage {
    int code = 0;
    engine::Json payload;
};

/// The constructors of the duel messages.
struct Message {
    static DuelMessage ready() { return {EVENT_READY, nullptr}; }
    static DuelMessage startDownload() { return {EVENT_START_DOWNLOAD, nullptr}; }
    static DuelMessage betSelected(int value) { return {EVENT_BET_SELECTED, value}; }
    static DuelMessage answerSelected(const std::optional<std::string>& answer,
                                      std::optional<int> bet, bool goodAnswer, double answerTime);
};

class Multiplayer {
  public:
    using Handler = std::function<void(int code, const engine::Json& payload)>;
    /// Makes the rooms client (App::roomsClientFactory) and gives it a turn every frame.
    explicit Multiplayer(App& app);
    ~Multiplayer();
    Multiplayer(const Multiplayer&) = delete;
    Multiplayer& operator=(const Multiplayer&) = delete;

    /// Takes the player's identity from `user`; hands the current room list to the handler at
    /// once when in the lobby or a room, otherwise connects (the list follows the lobby entry).
    void init();
    /// Installs the handler of messages and notifications, replacing the previous one. A duel
    /// screen names the duel message codes it takes: a duel message reaches only a handler that
    /// takes its code; until one is shown it is held, in order, and handed to the first screen
    /// that takes it (the other device may run a screen ahead). Notifications reach any handler.
    void setCallback(Handler handler, std::vector<int> duelCodes = {});
    /// Sends a duel message to the other player; outside a room nothing is sent.
    void sendMessage(const DuelMessage& message);
    /// Asks for a new room, reserved for that nickname unless it is empty; with an invitation
    /// code the room is not listed and only the friend who types its code can join it.
    void createGame(const std::string& opponentNickname, bool withInviteCode = false);
    /// Asks to join the game of that invitation code.
    void joinByCode(const std::string& code);
    /// The invitation code of this device's room, empty when it has none.
    std::string inviteCode() const { return client_->inviteCode(); }
    /// Asks to join the named room.
    void joinGame(const std::string& roomName);
    /// Asks the service for any opponent who is looking too; the duel starts as with a room
    /// (EVENT_START_GAME), the player who waited longer first.
    void quickMatch();
    /// Stops looking for an opponent.
    void cancelQuickMatch();
    /// A quick match was asked for and no opponent found yet.
    bool quickMatchPending() const { return pendingQuickMatch_; }
    /// Offers the opponent of the duel just ended a new one ("Revanche"); an overlay shows
    /// until the answer. The new duel starts on both devices as any duel does, this one first.
    void proposeRematch();
    /// Withdraws this device's rematch offer and leaves for the choice of a game.
    void cancelRematch();
    /// A rematch is offered or answered: the end-of-game alert it replaced leads nowhere.
    bool rematchUnderWay() const { return rematch_ != Rematch::none; }
    /// The opponent of the last duel, as the rematch texts name it.
    const std::string& lastOpponentName() const { return lastOpponentName_; }
    /// Ends the duel: leaves the room, or the service when not in a room or when forced.
    void quit(bool force);
    /// Shows the waiting overlay, modal, fading in over 400 ms.
    void waitForOpponent();

    /// The room list as last known, as handed with EVENT_ROOMS_LIST: room name -> {"name",
    /// "playerCount", "maxPlayers", "removed", "open", "visible", "customProperties"}.
    engine::Json roomList() const;
    /// The service client (tests read its state).
    engine::RoomsClient& client() { return *client_; }

    /// True once a duel has started on this device (EVENT_START_GAME) until it ends.
    bool inDuel() const { return inDuel_; }
    /// The duel has reached its end (the final's outcome): a lost session no longer matters.
    void duelOver();
    /// The duel messages received early and not yet handed to a screen (tests read them).
    std::size_t heldMessages() const { return held_.size(); }

    // Module state.
    Handler messageHandler;
    bool pendingJoin = false;
    bool joinInProgress = false;
    bool pendingCreate = false;
    std::string roomToJoin;
    engine::RoomOptions roomOptions;
    std::optional<std::string> lastRoomJoined;
    /// This device's own draw for the order of the lobby's rows.
    std::uint64_t lobbySeed = 0;

    /// The room list of the client in the form handlers receive.
    static engine::Json toJson(const engine::RoomList& rooms);
    /// The user id sent to the service: the text of `id` (a number written in decimal).
    static std::string userIdText(const engine::Json& id);

  private:
    void installCallbacks();
    engine::RoomOptions optionsFor(const std::string& opponentNickname) const;
    void deliverHeld();
    bool duelActive() const;
    void onFrame();
    void showConnectionOverlay(const char* text);
    void hideConnectionOverlay();
    void onRoomGoneWhileWaiting();
    void notify(int code, const engine::Json& payload);
    /// Connects when disconnected, or enters the lobby when connected outside it.
    void connectOrEnterLobby();
    /// Fetches a rooms ticket, then connects with it and enters the lobby.
    void connectWithTicket();
    /// Reaction to a lost connection or a connection error while a request is pending.
    void retryLater();
    void closeRoom();
    void onEnteredLobby();
    void onInRoom();
    void onLost();
    void onJoinedRoom(const std::string& room, const std::vector<engine::RoomsPlayer>& players);
    void onPlayerEntered(const engine::RoomsPlayer& player);
    void onPlayerLeft();
    void showOpponentLeft();
    void endDuelAfterLoss();
    // rematch.cpp
    enum class Rematch { none, offering, offered, accepted };
    void installRematchCallbacks();
    void onRematchProposed(const engine::RoomsPlayer& from);
    void showRematchOffer();
    void onRematchDeclined(const std::string& reason);
    void onRematchWithdrawn();
    void onRematchLost();
    /// Starts a duel whose room is in: a rematch's start leads to the new duel from any screen.
    void startDuel(const engine::Json& params);
    void showRematchEnd(const char* text);

    App& app_;
    std::unique_ptr<engine::RoomsClient> client_;
    engine::ListenerId frameHook_ = 0;
    engine::TimerId retryTimer_ = 0;
    std::string userId_, displayName_;
    bool ticketPending_ = false;
    std::vector<int> duelCodes_;
    std::vector<DuelMessage> held_;
    bool delivering_ = false, deliveryDue_ = false;
    bool inDuel_ = false;             // a duel started on this device and has not ended
    bool lobbyWanted_ = false;        // the lobby asked for the service (init), not left
    bool pendingQuickMatch_ = false;  // a quick match was asked for, no room yet
    std::string codeToJoin_;          // the pending join is by this invitation code
    bool ownReconnecting_ = false;    // the "connection lost" overlay is shown
    bool opponentAway_ = false;       // the "opponent reconnecting" overlay is shown
    bool waitingBeforeDrop_ = false;  // the waiting overlay was up when a drop overlay took it
    bool lossShown_ = false;          // the end-of-duel alert for a lost session is up
    double unreachableDelayMs_ = 0;   // the lobby's next retry, doubling up to a ceiling
    Rematch rematch_ = Rematch::none;
    bool rematchOfferHeld_ = false;   // an offer came while this device still played the final
    bool rematchTalk_ = false;        // a rematch was offered since the duel's end
    std::uint64_t rematchAlert_ = 0;  // the offer's alert (an engine::AlertId), 0 when none
    std::string lastOpponentName_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quiz
