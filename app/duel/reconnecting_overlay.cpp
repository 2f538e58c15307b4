// The overlay shown in a duel while a connection is down: this device's ("Connexion perdue,
// reconnexion...") or the opponent's ("Votre adversaire se reconnecte..."). It goes when the
// connection is back; "Quitter la partie" ends the duel meanwhile.
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kPanelWidth = 280, kPanelHeight = 130;
constexpr double kTextFontSize = 17, kQuitFontSize = 15;
constexpr const char* kQuitText = "Quitter la partie";

class ReconnectingOverlay : public Overlay {
  public:
    using Overlay::Overlay;

    void create(const engine::Json& params) override {
        overlay::newDim(app, view());
        auto panel = overlay::newPanel(app, view(), kPanelWidth, kPanelHeight);
        auto text = views::newText(app, &view(), params.value("text", std::string()), panel->x,
                                   panel->y - 22, kTextFontSize, Colors::black(), kPanelWidth - 20);
        text->id = "reconnectingText";
        auto quit = views::newText(app, &view(), kQuitText, panel->x + kPanelWidth / 2 - 14,
                                   panel->y + 32, kQuitFontSize, Colors::main());
        quit->anchorX = 1;
        quit->id = "quitReconnecting";
        quit->addTouchListener(onClick([this] { overlay::quitDuel(app); }));
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeReconnectingOverlay(App& app) {
    return std::make_unique<ReconnectingOverlay>(app);
}

}  // namespace quiz
