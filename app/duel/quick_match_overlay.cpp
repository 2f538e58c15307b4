// The overlay of a quick match: "Recherche d'un adversaire..." while the service looks for an
// opponent; "Annuler" stops looking and leaves the player in the lobby. The duel's start opens
// the next screen, which closes it.
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kPanelWidth = 280, kPanelHeight = 130;
constexpr double kTextFontSize = 17, kCancelFontSize = 15;
constexpr const char* kSearchingText = "Recherche d'un adversaire...";
constexpr const char* kCancelText = "Annuler";

class QuickMatchOverlay : public Overlay {
  public:
    using Overlay::Overlay;

    void create(const engine::Json&) override {
        overlay::newDim(app, view());
        auto panel = overlay::newPanel(app, view(), kPanelWidth, kPanelHeight);
        views::newText(app, &view(), kSearchingText, panel->x, panel->y - 22, kTextFontSize,
                       Colors::black(), kPanelWidth - 20);
        auto cancel = views::newText(app, &view(), kCancelText, panel->x + kPanelWidth / 2 - 14,
                                     panel->y + 32, kCancelFontSize, Colors::main());
        cancel->anchorX = 1;
        cancel->id = "cancelQuickMatch";
        cancel->addTouchListener(onClick([this] {
            if (app.multiplayer) app.multiplayer->cancelQuickMatch();
            app.device.scenes().hideOverlay();
        }));
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeQuickMatchOverlay(App& app) {
    return std::make_unique<QuickMatchOverlay>(app);
}

}  // namespace quiz
