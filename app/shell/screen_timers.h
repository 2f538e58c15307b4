// The registry of a screen's cancellable timers: every timer started through it is cancelled
// when the screen is left (and when the app ends). Part of the toolbox behind app.utils.
#pragma once
#include <functional>
#include <vector>

#include "engine/device.h"

namespace quiz {

struct App;

class ScreenTimers {
  public:
    explicit ScreenTimers(App& app) : app_(app) {}
    ~ScreenTimers();
    ScreenTimers(const ScreenTimers&) = delete;
    ScreenTimers& operator=(const ScreenTimers&) = delete;

    /// Starts a timer recorded in the registry; with a repeat count it fires that many times.
    engine::TimerId performWithDelay(double delayMs, std::function<void()> fn, int iterations = 1);
    /// Cancels every timer of the registry (fired ones harmlessly) and empties it.
    void cancelAllTimers();

  private:
    App& app_;
    std::vector<engine::TimerId> registry_;
};

}  // namespace quiz
