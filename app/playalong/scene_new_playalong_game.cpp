// The play-along's welcome: the logo, what the mode is, and a status block that tells whether
// the episode is open. It asks the back-end until the episode opens, then restores the
// player's standing in it and lets the player start by touching the block.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/playalong.h"
#include "game/game_views.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kClosedPollMs = 5000;  // the episode is not open yet: ask again
constexpr double kFailedPollMs = 1000;  // no answer (no connection included): ask again soon
constexpr double kClosedAlpha = 0.5;    // the status block while the episode is closed
constexpr double kLogoHeight = 107;
constexpr double kMargin = 20;          // at both ends of the column
constexpr double kSpacingWeight = 0.3;  // the gaps' shared weight
constexpr double kIntroFontSize = 17;
constexpr double kPanelWeight = 1.4;
constexpr double kPanelSideMargin = 30;  // the block is as wide as the screen less 30
constexpr double kPanelCorner = 10;
constexpr double kPanelTextInset = 12;
constexpr double kPanelFontSize = 16;
constexpr double kButtonWeight = 1;
constexpr double kButtonSideMargin = 80;

constexpr const char* kIntroText =
    "Jouez en même temps\nque l'émission et\ntentez de finir 1er\npour gagner 100 frs";
constexpr const char* kRulesTitle = "Règlement";
constexpr const char* kRulesPage = "reglement.html";
constexpr const char* kHowToTitle = "Comment jouer";
constexpr const char* kHowToPage = "comment_jouer.html";

class NewPlayalongGameScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        const auto& d = app.dim;
        app.topBar->setAction(std::nullopt);
        app.bottomBar->setAction("goBack");

        LayoutItem logo;
        logo.size = kLogoHeight;
        logo.create = [this](double) -> std::shared_ptr<engine::DisplayObject> {
            return app.logo->create();
        };
        auto introText =
            views::newText(app, nullptr, kIntroText, d.centerX, 0, kIntroFontSize, Colors::black());
        introText->anchorY = 0;
        LayoutItem intro;
        intro.size = introText->height();
        intro.create = [introText](double) -> std::shared_ptr<engine::DisplayObject> {
            return introText;
        };
        LayoutItem panel;
        panel.weight = kPanelWeight;
        panel.create = [this](double size) -> std::shared_ptr<engine::DisplayObject> {
            return buildStatusBlock(size);
        };
        auto button = [this, &d](const char* label, std::function<void()> onTap) {
            LayoutItem item;
            item.weight = kButtonWeight;
            item.create = [this, &d, label,
                           onTap](double size) -> std::shared_ptr<engine::DisplayObject> {
                return app.button->create({label}, d.screenWidth - kButtonSideMargin, size,
                                          onClick(onTap));
            };
            return item;
        };

        auto layout = app.linearLayout->new_(
            {logo, intro, panel, button(kRulesTitle, [this] { onRulesTapped(); }),
             button(kHowToTitle, [this] { onHowToTapped(); })},
            LinearLayout::VERTICAL, d.screenHeight - 2 * d.actionbarHeight,
            LayoutMargins::both(kMargin), kSpacingWeight);
        d.centerV(*layout);
        view().insert(layout);

        askPlayAlongData();
    }

  private:
    // ---------------------------------------------------------------- the status block

    std::shared_ptr<engine::DisplayObject> buildStatusBlock(double height) {
        const auto& d = app.dim;
        auto& display = app.device.display();
        double width = d.screenWidth - kPanelSideMargin;
        panel_ = display.newGroup();
        panel_->id = "playalongStatus";
        // The group's origin is the block's top centre: the column places it by its top.
        auto shade =
            display.newRoundedRect(panel_.get(), 0, height / 2, width, height, kPanelCorner);
        shade->fill =
            engine::Paint::radial({0.35f, 0.27f, 0.5f, 0.85f}, {0.1f, 0.06f, 0.18f, 0.9f}, 0.7);
        shade->strokeColor = Colors::main();
        shade->strokeWidth = 2;
        status_ = views::newText(app, panel_.get(), "", 0, height / 2, kPanelFontSize,
                                 Colors::white(), width - 2 * kPanelTextInset);
        panel_->x = d.centerX;
        // Drawn half transparent, and deaf to touches, until the episode opens.
        panel_->alpha = kClosedAlpha;
        return panel_;
    }

    void openStatusBlock() {
        panel_->alpha = 1;
        panel_->addTouchListener(onClick([this] { onStatusTapped(); }));
    }

    // ---------------------------------------------------------------- the back-end's answers

    void askPlayAlongData() {
        app.api->call(app.api->playAlongData, app.user->id,
                      whileShown([this](const engine::Json& data) { onPlayAlongData(data); }),
                      whileShown([this](const std::string&) { onPlayAlongFailure(); }));
    }

    void onPlayAlongData(const engine::Json& data) {
        if (!data.is_object()) return onPlayAlongFailure();
        auto message = data.find("message");
        status_->setText(message != data.end() && message->is_string() ? message->get<std::string>()
                                                                       : std::string());
        auto start = data.find("start");
        if (start == data.end() || !start->is_boolean() || !start->get<bool>()) {
            after(kClosedPollMs, [this] { askPlayAlongData(); });
            return;
        }
        playAlongData_ = data;
        restoreStanding(data);
        openStatusBlock();
    }

    void onPlayAlongFailure() {
        after(kFailedPollMs, [this] { askPlayAlongData(); });
    }

    // The player comes back into an episode already under way: the standing so far, and the
    // round-two bets already played in it.
    void restoreStanding(const engine::Json& data) {
        auto& game = *app.game;
        core::PlayAlongStanding standing = core::readPlayAlongStanding(data);
        game.idEpisode = std::move(standing.idEpisode);
        game.rank = standing.rank;
        game.score = standing.score;
        game.availableBets = game.opponentAvailableBets = core::startStatuses();
        game.availableBets[1] = core::roundTwoStatuses(standing.bets);
    }

    // ---------------------------------------------------------------- what the player did

    void onStatusTapped() { app.utils->goTo(screens::kDownload, std::nullopt, playAlongData_); }

    void onRulesTapped() { openPage(kRulesTitle, kRulesPage); }
    void onHowToTapped() { openPage(kHowToTitle, kHowToPage); }

    void openPage(const char* title, const char* page) {
        app.utils->goTo(screens::kWebView, std::nullopt,
                        {{"title", title}, {"url", app.api->webviews + page}});
    }

    std::shared_ptr<engine::Group> panel_;
    std::shared_ptr<engine::Text> status_;
    engine::Json playAlongData_;
};

}  // namespace

std::unique_ptr<engine::Scene> makeNewPlayalongGameScreen(App& app) {
    return std::make_unique<NewPlayalongGameScreen>(app);
}

}  // namespace quiz
