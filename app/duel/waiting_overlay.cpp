// The overlay shown whenever this device waits for the other one: in the lobby after creating
// a game, and during the duel until the opponent's message comes. "Quitter la partie" ends
// the duel and leads to the game-type screen.
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kPanelWidth = 280, kPanelHeight = 130;
constexpr double kTextFontSize = 17, kQuitFontSize = 15, kCodeFontSize = 15, kLinkFontSize = 12;
constexpr double kLinkRowHeight = 24;
constexpr const char* kWaitingText = "En attente de l'adversaire...";
constexpr const char* kQuitText = "Quitter la partie";

class WaitingOverlay : public Overlay {
  public:
    using Overlay::Overlay;

    void create(const engine::Json&) override {
        overlay::newDim(app, view());
        const std::string code = app.multiplayer ? app.multiplayer->inviteCode() : "";
        // A game for a friend is taller: it shows the code to hand over and its link.
        const double grow = code.empty() ? 0 : kLinkRowHeight;
        auto panel = overlay::newPanel(app, view(), kPanelWidth, kPanelHeight + grow);
        views::newText(app, &view(), kWaitingText, panel->x, panel->y - 22 - grow / 2,
                       kTextFontSize, Colors::black(), kPanelWidth - 20);
        if (!code.empty()) {
            auto codeText = views::newText(app, &view(), "Code pour votre ami : " + code, panel->x,
                                           panel->y + 4 - grow / 2, kCodeFontSize, Colors::main(),
                                           kPanelWidth - 20);
            codeText->id = "inviteCode";
            // The web app, served at the back-end's root, joins the game of the code it is
            // opened with.
            auto link = views::newText(app, &view(), app.config.backendBase + "?code=" + code,
                                       panel->x, panel->y + 4 + grow / 2, kLinkFontSize,
                                       Colors::black(), kPanelWidth - 20);
            link->id = "inviteLink";
        }
        auto quit = views::newText(app, &view(), kQuitText, panel->x + kPanelWidth / 2 - 14,
                                   panel->y + 32 + grow / 2, kQuitFontSize, Colors::main());
        quit->anchorX = 1;
        quit->id = "quitWaiting";
        quit->addTouchListener(onClick([this] { overlay::quitDuel(app); }));
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeWaitingOverlay(App& app) {
    return std::make_unique<WaitingOverlay>(app);
}

}  // namespace quiz
