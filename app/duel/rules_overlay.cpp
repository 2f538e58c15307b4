// The duel's rules, over the lobby: the player's nickname and how a duel is played. Any touch
// below the top bar closes it.
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kPanelWidth = 290, kPanelHeight = 250;
constexpr double kTextFontSize = 15;

class RulesOverlay : public Overlay {
  public:
    using Overlay::Overlay;

    void create(const engine::Json&) override {
        const auto& d = app.dim;
        auto panel = overlay::newPanel(app, view(), kPanelWidth, kPanelHeight);
        const std::string text =
            "Votre pseudo\u00a0: " + app.user->nickname +
            "\n\nLes règles du jeu en duel sont les suivantes\u00a0:\n\n- Les questions sont "
            "posées automatiquement\n- Vous avez 10 secondes pour continuer les manches";
        auto rules = views::newText(app, &view(), text, panel->x, panel->y, kTextFontSize,
                                    Colors::black(), kPanelWidth - 24, engine::TextAlign::Left);
        rules->id = "duelRules";
        // Touches on the top bar go to the dimming layer beneath, which keeps them.
        auto catcher = app.device.display().newRect(&view(), 0, d.actionbarHeight, d.screenWidth,
                                                    d.screenHeight - d.actionbarHeight);
        catcher->anchorX = catcher->anchorY = 0;
        catcher->isVisible = false;
        catcher->isHitTestable = true;
        catcher->addTouchListener([this](engine::TouchEvent& e) {
            if (e.phase == engine::TouchPhase::Ended)
                app.device.scenes().hideOverlay(engine::Effect::Fade, overlay::kFadeMs);
            return true;
        });
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeRulesOverlay(App& app) {
    return std::make_unique<RulesOverlay>(app);
}

}  // namespace quiz
