// The scene manager: builds named screens on demand, runs the change from one screen to the
// next with its effect and reports the life-cycle moments in their fixed order, and shows
// modal overlays. A screen removed from inside its own callback is deleted only once the
// manager's call returns, so removing is safe from anywhere (hide(Did) included).
#include "engine/scene.h"

#include <algorithm>

#include "engine/device.h"

namespace engine {

namespace {
// Keeps one current screen, at most one running move and at most one overlay, with their views in
// layer_. Public calls that may run callbacks take a Busy guard and then work in Impl; update()
// places the views by elapsed time and finishes a move or overlay once its share reaches 1. A
// callback may call the manager again and remove what is being handled, so screens are looked up
// by name, or pointers compared, after callbacks. An overlay goes None, Opening, Open, Closing and
// back to None, skipping Opening or Closing when that step has no effect or duration.
enum class OverlayState { None, Opening, Open, Closing };
}

struct SceneManager::Impl {
    SceneManager& self;
    Device& device;
    std::map<std::string, SceneFactory> factories;
    // A screen that was left stays here with its view hidden, so going back to it does not run
    // create() again.
    std::map<std::string, std::unique_ptr<Scene>> built;
    std::string current;

    // Holds names instead of pointers, so a screen removed in the middle of a move is simply not
    // found any more.
    struct Move {
        bool active = false;
        std::string from, to;
        Transition transition;
        double startMs = 0;
        Json params;
    } move;

    std::unique_ptr<Scene> overlay;
    std::string overlayName;
    std::shared_ptr<Group> overlayRoot;
    OverlayOptions overlayOptions;
    OverlayState overlayState = OverlayState::None;
    Effect overlayEffect = Effect::None;
    double overlayStartMs = 0, overlayDurationMs = 0;

    // Screens removed while a callback may still be running on them.
    std::vector<std::unique_ptr<Scene>> graveyard;
    int depth = 0;

    // Counts nested manager calls, and only the outermost one empties the graveyard. If hide(Did)
    // calls removeScene during update(), depth goes 1, 2, 1 and the screen lives on until update()
    // itself returns.
    struct Busy {
        Impl& impl;
        explicit Busy(Impl& i) : impl(i) { ++impl.depth; }
        ~Busy() {
            if (--impl.depth == 0) impl.graveyard.clear();
        }
    };

    Impl(SceneManager& s, Device& d) : self(s), device(d) {}

    double now() const { return device.clock().sinceLaunchMs(); }

    Scene* find(const std::string& name) const {
        auto it = built.find(name);
        return it == built.end() ? nullptr : it->second.get();
    }

    // A move leaves views shifted or faded, the old one at alpha 0 after a fade, so they must be
    // put back before they are shown again.
    static void resetView(Group& v) {
        v.x = v.y = 0;
        v.alpha = 1;
    }

    // Puts a screen's view just behind the overlay, in front of every other screen.
    void bringForward(Group& view) {
        Group& layer = *self.layer_;
        auto keep = layer.remove(view);
        if (!keep) return;
        // Worked out after the removal, which may shift the overlay down by one. With A, B,
        // overlay and A to raise, the overlay is then at 1 and the result is B, A, overlay.
        std::size_t at = layer.numChildren();
        if (overlayRoot && layer.indexOf(*overlayRoot) >= 0)
            at = static_cast<std::size_t>(layer.indexOf(*overlayRoot));
        layer.insert(at, std::move(keep));
    }

    Scene* build(const std::string& name, const Json& params) {
        if (Scene* s = find(name)) return s;
        // at() throws for an unknown name, so callers check the factories first.
        std::unique_ptr<Scene> scene = factories.at(name)();
        if (!scene) {
            device.log().error("screen \"" + name + "\" could not be built");
            return nullptr;
        }
        auto view = std::make_shared<Group>(device);
        self.layer_->insert(view);
        scene->attachInternal(name, view);
        Scene* raw = scene.get();
        // Stored before create() runs, so that the callback can already find its own screen.
        built[name] = std::move(scene);
        raw->create(params);
        // raw still points to a live object here even after a removal, because the graveyard holds
        // it. Comparing pointers also notices a screen that was removed and then built anew under
        // the same name.
        return find(name) == raw ? raw : nullptr;  // create() may have removed it
    }

    // Places both screens for share p of the move, with a leaving and b entering; either may be
    // gone, which place() allows for.
    void applyMove(double p) {
        p = std::clamp(p, 0.0, 1.0);
        Scene* a = find(move.from);
        Scene* b = find(move.to);
        double w = self.slideW_, h = self.slideH_;
        auto place = [](Scene* s, double x, double y, double alpha) {
            if (!s) return;
            s->view().x = x;
            s->view().y = y;
            s->view().alpha = alpha;
        };
        switch (move.transition.effect) {
            case Effect::SlideLeft:
                // The two views travel edge to edge: with w = 320 and p = 0.25 the old one is at
                // -80 and the new one at 240.
                place(a, -w * p, 0, 1);
                place(b, w * (1 - p), 0, 1);
                break;
            case Effect::SlideRight:
                place(a, w * p, 0, 1);
                place(b, -w * (1 - p), 0, 1);
                break;
            case Effect::SlideUp:
                place(a, 0, -h * p, 1);
                place(b, 0, h * (1 - p), 1);
                break;
            case Effect::SlideDown:
                place(a, 0, h * p, 1);
                place(b, 0, -h * (1 - p), 1);
                break;
            case Effect::Fade:  // the old screen fades out, then the new one fades in
                // At p = 0.25 the old screen has alpha 0.5 and the new one 0; at p = 0.75 it is
                // the other way round.
                place(a, 0, 0, p < 0.5 ? 1 - 2 * p : 0);
                place(b, 0, 0, p < 0.5 ? 0 : 2 * p - 1);
                break;
            case Effect::None:
                break;
        }
    }

    void finishMove() {
        if (!move.active) return;
        // Cleared before the callbacks, so a gotoScene made from one of them does not finish this
        // move a second time.
        move.active = false;
        // Copied because a callback may start another move and overwrite these fields.
        std::string from = move.from, to = move.to;
        Json params = move.params;
        if (Scene* a = find(from); a && from != to) {
            resetView(a->view());
            a->view().isVisible = false;
            a->hide(Phase::Did);
        }
        // Looked up only now, since the old screen's hide(Did) may have removed the new one.
        if (Scene* b = find(to)) {
            resetView(b->view());
            b->show(Phase::Did, params);
        }
    }

    // A full change reports hide(Will) on the old screen, create() on the new one if it was not
    // built, show(Will), and after the effect hide(Did) and show(Did).
    void gotoScene(const std::string& name, Transition tr, Json params) {
        if (!factories.count(name)) {
            device.log().warning("gotoScene: no screen is registered as \"" + name + "\"");
            return;
        }
        finishMove();  // a change still running ends at once before the next one
        // Tested after finishMove, whose callbacks may have changed the current screen.
        if (name == current && find(name)) {
            device.log().info("gotoScene: \"" + name + "\" is already the current screen");
            return;
        }
        if (overlay) closeOverlayNow();
        std::string from = current;
        if (Scene* a = find(from)) a->hide(Phase::Will);
        Scene* b = build(name, params);
        if (!b) return;
        b->view().isVisible = true;
        bringForward(b->view());
        current = name;
        move = Move{true, from, name, tr, now(), params};
        if (tr.effect == Effect::None || tr.durationMs <= 0) {
            resetView(b->view());
        } else {
            // Puts the new screen at its starting place at once, so it cannot be drawn in its
            // final place before the first update.
            applyMove(0);
        }
        b->show(Phase::Will, params);
        // show(Will) may have gone to yet another screen or ended this move already, so it is
        // finished here only if it is still the active one.
        if (move.active && move.to == name && (tr.effect == Effect::None || tr.durationMs <= 0))
            finishMove();
    }

    // ---------------------------------------------------------------- overlays

    void placeOverlay(double p, bool opening) {
        if (!overlayRoot) return;
        p = std::clamp(p, 0.0, 1.0);
        // Closing runs the opening backwards. For SlideLeft with w = 320 and p = 0.25, x is 240
        // while opening and 80 while closing, so the overlay leaves by the side it came from.
        double shown = opening ? p : 1 - p;  // 1 = fully in place
        double w = self.slideW_, h = self.slideH_;
        overlayRoot->x = overlayRoot->y = 0;
        overlayRoot->alpha = 1;
        switch (overlayEffect) {
            case Effect::Fade:
                overlayRoot->alpha = shown;
                break;
            case Effect::SlideLeft:
                overlayRoot->x = w * (1 - shown);
                break;
            case Effect::SlideRight:
                overlayRoot->x = -w * (1 - shown);
                break;
            case Effect::SlideUp:
                overlayRoot->y = h * (1 - shown);
                break;
            case Effect::SlideDown:
                overlayRoot->y = -h * (1 - shown);
                break;
            case Effect::None:
                break;
        }
    }

    void showOverlay(const std::string& name, OverlayOptions options) {
        if (!factories.count(name)) {
            device.log().warning("showOverlay: no screen is registered as \"" + name + "\"");
            return;
        }
        if (overlay) closeOverlayNow();
        std::unique_ptr<Scene> scene = factories.at(name)();
        if (!scene) {
            device.log().error("overlay \"" + name + "\" could not be built");
            return;
        }
        overlayRoot = std::make_shared<Group>(device);
        overlayRoot->isHitTestable = true;  // a modal overlay blocks touches while it fades in
        self.layer_->insert(overlayRoot);
        // The dimming rectangle goes in before the view and so lies behind it: touches the view
        // does not take end here instead of reaching the screen below.
        if (options.isModal) {
            auto dim = std::make_shared<Rect>(device, self.slideW_, self.slideH_);
            dim->anchorX = dim->anchorY = 0;
            dim->setFillColor({0, 0, 0, 1});
            dim->alpha = options.dimAlpha;
            dim->isHitTestable = true;  // takes touches even when fully transparent
            dim->addTouchListener([](TouchEvent&) { return true; });
            overlayRoot->insert(dim);
        }
        auto view = std::make_shared<Group>(device);
        overlayRoot->insert(view);
        scene->attachInternal(name, view);
        Scene* raw = scene.get();
        // The overlay and its state are complete before create(), so a callback may already ask
        // for it or close it.
        overlay = std::move(scene);
        overlayName = name;
        overlayOptions = std::move(options);
        overlayEffect = overlayOptions.effect;
        overlayDurationMs = overlayOptions.durationMs;
        bool instant = overlayEffect == Effect::None || overlayDurationMs <= 0;
        overlayState = instant ? OverlayState::Open : OverlayState::Opening;
        overlayStartMs = now();
        placeOverlay(instant ? 1 : 0, true);
        Json params = overlayOptions.params;
        raw->create(params);
        if (overlay.get() != raw) return;  // closed from inside create()
        raw->show(Phase::Will, params);
        // show(Will) may have closed or replaced the overlay; without an effect no later update()
        // would report Did, so it is done here.
        if (overlay.get() == raw && instant) raw->show(Phase::Did, params);
    }

    void finishOverlayOpen() {
        // Set before the callback, so that hideOverlay called from show(Did) finds an open overlay
        // and does not finish the opening again.
        overlayState = OverlayState::Open;
        placeOverlay(1, true);
        overlay->show(Phase::Did, overlayOptions.params);
    }

    void finishOverlayClose() {
        if (!overlay) return;
        // Moved into locals first, so callbacks see no overlay and may show a new one without this
        // clean-up touching it. The screen is destroyed, not kept as in built, so the next
        // showOverlay builds a fresh one.
        std::unique_ptr<Scene> scene = std::move(overlay);
        std::shared_ptr<Group> root = std::move(overlayRoot);
        overlayName.clear();
        overlayState = OverlayState::None;
        root->isVisible = false;
        scene->hide(Phase::Did);
        scene->destroy();
        scene->view().removeAll();
        root->removeAll();
        root->removeSelf();
        graveyard.push_back(std::move(scene));
    }

    void hideOverlay(Effect effect, double durationMs) {
        if (!overlay || overlayState == OverlayState::Closing) return;
        Scene* raw = overlay.get();
        // An opening still running is completed first, so show(Did) comes before hide(Will).
        if (overlayState == OverlayState::Opening) finishOverlayOpen();
        // The callback may have closed this overlay or put another in its place, and then there is
        // nothing left to do for raw.
        if (overlay.get() != raw) return;
        raw->hide(Phase::Will);
        if (overlay.get() != raw) return;
        if (effect == Effect::None || durationMs <= 0) {
            finishOverlayClose();
            return;
        }
        overlayState = OverlayState::Closing;
        overlayEffect = effect;
        overlayDurationMs = durationMs;
        overlayStartMs = now();
    }

    void closeOverlayNow() {
        if (!overlay) return;
        // hideOverlay ignores an overlay that is already closing. Its hide(Will) has been
        // reported, so only the final step remains.
        if (overlayState == OverlayState::Closing) {
            finishOverlayClose();
            return;
        }
        hideOverlay(Effect::None, 0);
    }

    void updateOverlay(double t) {
        if (!overlay) return;
        // A duration of 0 counts as complete, which also avoids dividing by it.
        double p = overlayDurationMs > 0 ? (t - overlayStartMs) / overlayDurationMs : 1;
        if (overlayState == OverlayState::Opening) {
            if (p >= 1)
                finishOverlayOpen();
            else
                placeOverlay(p, true);
        } else if (overlayState == OverlayState::Closing) {
            if (p >= 1)
                finishOverlayClose();
            else
                placeOverlay(p, false);
        }
    }

    // ---------------------------------------------------------------- removal

    void removeScene(const std::string& name) {
        auto it = built.find(name);
        // A built screen takes precedence over an overlay of the same name; the overlay is closed
        // only when no such screen is built.
        if (it == built.end()) {
            if (overlay && name == overlayName) closeOverlayNow();
            return;
        }
        // Taken out of built before destroy(), so a nested removeScene with the same name does not
        // destroy it twice. No hide() is reported on this path.
        std::unique_ptr<Scene> scene = std::move(it->second);
        built.erase(it);
        if (name == current) current.clear();
        scene->destroy();
        scene->view().removeAll();  // the last added first
        scene->view().removeSelf();
        graveyard.push_back(std::move(scene));
    }
};

SceneManager::SceneManager(Device& device)
    : impl_(std::make_unique<Impl>(*this, device)), layer_(std::make_shared<Group>(device)) {}

SceneManager::~SceneManager() {
    // Screens are deleted without their destroy(): the app around them may be gone already.
    impl_->overlay.reset();
    impl_->built.clear();
    impl_->graveyard.clear();
    layer_->removeAll();
}

void SceneManager::registerScene(const std::string& name, SceneFactory factory) {
    // Registering a name again replaces its factory, but a screen already built stays in use until
    // it is removed.
    impl_->factories[name] = std::move(factory);
}

bool SceneManager::isRegistered(const std::string& name) const {
    return impl_->factories.count(name) > 0;
}

void SceneManager::gotoScene(const std::string& name, Transition transition, Json params) {
    Impl::Busy busy(*impl_);
    impl_->gotoScene(name, transition, std::move(params));
}

void SceneManager::showOverlay(const std::string& name, OverlayOptions options) {
    Impl::Busy busy(*impl_);
    impl_->showOverlay(name, std::move(options));
}

void SceneManager::hideOverlay(Effect effect, double durationMs) {
    Impl::Busy busy(*impl_);
    impl_->hideOverlay(effect, durationMs);
}

std::string SceneManager::overlayName() const {
    return impl_->overlayName;
}

Scene* SceneManager::overlay() const {
    return impl_->overlay.get();
}

void SceneManager::removeScene(const std::string& name) {
    Impl::Busy busy(*impl_);
    impl_->removeScene(name);
}

void SceneManager::removeHidden() {
    Impl::Busy busy(*impl_);
    std::vector<std::string> names;
    for (const auto& [name, scene] : impl_->built) {
        // Both ends of a running move are spared, as the outgoing screen is still on view and
        // waits for its hide(Did).
        bool moving = impl_->move.active && (name == impl_->move.from || name == impl_->move.to);
        if (name != impl_->current && !moving) names.push_back(name);
    }
    // Names are collected first because removeScene erases from built, and a destroy() may change
    // it further; a name gone by then is skipped.
    for (const auto& n : names) impl_->removeScene(n);
}

std::string SceneManager::currentSceneName() const {
    return impl_->find(impl_->current) ? impl_->current : std::string();
}

Scene* SceneManager::currentScene() const {
    return impl_->find(impl_->current);
}

Scene* SceneManager::getScene(const std::string& name) const {
    return impl_->find(name);
}

bool SceneManager::isTransitioning() const {
    return impl_->move.active;
}

void SceneManager::update(double sinceLaunchMs) {
    Impl::Busy busy(*impl_);
    auto& m = impl_->move;
    if (m.active) {
        double p =
            m.transition.durationMs > 0 ? (sinceLaunchMs - m.startMs) / m.transition.durationMs : 1;
        if (p >= 1)
            impl_->finishMove();
        else
            impl_->applyMove(p);
    }
    // Runs after the move, so an overlay opened by a callback of finishMove is stepped in this
    // same call; if it started later than sinceLaunchMs, the negative share is clamped to 0.
    impl_->updateOverlay(sinceLaunchMs);
}

}  // namespace engine
