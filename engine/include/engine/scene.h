// Screens ("scenes") and the scene manager: screen classes registered by name, built on
// demand with a parameter record, moved between with a transition, and told of their
// life-cycle moments in a fixed order; plus modal overlays over the current screen.
//
// Order of one change from screen A to screen B:
//   A.hide(Will)  ->  (B built: B.create(params) if it has no view)  ->  B.show(Will, params)
//   -> the transition runs (durationMs)  ->  A.hide(Did)  ->  B.show(Did, params)
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/json.h"

namespace engine {

class Device;

/// Which half of a show or hide moment is being reported.
enum class Phase { Will, Did };

/// The visual effect of a change of screen.
enum class Effect { None, SlideLeft, SlideRight, SlideUp, SlideDown, Fade };

/// An effect and its duration; Effect::None is an instant change.
struct Transition {
    Effect effect = Effect::None;
    double durationMs = 0;
};

/// A screen. Subclasses build their display objects into `view()` in `create`.
class Scene {
  public:
    virtual ~Scene() = default;
    /// Called once when the screen is built, with the parameters of the visit.
    virtual void create(const Json& params) { (void)params; }
    /// Called as the screen is about to appear (Will) and once it has appeared (Did).
    virtual void show(Phase phase, const Json& params) {
        (void)phase;
        (void)params;
    }
    /// Called as the screen is about to be hidden (Will) and once it has been hidden (Did).
    virtual void hide(Phase phase) { (void)phase; }
    /// Called just before the screen's view is destroyed.
    virtual void destroy() {}

    /// The drawing layer holding everything the screen draws.
    Group& view() const { return *view_; }
    std::shared_ptr<Group> viewPtr() const { return view_; }
    /// The name the screen was registered under.
    const std::string& name() const { return name_; }

    // engine-internal
    void attachInternal(std::string name, std::shared_ptr<Group> view) {
        name_ = std::move(name);
        view_ = std::move(view);
    }

  private:
    std::string name_;
    std::shared_ptr<Group> view_;
};

/// Builds a screen of a registered class.
using SceneFactory = std::function<std::unique_ptr<Scene>()>;

/// Options of a modal overlay.
struct OverlayOptions {
    bool isModal = true;  // dims the screen and takes every touch
    Effect effect = Effect::Fade;
    double durationMs = 400;
    Json params = Json::object();
    /// Opacity of the dimming layer behind a modal overlay.
    double dimAlpha = 0.5;
};

/// The scene manager of one device. Its layer is put into the display tree by the app.
class SceneManager {
  public:
    explicit SceneManager(Device& device);
    /// Deletes every screen without calling destroy() (the app around them may be gone).
    ~SceneManager();

    /// Registers a screen class under a name (replacing an earlier one).
    void registerScene(const std::string& name, SceneFactory factory);
    bool isRegistered(const std::string& name) const;

    /// Goes to the named screen with the transition and parameters (see the order above).
    /// An open overlay is hidden first; a change still running is completed at once first.
    /// An unregistered name is logged and ignored. Going to the current screen again is
    /// ignored (logged). A screen that stayed built (not removed) is shown again without
    /// create(); the hidden screen's view is made invisible and put back in place.
    void gotoScene(const std::string& name, Transition transition, Json params = Json::object());

    /// Shows the named screen as an overlay over the current one, built afresh (create, then
    /// show(Will), the effect, show(Did)); replaces an open overlay. A modal overlay takes
    /// every touch from the moment it is shown, also while it fades in.
    void showOverlay(const std::string& name, OverlayOptions options = {});
    /// Hides and destroys the open overlay, if any.
    void hideOverlay(Effect effect = Effect::None, double durationMs = 0);
    /// Name of the open overlay ("" when none).
    std::string overlayName() const;
    Scene* overlay() const;

    /// Destroys a screen's view and forgets the instance, so its next visit builds it anew.
    /// Harmless for unknown names; safe from inside the screen's own hide(Did) (the instance
    /// is deleted once the manager's call returns). Removing the current screen leaves none.
    void removeScene(const std::string& name);
    /// Removes every screen that is built but not current.
    void removeHidden();

    /// Name of the current screen ("" before the first gotoScene).
    std::string currentSceneName() const;
    /// The current screen, or null.
    Scene* currentScene() const;
    /// The built screen of that name, or null.
    Scene* getScene(const std::string& name) const;
    /// True while a transition runs.
    bool isTransitioning() const;

    /// The layer that holds all screens (and the overlay on top of them).
    Group& layer() const { return *layer_; }
    std::shared_ptr<Group> layerPtr() const { return layer_; }
    /// Content area the slides cover (defaults to the visible area).
    void setSlideArea(double w, double h) {
        slideW_ = w;
        slideH_ = h;
    }

    /// Advances a running transition; the device calls this once per frame.
    void update(double sinceLaunchMs);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<Group> layer_;
    double slideW_ = 320, slideH_ = 480;
};

}  // namespace engine
