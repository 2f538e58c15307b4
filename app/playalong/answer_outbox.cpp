// The play-along's answers on their way to the back-end (see answer_outbox.h).
#include "playalong/answer_outbox.h"

#include <limits>

#include "backend/api.h"
#include "game/game.h"
#include "playalong/scenes.h"
#include "shell/app.h"
#include "shell/utils.h"

namespace quiz {

namespace {

// The back-end's word that it has this answer already: an earlier copy got through.
constexpr const char* kAlreadyAnswered = "Vous avez déjà répondu à cette question.";

/// A failure of the way there, not the back-end's refusal: worth sending again.
bool isTransportFailure(const std::string& message) {
    return message == Api::kNoConnection || message == Api::kGenericError ||
           message == Api::kNetworkError;
}

}  // namespace

std::optional<int> rankIn(const engine::Json& data) {
    if (!data.is_object()) return std::nullopt;
    auto it = data.find("rank");
    if (it == data.end() || !it->is_number()) return std::nullopt;
    const double rank = it->get<double>();
    if (rank < 0 || rank > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(rank);
}

void AnswerOutbox::send(engine::Json body, double deadlineMs) {
    ++pending_;
    attempt(std::make_shared<engine::Json>(std::move(body)), deadlineMs);
}

// Each attempt and its callbacks hold the outbox and the game weakly: nothing runs once the
// app or its game is gone.
void AnswerOutbox::attempt(std::shared_ptr<engine::Json> body, double deadlineMs) {
    App& a = app_;
    std::weak_ptr<int> life = alive_;
    auto game = a.game->lifetime();
    a.api->call(
        a.api->playAlongChoice, *body,
        [this, &a, life, game](const engine::Json& data) {
            if (life.expired() || game.expired()) return;
            if (auto rank = rankIn(data)) a.game->rank = *rank;
            settled();
        },
        [this, &a, life, game, body, deadlineMs](const std::string& message) {
            if (life.expired() || game.expired()) return;
            if (message == kAlreadyAnswered) return settled();
            if (!isTransportFailure(message)) return notCounted(*body, message);
            if (a.device.loop().nowMs() + kRetryMs > deadlineMs)
                return notCounted(*body, "the answer window closed during an outage");
            a.device.loop().performWithDelay(kRetryMs, [this, life, game, body, deadlineMs] {
                if (life.expired() || game.expired()) return;
                attempt(body, deadlineMs);
            });
        },
        {}, true);
}

void AnswerOutbox::settled() {
    if (pending_ > 0) --pending_;
}

void AnswerOutbox::notCounted(const engine::Json& body, const std::string& why) {
    settled();
    app_.device.log().warning("play-along answer to question " +
                              body.value("question", engine::Json()).dump() +
                              " not counted: " + why);
    if (auto* view = dynamic_cast<StepView*>(app_.utils->getCurrentScene()))
        view->showNotice(kNotCounted);
}

}  // namespace quiz
