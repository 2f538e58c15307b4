// The base of the game's screens: a screen whose late callbacks (its timers, tween ends,
// download progress, touches during the slide away) do nothing once the player has left it.
// Leaving starts with hide(Will); from then on the screen only waits to be destroyed.
#pragma once
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "shell/screen.h"

namespace quiz {

class GameScreen : public Screen {
  public:
    using Screen::Screen;
    ~GameScreen() override { *alive_ = false; }

    void hide(engine::Phase phase) override {
        if (phase == engine::Phase::Will && *alive_) {
            *alive_ = false;
            onLeaving();
        }
        Screen::hide(phase);
    }

  protected:
    /// Called once as the screen starts to be hidden: stop per-frame work here.
    virtual void onLeaving() {}
    /// True once the screen has started to be hidden.
    bool hasLeft() const { return !*alive_; }

    /// Wraps a callback so that it runs only while this screen is shown.
    template <typename F>
    auto whileShown(F fn) {
        std::weak_ptr<bool> alive = alive_;
        return [alive, fn = std::move(fn)](auto&&... args) {
            auto a = alive.lock();
            if (a && *a) fn(std::forward<decltype(args)>(args)...);
        };
    }

    /// A screen timer: cancelled when the screen is left, and harmless if it fires later. It
    /// waits while the game is held (holdGame).
    engine::TimerId after(double delayMs, std::function<void()> fn, int iterations = 1) {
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

  public:
    void holdGame(bool held) override {
        if (held == held_ || hasLeft()) return;
        held_ = held;
        auto& loop = app.device.loop();
        const double now = loop.sinceLaunchMs();
        for (auto& t : timers_) {
            if (held && t->id) {
                loop.cancel(t->id);
                t->id = 0;
                t->remainingMs = std::max(0.0, t->dueMs - now);
            } else if (!held && !t->id) {
                schedule(t, t->remainingMs);
            }
        }
        onHold(held);
    }

  protected:
    /// Called when the game is held or let go on: a per-frame countdown stops and resumes
    /// here.
    virtual void onHold(bool /*held*/) {}
    bool isHeld() const { return held_; }

    /// A click handler (press and release on the target) that only acts while shown.
    engine::TouchListener onClick(std::function<void()> fn, engine::SoundId sound = 0) {
        return app.utils->createClickHandler(
            whileShown([fn = std::move(fn)](engine::TouchEvent&) { fn(); }), sound);
    }

  private:
    // A timer that can be held: its repeats are chained one by one, so a hold stops it between
    // two firings and lets it go on with what was left of its delay.
    struct HeldTimer {
        std::function<void()> fn;
        double delayMs = 0, dueMs = 0, remainingMs = 0;
        int left = 1;  // firings left; 0 or less: forever
        engine::TimerId id = 0;
    };

    engine::TimerId schedule(const std::shared_ptr<HeldTimer>& t, double delayMs) {
        t->dueMs = app.device.loop().sinceLaunchMs() + delayMs;
        std::weak_ptr<HeldTimer> weak = t;
        t->id = app.utils->performWithDelay(delayMs, whileShown([this, weak] { fire(weak); }));
        return t->id;
    }

    void fire(const std::weak_ptr<HeldTimer>& weak) {
        auto t = weak.lock();
        if (!t) return;
        t->id = 0;
        if (t->left == 1) {
            std::erase(timers_, t);
        } else {
            if (t->left > 1) --t->left;
            schedule(t, t->delayMs);
        }
        auto fn = t->fn;  // the timer may be gone once it has run
        fn();
    }

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::shared_ptr<HeldTimer>> timers_;
    bool held_ = false;
};

}  // namespace quiz
