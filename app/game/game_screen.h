// The base of the game's screens: a screen whose late callbacks (its timers, tween ends,
// download progress, touches during the slide away) do nothing once the player has left it.
// Leaving starts with hide(Will); from then on the screen only waits to be destroyed.
#pragma once
#include <functional>
#include <memory>
#include <utility>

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

    /// A screen timer: cancelled when the screen is left, and harmless if it fires later.
    engine::TimerId after(double delayMs, std::function<void()> fn, int iterations = 1) {
        return app.utils->performWithDelay(delayMs, whileShown(std::move(fn)), iterations);
    }

    /// A click handler (press and release on the target) that only acts while shown.
    engine::TouchListener onClick(std::function<void()> fn, engine::SoundId sound = 0) {
        return app.utils->createClickHandler(
            whileShown([fn = std::move(fn)](engine::TouchEvent&) { fn(); }), sound);
    }

  private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quiz
