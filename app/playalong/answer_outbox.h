// The play-along's answers on their way to the back-end. An answer is sent, and sent again
// through a brief outage, until the back-end has it or its question's answer window has
// closed; the back-end refuses a second copy of an answer, so sending again is safe. An answer
// that could not be counted is reported to the screen in play, discreetly.
#pragma once
#include <memory>
#include <optional>

#include "engine/json.h"

namespace quiz {

struct App;

/// A rank in a back-end answer's data, when there is one.
std::optional<int> rankIn(const engine::Json& data);

class AnswerOutbox {
  public:
    static constexpr const char* kNotCounted = "Votre réponse n'a pas pu être prise en compte.";
    static constexpr double kRetryMs = 1000;

    explicit AnswerOutbox(App& app) : app_(app) {}

    /// Sends a `playAlongChoice` body; retries until the wall clock (loop ms) passes
    /// `deadlineMs`.
    void send(engine::Json body, double deadlineMs);
    /// Answers sent and not yet settled (counted or given up).
    int pending() const { return pending_; }

  private:
    void attempt(std::shared_ptr<engine::Json> body, double deadlineMs);
    void settled();
    void notCounted(const engine::Json& body, const std::string& why);

    App& app_;
    int pending_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quiz
