// The screen kit: the base of every screen and overlay of the app. It reaches the shared
// records through the App, and it owns the one lifetime guard of a visit: callbacks that
// arrive late (timers, tween ends, network answers, alert buttons, touches during the slide
// away) do nothing once the player has begun to leave. Leaving starts with hide(Will); from
// then on the screen only waits to be destroyed. A screen, when hidden, cleans itself up with
// destroyCurrentScene (every timer and animation cancelled, every drawing object removed, the
// screen removed so that its next visit builds it anew); an overlay leaves the screen beneath
// untouched.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene.h"
#include "shell/app.h"
#include "shell/app_modules.h"

namespace quiz {

class Screen : public engine::Scene {
  public:
    explicit Screen(App& app) : app(app) {}
    ~Screen() override { *alive_ = false; }

    /// Ends the visit (hide(Will)), then calls destroyCurrentScene of utils; screens that
    /// override it call Screen::hide too.
    void hide(engine::Phase phase) override {
        leave(phase);
        app.utils->destroyCurrentScene(phase, this);
    }
    /// Set when the screen has been hidden and emptied.
    bool isDestroyed = false;
    /// Holds (true) or lets go on (false) what moves a game on by itself: its timers (after)
    /// and its countdown (onHold) wait while the player is asked whether to quit.
    void holdGame(bool held);

  protected:
    /// Called once as the screen starts to be hidden: stop per-frame work here.
    virtual void onLeaving() {}
    /// True once the screen has started to be hidden.
    bool hasLeft() const { return !*alive_; }
    /// The end of the visit without the clean-up of a screen (what an overlay's hide does).
    void leave(engine::Phase phase) {
        if (phase == engine::Phase::Will && *alive_) {
            *alive_ = false;
            onLeaving();
        }
    }

    /// Wraps a callback so that it runs only while this screen is shown.
    template <typename F>
    auto whileShown(F fn) {
        std::weak_ptr<bool> alive = alive_;
        return [alive, fn = std::move(fn)](auto&&... args) {
            auto a = alive.lock();
            if (a && *a) fn(std::forward<decltype(args)>(args)...);
        };
    }
    /// The visit, for a callback that does some work whatever happens (an activity indicator
    /// to hide) and the rest only while the screen is shown: see isShown.
    std::weak_ptr<bool> visit() const { return alive_; }
    /// True while the visit that gave `visit` goes on.
    static bool isShown(const std::weak_ptr<bool>& visit) {
        auto a = visit.lock();
        return a && *a;
    }

    /// A screen timer: cancelled when the screen is left, and harmless if it fires later. It
    /// waits while the game is held (holdGame).
    engine::TimerId after(double delayMs, std::function<void()> fn, int iterations = 1);
    /// A click handler (press and release on the target) that only acts while shown.
    engine::TouchListener onClick(std::function<void()> fn, engine::SoundId sound = 0);

    /// Called when the game is held or let go on: a per-frame countdown stops and resumes
    /// here.
    virtual void onHold(bool /*held*/) {}
    bool isHeld() const { return held_; }

    App& app;

  private:
    // A timer that can be held: its repeats are chained one by one, so a hold stops it between
    // two firings and lets it go on with what was left of its delay.
    struct HeldTimer {
        std::function<void()> fn;
        double delayMs = 0, dueMs = 0, remainingMs = 0;
        int left = 1;  // firings left; 0 or less: forever
        engine::TimerId id = 0;
    };
    engine::TimerId schedule(const std::shared_ptr<HeldTimer>& t, double delayMs);
    void fire(const std::weak_ptr<HeldTimer>& weak);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::shared_ptr<HeldTimer>> timers_;
    bool held_ = false;
};

/// A modal overlay (the duel's panels): the kit's guard, timers and clicks, but hiding it
/// leaves the screen beneath, its timers and its animations untouched.
class Overlay : public Screen {
  public:
    using Screen::Screen;
    void hide(engine::Phase phase) override { leave(phase); }
};

}  // namespace quiz
