// The overlay of a rematch offer: "Revanche proposée à ..." while the opponent decides;
// "Annuler" withdraws the offer and leads to the choice of a game. The new duel's start, or
// the opponent's answer, closes it.
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kPanelWidth = 280, kPanelHeight = 130;
constexpr double kTextFontSize = 16, kCancelFontSize = 15;
constexpr const char* kCancelText = "Annuler";

class RematchOverlay : public Overlay {
  public:
    using Overlay::Overlay;

    void create(const engine::Json&) override {
        overlay::newDim(app, view());
        auto panel = overlay::newPanel(app, view(), kPanelWidth, kPanelHeight);
        const std::string name = app.multiplayer ? app.multiplayer->lastOpponentName() : "";
        auto text = views::newText(
            app, &view(), "Revanche proposée à " + name + ".\nEn attente de sa réponse...",
            panel->x, panel->y - 18, kTextFontSize, Colors::black(), kPanelWidth - 20);
        text->id = "rematchWaiting";
        auto cancel = views::newText(app, &view(), kCancelText, panel->x + kPanelWidth / 2 - 14,
                                     panel->y + 36, kCancelFontSize, Colors::main());
        cancel->anchorX = 1;
        cancel->id = "cancelRematch";
        cancel->addTouchListener(onClick([this] {
            if (app.multiplayer) app.multiplayer->cancelRematch();
        }));
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeRematchOverlay(App& app) {
    return std::make_unique<RematchOverlay>(app);
}

}  // namespace quiz
