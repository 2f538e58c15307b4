// The registry of cancellable screen timers: see screen_timers.h.
#include "shell/screen_timers.h"

#include "shell/app.h"

namespace quiz {

// Nothing of this app may fire once it is gone.
ScreenTimers::~ScreenTimers() {
    cancelAllTimers();
}

engine::TimerId ScreenTimers::performWithDelay(double delayMs, std::function<void()> fn,
                                               int iterations) {
    auto id = app_.device.loop().performWithDelay(delayMs, std::move(fn), iterations);
    registry_.push_back(id);
    return id;
}

void ScreenTimers::cancelAllTimers() {
    auto timers = std::move(registry_);
    registry_.clear();
    for (auto id : timers) app_.device.loop().cancel(id);
}

}  // namespace quiz
