// Registers the shell's screens: the main menu, the game-type screen and the web page screen,
// and, until the duel brings its own, a stand-in for the duel rules overlay.
#include "shell/screen.h"
#include "shell/screen_names.h"

namespace quiz {

void registerMenuScreen(App& app);
void registerGameTypeScreen(App& app);
void registerWebViewScreen(App& app);

namespace {

constexpr double kRulesFadeMs = 400;
constexpr double kRulesTextSize = 17;

// The duel rules overlay's stand-in: a dimmed page that any touch closes. It leaves the
// screen beneath untouched (no clean-up of its timers or animations).
class DuelRulesStandIn : public engine::Scene {
  public:
    explicit DuelRulesStandIn(App& app) : app_(app) {}
    void create(const engine::Json&) override {
        const auto& d = app_.dim;
        auto& display = app_.device.display();
        auto page = display.newRect(&view(), 0, 0, d.screenWidth, d.screenHeight);
        page->anchorX = page->anchorY = 0;
        page->setFillColor({0, 0, 0, 0.6f});
        engine::TextStyle style;
        style.fontSize = kRulesTextSize;
        auto title = display.newText(&view(), "Comment jouer\u00a0?", d.centerX, d.centerY, style);
        title->color = Colors::white();
        App& app = app_;
        page->addTouchListener([&app](engine::TouchEvent& e) {
            if (e.phase == engine::TouchPhase::Ended)
                app.device.scenes().hideOverlay(engine::Effect::Fade, kRulesFadeMs);
            return true;
        });
    }

  private:
    App& app_;
};

}  // namespace

void registerShellScreens(App& app) {
    registerMenuScreen(app);
    registerGameTypeScreen(app);
    registerWebViewScreen(app);
    auto& scenes = app.device.scenes();
    if (!scenes.isRegistered(screens::kRulesOverlay)) {
        scenes.registerScene(screens::kRulesOverlay,
                             [&app] { return std::make_unique<DuelRulesStandIn>(app); });
    }
}

}  // namespace quiz
