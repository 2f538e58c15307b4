// The play-along's bet on the coming question, shown from the question's presentation: who
// asks it (round two: its theme) and the bet. Round one imposes the bet of the question's rank,
// round two lets the player touch one of the bets not yet used, the final has no bet. The
// engine, not this screen, opens the answer screen when the question is asked.
#include <algorithm>

#include "core/episode_script.h"
#include "game/game_views.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kAutoBetDelayMs = 500;
constexpr double kBlinkMs = 400;
constexpr int kBlinkCount = 3;
constexpr double kTitleFontSize = 18, kTextFontSize = 16;
constexpr double kThemeFontSize = 24, kOfferFontSize = 14;
constexpr double kTitleGap = 24;
constexpr double kPhotoSize = 110, kPlateWidth = 140, kPlateHeight = 30;
constexpr double kTextWidth = 130;
constexpr double kTokenSize = 60, kTokenGap = 12;

class BetPlayalongScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json& params) override {
        app.betValue.reset();
        app.topBar->updateLevelAndScore();
        app.nativePlugin->viewEvent("jeu.play_along.choix_mise");

        auto section = params.find("section");
        if (section != params.end()) section_ = core::readSection(*section);
        level_ = app.game->level;
        opponent_ = app.syncManager->isOpponentTurn;

        content_ = app.device.display().newGroup(&view());
        const double top = app.dim.actionbarHeight;
        double y = buildPresentation(top);
        if (level_ == 1 || level_ == 2) buildTokens(y);
        views::centreBetween(*content_, top, app.dim.screenHeight - app.dim.actionbarHeight);

        if (level_ == 1) {
            // Cancellable: a step of the engine that comes first cancels the imposed bet.
            after(kAutoBetDelayMs, [this] {
                auto token = views::tokenOf(tokens_, core::imposedBet(1, app.game->question));
                if (token) chooseToken(*token);
            });
        }
    }

  private:
    double buildPresentation(double top) {
        auto& dim = app.dim;
        const core::Presentation& presentation = section_.presentation;
        const std::string title =
            level_ == 2 ? "Thème de la question\u00a0:" : "La question est posée par\u00a0:";
        auto titleText = views::newText(app, content_.get(), title, dim.centerX, top + kTitleGap,
                                        kTitleFontSize, Colors::main());
        double y = titleText->y + titleText->height() / 2 + 12;
        if (level_ == 2) {
            auto theme = views::newText(app, content_.get(), section_.theme, dim.centerX, y + 50,
                                        kThemeFontSize, Colors::main(), dim.screenWidth - 40);
            return theme->y + std::max(theme->height() / 2, 20.0) + 50;
        }
        // The script names the photo by its downloaded file's name.
        core::Person person;
        person.photo = person.filename = presentation.photo;
        const double photoX = dim.centerX - 70;
        views::newPhoto(app, content_.get(), person, photoX, y + kPhotoSize / 2, kPhotoSize);
        views::newNamePlate(app, content_.get(), presentation.prenom, photoX,
                            y + kPhotoSize + 4 + kPlateHeight / 2, kPlateWidth, kPlateHeight);
        auto text =
            views::newText(app, content_.get(), presentation.text, photoX + 75, y + kPhotoSize / 2,
                           kTextFontSize, Colors::black(), kTextWidth, engine::TextAlign::Left);
        text->anchorX = 0;
        return y + kPhotoSize + 4 + kPlateHeight + 20;
    }

    // The list in use: the opponent's on the opponent's turn, else the player's.
    std::vector<int> bets() const {
        return opponent_ ? app.game->getOpponentBets() : app.game->getBets();
    }
    core::BetStatus statusOf(int value) const {
        return opponent_ ? app.game->getOpponentBetStatus(value) : app.game->getBetStatus(value);
    }

    void buildTokens(double top) {
        auto values = bets();
        auto xs = views::tokenCentres(app, values.size(), kTokenSize, kTokenGap);
        const double y = top + kTokenSize / 2;
        std::vector<int> available;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int value = values[i];
            const core::BetStatus status = statusOf(value);
            auto token = views::newToken(app, content_.get(), value, views::stateWord(status),
                                         xs[i], y, kTokenSize, opponent_);
            token.group->id = "bet" + std::to_string(value);
            if (level_ == 2 && status == Game::betAvailable) {
                available.push_back(value);
                token.group->addTouchListener(onClick([this, i] { chooseToken(i); }));
            }
            tokens_.push_back(token);
        }
        // With every bet of the round settled there is nothing to offer.
        if (level_ == 2 && !available.empty()) {
            views::newText(app, content_.get(), views::offerText(available), app.dim.centerX,
                           y + kTokenSize / 2 + 22, kOfferFontSize, Colors::black(),
                           app.dim.screenWidth - 20);
        }
    }

    // Touched in round two, imposed in round one; once per screen. The "off" token laid
    // under the chip stays in its place once the chip has blinked away.
    void chooseToken(std::size_t index) {
        if (chosen_ || index >= tokens_.size()) return;
        chosen_ = true;
        auto& token = tokens_[index];
        app.betValue = token.value;
        token.under->isVisible = true;
        token.chip->alpha = 0;
        engine::TweenOptions blink;
        blink.durationMs = kBlinkMs;
        blink.iterations = kBlinkCount;
        blink.easing = views::thereAndBack;
        blink.onComplete = whileShown([chip = token.chip] { chip->alpha = 0; });
        app.device.tweens().to(token.chip, {{"alpha", 1}}, blink);
    }

    core::Section section_;
    int level_ = 1;
    bool opponent_ = false;
    std::shared_ptr<engine::Group> content_;
    std::vector<views::Token> tokens_;
    bool chosen_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeBetPlayalongScreen(App& app) {
    return std::make_unique<BetPlayalongScreen>(app);
}

}  // namespace quiz
