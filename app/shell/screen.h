// The base of every screen of the app: reaches the shared records through the App and, when
// hidden, cleans itself up with destroyCurrentScene (every timer and animation cancelled,
// every drawing object removed, the screen removed so its next visit builds it anew).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/scene.h"
#include "shell/app.h"

namespace quiz {

class Screen : public engine::Scene {
  public:
    explicit Screen(App& app) : app(app) {}
    /// Calls destroyCurrentScene of utils; screens that override it call Screen::hide too.
    void hide(engine::Phase phase) override { app.utils->destroyCurrentScene(phase, this); }
    /// Set when the screen has been hidden and emptied.
    bool isDestroyed = false;
    /// Holds (true) or lets go on (false) what moves a game on by itself: its timers and its
    /// countdown wait while the player is asked whether to quit. Screens without such things
    /// ignore it.
    virtual void holdGame(bool /*held*/) {}

  protected:
    App& app;
};

}  // namespace quiz
