// The duel client's record. The rooms-service connection comes with the duel screens; until
// then the module only keeps its handler and ends a duel locally.
#include "duel/multiplayer.h"

#include "shell/app.h"

namespace quiz {

DuelMessage Message::answerSelected(const std::optional<std::string>& answer,
                                    std::optional<int> bet, bool goodAnswer, double answerTime) {
    engine::Json payload = {{"goodAnswer", goodAnswer}, {"answerTime", answerTime}};
    if (answer) payload["answer"] = *answer;
    if (bet) payload["bet"] = *bet;
    return {EVENT_ANSWER_SELECTED, payload};
}

Multiplayer::Multiplayer(App& app) : app_(app) {}
Multiplayer::~Multiplayer() = default;

void Multiplayer::init() {}

void Multiplayer::setCallback(Handler handler) {
    messageHandler_ = std::move(handler);
}

void Multiplayer::sendMessage(const DuelMessage&) {}

void Multiplayer::createGame(const std::string&) {}

void Multiplayer::joinGame(const std::string& roomName) {
    lastRoomJoined = roomName;
}

void Multiplayer::quit(bool) {
    if (app_.game) app_.game->isPlaying = false;
}

void Multiplayer::waitForOpponent() {
    engine::OverlayOptions options;
    options.durationMs = 400;
    app_.device.scenes().showOverlay("multiplayer_waiting_for_opponent", options);
}

}  // namespace quiz
