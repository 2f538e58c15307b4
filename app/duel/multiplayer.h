// The duel's client of the realtime rooms service: lobby, room creation and joining, the
// duel messages between the two devices, and the end of the duel when the opponent leaves.
// It exists only once the lobby has been opened (App::multiplayer is null before).
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "engine/json.h"

namespace quiz {

struct App;

/// Duel message codes and local notification codes.
constexpr int EVENT_READY = 0;
constexpr int EVENT_START_DOWNLOAD = 1;
constexpr int EVENT_BET_SELECTED = 2;
constexpr int EVENT_ANSWER_SELECTED = 3;
constexpr int EVENT_ROOMS_LIST = 100;
constexpr int EVENT_START_GAME = 101;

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
    explicit Multiplayer(App& app);
    ~Multiplayer();

    void init();
    void setCallback(Handler handler);
    void sendMessage(const DuelMessage& message);
    void createGame(const std::string& opponentNickname);
    void joinGame(const std::string& roomName);
    void quit(bool force);
    void waitForOpponent();
    std::optional<std::string> lastRoomJoined;

  private:
    App& app_;
    Handler messageHandler_;
};

}  // namespace quiz
