// The game-type screen: after "JOUER" (signed in) or a new game at the end of one, the player
// chooses a solo game or a duel. The two buttons slide in from either side.
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kLogoHeight = 107;
constexpr double kMargin = 40;              // at both ends of the column
constexpr double kSpacingWeight = 0.8;      // the gaps' shared weight
constexpr double kSpaceWeight = 0.4;        // the empty spaces before each button
constexpr double kSpaceFillFraction = 0.5;  // an empty space pushes the next item by half its share
constexpr double kButtonWeight = 1;
constexpr double kButtonSideMargin = 40;  // buttons are as wide as the screen less 40
constexpr double kSlideInMs = 500;

class GameTypeScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        const auto& d = app.dim;
        app.game->isPlaying = false;
        app.syncManager->isPlaying = false;
        // The top bar shows who is signed in (the sign-out, as on the menu), never the score
        // of a game just ended.
        app.topBar->setAction("login");
        app.topBar->showTopLabel(false);
        app.bottomBar->setAction("goBack");

        auto& utils = *app.utils;
        auto& display = app.device.display();
        double buttonWidth = d.screenWidth - kButtonSideMargin;

        LayoutItem logo;
        logo.size = kLogoHeight;
        logo.create = [this](double) -> std::shared_ptr<engine::DisplayObject> {
            return app.logo->create();
        };
        auto space = [&] {
            LayoutItem item;
            item.weight = kSpaceWeight;
            item.create = [&display, &d](double share) -> std::shared_ptr<engine::DisplayObject> {
                auto r = display.newRect(nullptr, 0, 0, d.screenWidth, share * kSpaceFillFraction);
                r->anchorX = r->anchorY = 0;
                r->isVisible = false;
                return r;
            };
            return item;
        };
        auto button = [&](const std::string& label, std::shared_ptr<engine::Group>& slot,
                          std::function<void()> onTap) {
            LayoutItem item;
            item.weight = kButtonWeight;
            item.create = [this, &utils, &slot, label, buttonWidth,
                           onTap](double size) -> std::shared_ptr<engine::DisplayObject> {
                slot = app.button->create(
                    {label}, buttonWidth, size,
                    utils.createClickHandler([onTap](engine::TouchEvent&) { onTap(); }));
                return slot;
            };
            return item;
        };

        auto layout = app.linearLayout->new_(
            {logo, space(), button("JOUER EN SOLO", solo_, [this] { onSoloTapped(); }), space(),
             button("JOUER EN DUEL", duel_, [this] { onDuelTapped(); })},
            LinearLayout::VERTICAL, d.screenHeight - 2 * d.actionbarHeight,
            LayoutMargins::both(kMargin), kSpacingWeight);
        d.centerV(*layout);
        view().insert(layout);
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase != engine::Phase::Will) return;
        const auto& d = app.dim;
        app.utils->transitionBack(solo_, "x", -d.screenWidth, kSlideInMs, engine::easing::outBack);
        app.utils->transitionBack(duel_, "x", d.screenWidth, kSlideInMs, engine::easing::outBack);
    }

  private:
    // ---------------------------------------------------------------- what the player did

    void onSoloTapped() { app.utils->goTo(screens::kNewSoloGame); }
    void onDuelTapped() { app.utils->goTo(screens::kLobby); }

    std::shared_ptr<engine::Group> solo_, duel_;
};

}  // namespace

std::unique_ptr<engine::Scene> makeGameTypeScreen(App& app) {
    return std::make_unique<GameTypeScreen>(app);
}

}  // namespace quiz
