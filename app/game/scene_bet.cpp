// The bet on the coming question. Round one imposes the bet of the question's rank (5, 10,
// 20) and shows who asks; round two shows the theme and lets the player tap one of the bets
// not yet used. In round one's first two questions of a solo game the joker exchanges the
// question for another; in a duel both bets are exchanged before the answer screen opens.
#include <algorithm>

#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kAutoBetDelayMs = 500;
constexpr double kBlinkMs = 400;
constexpr int kBlinkCount = 3;
constexpr double kWaitAfterBlinkMs = 3000;
constexpr int kJokerQuestions = 2;  // the joker is offered on questions 1 and 2 of round one
constexpr double kTitleFontSize = 18, kJobFontSize = 16;
constexpr double kThemeFontSize = 24, kOfferFontSize = 14, kJokerFontSize = 14;
constexpr double kTitleGap = 24;
constexpr double kPhotoSize = 110, kPlateWidth = 140, kPlateHeight = 30;
constexpr double kTokenSize = 60, kTokenGap = 12;
constexpr double kJokerWidth = 60, kJokerHeight = 76;
constexpr double kJobWidth = 130;

class BetScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json& params) override {
        auto& game = *app.game;
        const core::Question* question = game.questionIn(params);
        const core::Person* person = question ? game.personOf(*question) : nullptr;
        if (!person) {
            app.device.log().warning("the bet screen was opened without a playable question");
            app.device.loop().post(whileShown([this] { views::leaveToMenu(app); }));
            return;
        }
        question_ = *question;
        person_ = *person;
        app.topBar->updateLevelAndScore();
        app.nativePlugin->viewEvent(game.isMulti ? "jeu.multi.choix_mise" : "jeu.solo.choix_mise");

        double y = app.dim.actionbarHeight;
        if (game.isMulti) {
            strip_ = views::newOpponentStrip(app, &view(), y);
            y += strip_.height;
            // Only the opponent's bet matters here.
            game.opponentBet.reset();
            app.ensureMultiplayer().setCallback(
                whileShown([this](int code, const engine::Json& payload) {
                    onOpponentMessage(code, payload);
                }),
                {EVENT_BET_SELECTED});
        }
        content_ = app.device.display().newGroup(&view());
        const double areaTop = y;
        y = buildHeader(y);
        y = buildTokens(y);
        if (jokerOffered()) buildJoker(y);
        views::centreBetween(*content_, areaTop, app.dim.screenHeight - app.dim.actionbarHeight);

        if (game.level == 1) {
            after(kAutoBetDelayMs, [this] {
                auto token = views::tokenOf(tokens_, core::imposedBet(1, app.game->question));
                if (token) selectBet(*token);
            });
        }
    }

  private:
    bool jokerOffered() const {
        const auto& game = *app.game;
        return !game.isMulti && game.level == 1 && game.question <= kJokerQuestions &&
               !game.hasUsedJoker;
    }

    double buildHeader(double top) {
        const auto& game = *app.game;
        auto& dim = app.dim;
        std::string title = game.level == 2 ? "Thème de la question\u00a0:"
                            : game.isMulti  ? "La question est posée par\u00a0:"
                                            : "Vous avez choisi\u00a0:";
        auto titleText = views::newText(app, content_.get(), title, dim.centerX, top + kTitleGap,
                                        kTitleFontSize, Colors::main());
        double y = titleText->y + titleText->height() / 2 + 12;
        if (game.level == 2) {
            auto theme = views::newText(app, content_.get(), person_.theme, dim.centerX, y + 50,
                                        kThemeFontSize, Colors::main(), dim.screenWidth - 40);
            return theme->y + std::max(theme->height() / 2, 20.0) + 50;
        }
        const double photoX = dim.centerX - 70;
        views::newPhoto(app, content_.get(), person_, photoX, y + kPhotoSize / 2, kPhotoSize);
        views::newNamePlate(app, content_.get(), person_.name, photoX,
                            y + kPhotoSize + 4 + kPlateHeight / 2, kPlateWidth, kPlateHeight);
        auto job =
            views::newText(app, content_.get(), person_.job, photoX + 75, y + kPhotoSize / 2,
                           kJobFontSize, Colors::black(), kJobWidth, engine::TextAlign::Left);
        job->anchorX = 0;
        return y + kPhotoSize + 4 + kPlateHeight + 20;
    }

    double buildTokens(double top) {
        const auto& game = *app.game;
        auto bets = game.getBets();
        auto xs = views::tokenCentres(app, bets.size(), kTokenSize, kTokenGap);
        const double y = top + kTokenSize / 2;
        std::vector<int> available;
        for (std::size_t i = 0; i < bets.size(); ++i) {
            int value = bets[i];
            const core::BetStatus status = game.getBetStatus(value);
            auto token = views::newToken(app, content_.get(), value, views::stateWord(status),
                                         xs[i], y, kTokenSize);
            token.group->id = "bet" + std::to_string(value);
            if (game.level == 2 && status == Game::betAvailable) {
                available.push_back(value);
                std::size_t index = i;
                token.group->addTouchListener(onClick([this, index] { selectBet(index); }));
            }
            tokens_.push_back(token);
        }
        double bottom = y + kTokenSize / 2 + 14;
        if (game.level == 2) {
            auto offer = views::newText(app, content_.get(), views::offerText(available),
                                        app.dim.centerX, bottom + 8, kOfferFontSize,
                                        Colors::black(), app.dim.screenWidth - 20);
            bottom = offer->y + offer->height() / 2 + 14;
        }
        return bottom;
    }

    void buildJoker(double top) {
        auto& dim = app.dim;
        joker_ = app.device.display().newGroup(content_.get());
        joker_->id = "joker";
        auto card = app.device.display().newImage(joker_.get(), "images/divers/joker.png",
                                                  kJokerWidth, kJokerHeight);
        card->x = dim.centerX - 90;
        card->y = top + kJokerHeight / 2;
        auto line1 = views::newText(app, joker_.get(), "Utilisez votre joker", card->x + 40,
                                    card->y - 10, kJokerFontSize, Colors::black());
        line1->anchorX = 0;
        auto line2 = views::newText(app, joker_.get(), "pour changer de question", card->x + 40,
                                    card->y + 10, kJokerFontSize, Colors::black());
        line2->anchorX = 0;
        joker_->addTouchListener(onClick([this] { onJokerTapped(); }));
    }

    // A tap in round two, or the automatic choice of round one.
    void selectBet(std::size_t index) {
        if (chosen_ || jokerUsed_ || index >= tokens_.size()) return;
        chosen_ = true;
        auto& token = tokens_[index];
        answerParams_ = Game::paramsOf(question_);
        answerParams_["bet"] = token.value;
        app.sounds->play("bet_selected");
        token.under->isVisible = true;
        token.chip->alpha = 0;
        engine::TweenOptions blink;
        blink.durationMs = kBlinkMs;
        blink.iterations = kBlinkCount;
        blink.easing = views::thereAndBack;
        blink.onComplete = whileShown([this, chip = token.chip] {
            chip->alpha = 0;  // the used-bet image stays
            after(kWaitAfterBlinkMs, [this] { onWaitOver(); });
        });
        app.device.tweens().to(token.chip, {{"alpha", 1}}, blink);
    }

    void onWaitOver() {
        auto& game = *app.game;
        if (!game.isMulti) {
            if (game.level == 1) {
                app.utils->goTo(screens::kAnswerQuestion, engine::Effect::SlideLeft, answerParams_);
            } else {
                // The asker choice deals the question whose theme was shown as its first face.
                game.currentQuestionsIndex -= 1;
                app.utils->goTo(screens::kChoosePerson, engine::Effect::SlideLeft, answerParams_);
            }
            return;
        }
        betSent_ = true;
        app.ensureMultiplayer().sendMessage(Message::betSelected(answerParams_["bet"].get<int>()));
        if (opponentBet_) {
            openAnswer();
        } else {
            app.ensureMultiplayer().waitForOpponent();
        }
    }

    void onOpponentMessage(int code, const engine::Json& payload) {
        if (code != EVENT_BET_SELECTED || opponentBet_) return;
        opponentBet_ = true;
        acceptOpponentBet(payload);
        if (betSent_) openAnswer();
    }

    // Only a bet the opponent may place on this question counts: round one imposes the bet of
    // the question's rank (that one counts, whatever the message says); round two takes a bet
    // of the round not used yet, and any other still lets the duel go on but wins nothing.
    void acceptOpponentBet(const engine::Json& payload) {
        auto& game = *app.game;
        std::optional<int> value;
        if (payload.is_number_integer()) value = payload.get<int>();
        game.opponentBet.reset();
        if (game.level == 1 || game.level == 2)
            game.opponentBet = core::placedBet(
                game.level, game.question, value,
                game.opponentAvailableBets[static_cast<std::size_t>(game.level - 1)]);
        if (value != game.opponentBet)
            app.device.log().warning("duel: the opponent's bet " + payload.dump() +
                                     " is not one it may place here");
    }

    void openAnswer() {
        if (answerOpened_) return;
        answerOpened_ = true;
        app.utils->goTo(screens::kAnswerQuestion, engine::Effect::SlideLeft, answerParams_);
    }

    // The joker stays usable until the screen is left, while the token blinks too: leaving
    // cancels the blinking and the wait, so the refused question is never played.
    void onJokerTapped() {
        if (jokerUsed_) return;
        jokerUsed_ = true;
        app.game->hasUsedJoker = true;
        app.utils->goBack(std::nullopt, {{"jokerUsed", true}, {"person", question_.person}});
    }

    core::Question question_;
    core::Person person_;
    engine::Json answerParams_;
    std::vector<views::Token> tokens_;
    std::shared_ptr<engine::Group> content_, joker_;
    views::OpponentStrip strip_;
    bool chosen_ = false, jokerUsed_ = false;
    bool betSent_ = false, opponentBet_ = false, answerOpened_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeBetScreen(App& app) {
    return std::make_unique<BetScreen>(app);
}

}  // namespace quiz
