// The screen kit's timers that a held game stops and lets go on, and its click handler: see
// screen.h.
#include "shell/screen.h"

#include <algorithm>

namespace quiz {

// Each timer runs as a chain of single firings: after records it in timers_, schedule arms one
// firing, and fire arms the next before running the callback. An id of 0 marks a timer that is not
// armed. Holding cancels the armed ones and keeps the rest of their delay; letting go arms them
// again with it.
void Screen::holdGame(bool held) {
    if (held == held_ || hasLeft()) return;
    held_ = held;
    auto& loop = app.device.loop();
    const double now = loop.sinceLaunchMs();
    for (auto& t : timers_) {
        if (held && t->id) {
            loop.cancel(t->id);
            t->id = 0;
            // A 2000 ms timer held after 500 ms keeps 1500; one already overdue keeps 0, not a
            // negative delay.
            t->remainingMs = std::max(0.0, t->dueMs - now);
        } else if (!held && !t->id) {
            schedule(t, t->remainingMs);
        }
    }
    onHold(held);
}

engine::TimerId Screen::after(double delayMs, std::function<void()> fn, int iterations) {
    auto t = std::make_shared<HeldTimer>();
    t->fn = whileShown(std::move(fn));
    t->delayMs = delayMs;
    t->left = iterations;
    timers_.push_back(t);
    if (held_) {
        t->remainingMs = delayMs;
        return 0;
    }
    return schedule(t, delayMs);
}

engine::TouchListener Screen::onClick(std::function<void()> fn, engine::SoundId sound) {
    return app.utils->createClickHandler(
        whileShown([fn = std::move(fn)](engine::TouchEvent&) { fn(); }), sound);
}

engine::TimerId Screen::schedule(const std::shared_ptr<HeldTimer>& t, double delayMs) {
    t->dueMs = app.device.loop().sinceLaunchMs() + delayMs;
    std::weak_ptr<HeldTimer> weak = t;
    t->id = app.utils->performWithDelay(delayMs, whileShown([this, weak] { fire(weak); }));
    return t->id;
}

void Screen::fire(const std::weak_ptr<HeldTimer>& weak) {
    auto t = weak.lock();
    if (!t) return;
    t->id = 0;
    if (t->left == 1) {
        std::erase(timers_, t);
    } else {
        // A count of 3 goes 3, 2, 1 and is then erased; 0 or less stays as it is and repeats.
        if (t->left > 1) --t->left;
        schedule(t, t->delayMs);
    }
    auto fn = t->fn;  // the timer may be gone once it has run
    fn();
}

}  // namespace quiz
