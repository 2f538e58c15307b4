// Navigation with the back stack and the clean-up of a screen being left: see navigation.h.
#include "shell/navigation.h"

#include "duel/multiplayer.h"
#include "game/game.h"
#include "shell/actionbar.h"
#include "shell/app.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace quiz {

namespace {

constexpr double kTransitionMs = 300;

// An explicit Effect::None counts as a given effect, so the fallback does not replace it and the
// duration drops to 0.
engine::Transition makeTransition(std::optional<engine::Effect> effect, engine::Effect fallback) {
    engine::Effect e = effect.value_or(fallback);
    return {e, e == engine::Effect::None ? 0.0 : kTransitionMs};
}

engine::Json orEmpty(engine::Json params) {
    return params.is_null() ? engine::Json::object() : std::move(params);
}

}  // namespace

bool Navigation::goTo(const std::string& sceneName, std::optional<engine::Effect> effect,
                      engine::Json params, bool removeCurrent) {
    auto transition = makeTransition(effect, engine::Effect::SlideLeft);
    params = orEmpty(std::move(params));
    auto& scenes = app_.device.scenes();
    if (removeCurrent) scenes.removeScene(scenes.currentSceneName());
    // Takes the top bar back from the main menu's view before that view is destroyed.
    if (app_.topBar && app_.rootLayer) {
        app_.rootLayer->insert(app_.topBar->groupPtr());
        // The menu's launch animation takes both bars from a scale of 0.001 up to 1.5; leaving
        // halfway would otherwise keep them squashed or stretched.
        app_.topBar->group().yScale = 1;
    }
    if (app_.bottomBar) app_.bottomBar->group().yScale = 1;
    // Cleared before the scene change, so that a callback installed by the next screen is not
    // wiped.
    if (app_.multiplayer) app_.multiplayer->setCallback({});
    scenes.gotoScene(sceneName, transition, std::move(params));
    // Repeated visits are not merged: opening the same screen twice leaves two entries, and goBack
    // steps through both.
    backStack_.push_back(sceneName);
    return true;
}

bool Navigation::goBack(std::optional<engine::Effect> effect, engine::Json params) {
    if (backStack_.size() <= 1) return false;
    backStack_.pop_back();
    // The target stays on the stack and is not pushed again: from A, B, C this drops C, opens B
    // and leaves A, B.
    std::string target = backStack_.back();
    auto transition = makeTransition(effect, engine::Effect::SlideRight);
    auto& scenes = app_.device.scenes();
    // Has to come before gotoScene, because the lobby test reads the name of the screen still
    // being left.
    if (app_.multiplayer &&
        ((app_.game && app_.game->isMulti) || scenes.currentSceneName() == screens::kLobby)) {
        app_.multiplayer->quit(false);
    }
    params = orEmpty(std::move(params));
    if (app_.multiplayer) app_.multiplayer->setCallback({});
    scenes.gotoScene(target, transition, std::move(params));
    return true;
}

void Navigation::clearBackStack(int count) {
    // A negative count would turn into a huge size in the cast below and keep everything; as 0 it
    // empties the stack. The size test stops resize from padding a short stack with empty names.
    if (count < 0) count = 0;
    if (backStack_.size() > static_cast<std::size_t>(count)) backStack_.resize(count);
}

engine::Scene* Navigation::getCurrentScene() const {
    return app_.device.scenes().currentScene();
}

// Works in two steps: the Will phase notes the screen's name and stops its activity, and the later
// phase removes the screen by that name, since another may be current by then.
void Navigation::destroyCurrentScene(engine::Phase phase, engine::Scene* scene) {
    auto& scenes = app_.device.scenes();
    if (phase == engine::Phase::Will) {
        sceneBeingHidden_ = scene ? scene->name() : scenes.currentSceneName();
        // Cancels the tweens of the whole app, not just those of this screen.
        app_.device.tweens().cancelAll();
        app_.utils->cancelAllTimers();
        return;
    }
    if (sceneBeingHidden_.empty()) return;
    std::string name = std::move(sceneBeingHidden_);
    // A moved-from string has no guaranteed content, so it is cleared explicitly; the empty name
    // makes a repeated call return early.
    sceneBeingHidden_.clear();
    if (auto* s = scenes.getScene(name)) {
        if (auto* screen = dynamic_cast<Screen*>(s)) screen->isDestroyed = true;
        s->view().removeAll();
    }
    scenes.removeScene(name);
}

bool Navigation::isSceneDestroyed() const {
    // The cast gives null both when there is no current scene and when it is not a Screen; either
    // way the answer is false.
    auto* screen = dynamic_cast<Screen*>(getCurrentScene());
    return screen && screen->isDestroyed;
}

}  // namespace quiz
