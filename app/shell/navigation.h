// Navigation with the app's back stack: opening a screen, going back, and the clean-up of a
// screen being left (its timers and animations cancelled, its drawing removed, the screen
// removed so that its next visit builds it anew). Part of the toolbox behind app.utils.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"

namespace quiz {

struct App;

class Navigation {
  public:
    explicit Navigation(App& app) : app_(app) {}
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    /// Opens a screen by name (effect absent: slide left, 300 ms) and appends it to the back
    /// stack. Returns true.
    bool goTo(const std::string& sceneName, std::optional<engine::Effect> effect = {},
              engine::Json params = engine::Json::object(), bool removeCurrent = false);
    /// Returns to the previous entry of the back stack (effect absent: slide right). False, and
    /// nothing happens, when the stack holds one entry or fewer.
    bool goBack(std::optional<engine::Effect> effect = {},
                engine::Json params = engine::Json::object());
    /// Keeps the first `count` entries of the back stack.
    void clearBackStack(int count = 1);
    /// The current screen object.
    engine::Scene* getCurrentScene() const;
    /// The standard handler for a screen being hidden; `scene` is the screen being hidden
    /// (the current one when absent).
    void destroyCurrentScene(engine::Phase phase, engine::Scene* scene = nullptr);
    /// The isDestroyed mark of the current screen.
    bool isSceneDestroyed() const;
    /// The back stack, oldest first.
    const std::vector<std::string>& backStack() const { return backStack_; }

  private:
    App& app_;
    std::vector<std::string> backStack_;
    std::string sceneBeingHidden_;
};

}  // namespace quiz
