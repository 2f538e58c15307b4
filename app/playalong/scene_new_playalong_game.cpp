// The play-along's welcome: the logo, what the mode is, and a status block that tells whether
// the episode is open. It asks the back-end until the episode opens, then restores the
// player's standing in it and lets the player start by touching the block.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "game/game_views.h"
#include "playalong/numbers.h"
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
const std::vector<int> kRoundOneBets = {5, 10, 20};
const std::vector<int> kRoundTwoBets = {10, 20, 30, 40};
constexpr int kRoundTwoFirstQuestion = 7;
constexpr int kRoundTwoLastQuestion = 10;

constexpr const char* kIntroText =
    "Jouez en même temps\nque l'émission et\ntentez de finir 1er\npour gagner 100 frs";
constexpr const char* kRulesTitle = "Règlement";
constexpr const char* kRulesPage = "reglement.html";
constexpr const char* kHowToTitle = "Comment jouer";
constexpr const char* kHowToPage = "comment_jouer.html";

std::optional<double> memberNumber(const engine::Json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    return it == record.end() ? std::nullopt : numberIn(*it);
}

/// A bet's value as its decimal text ("20"), whether it came as text or as a number.
std::optional<std::string> betKey(const engine::Json& bet) {
    auto it = bet.find("value");
    if (it == bet.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return std::nullopt;
}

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
        auto id = data.find("idEpisode");
        game.idEpisode = id != data.end() ? *id : engine::Json();
        game.rank = static_cast<int>(std::lround(memberNumber(data, "rank").value_or(0)));
        game.score = static_cast<int>(std::lround(memberNumber(data, "score").value_or(0)));

        for (auto* statuses : {&game.availableBets, &game.opponentAvailableBets}) {
            for (std::size_t round = 0; round < 2; ++round) {
                (*statuses)[round].clear();
                for (int value : round == 0 ? kRoundOneBets : kRoundTwoBets)
                    (*statuses)[round][std::to_string(value)] = Game::betAvailable;
            }
        }
        auto bets = data.find("bets");
        if (bets == data.end() || !bets->is_array()) return;
        auto& roundTwo = game.availableBets[1];
        for (const auto& bet : *bets) {
            auto question = memberNumber(bet, "question");
            if (!question || *question < kRoundTwoFirstQuestion ||
                *question > kRoundTwoLastQuestion)
                continue;
            auto key = betKey(bet);
            if (!key || !roundTwo.count(*key)) continue;  // not a bet of round two
            roundTwo[*key] =
                memberNumber(bet, "point").value_or(0) > 0 ? Game::betWon : Game::betLost;
        }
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
