// What the screens of the broadcast play-along share with its engine: the step-by-step view
// that a question screen offers while it stays current.
#pragma once
#include <string>

#include "engine/json.h"

namespace quiz {

/// A screen the engine drives step by step while it stays current: the engine hands it each
/// new moment ({section, step, instant}) instead of opening it again.
class StepView {
  public:
    virtual ~StepView() = default;
    virtual void updateView(const engine::Json& params) = 0;
    /// Whether the screen shows this section (an answer screen shows one question only).
    virtual bool shows(const engine::Json& section) const {
        (void)section;
        return true;
    }
    /// A short, discreet message for the player (an answer that could not be counted).
    virtual void showNotice(const std::string&) {}
};

}  // namespace quiz
