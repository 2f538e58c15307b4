// The play-along's answer screen, from the question to its correct answer, driven step by step
// by the engine: the answers appear at their broadcast moments, answering opens with the
// countdown, the player's choice is sent to the back-end, and at the broadcast's reveal the
// correct answer is shown, the rank fetched and the bet and score settled. It is not the
// solo answer screen: nothing here moves the game on by itself, the engine does.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/episode_script.h"
#include "core/playalong.h"
#include "core/scoring.h"
#include "game/game_views.h"
#include "playalong/answer_outbox.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

using Step = SyncManager;

constexpr std::size_t kMaxRows = 4;
constexpr double kRowUnfoldMs = 300;
constexpr double kBarFadeInMs = 1000;
constexpr double kLabelFadeInMs = 500;
constexpr double kChosenGrowFrom = 0.01;  // the highlight grows from 1 % of its width
// The choice goes out this long after the touch, whatever the screens and the engine do.
constexpr double kSubmitDelayMs = 500;
// How long after its countdown an answer is still taken by the back-end (broadcast delays
// differ between channels), and so how long an answer is sent again through an outage.
constexpr double kLateAnswerGraceMs = 15000;
constexpr double kNoticeFontSize = 11;
constexpr double kRevealRetryMs = 500;
constexpr int kRevealRetriesAfterResult = 10;  // 5 s past the broadcast's reveal
constexpr double kQuestionFontSize = 16, kQuestionMaxHeight = 60;
constexpr double kBetLineFontSize = 15, kTokenSize = 36, kTokenGap = 8;
constexpr double kRowGap = 4;
constexpr double kUsableHeight = 420;  // between the bars of a 320 x 480 screen

constexpr std::array<const char*, kMaxRows> kLetters = {"A", "B", "C", "D"};

class AnswerQuestionPlayalongScreen : public Screen, public StepView {
  public:
    explicit AnswerQuestionPlayalongScreen(App& a) : Screen(a), loop_(a.device.loop()) {}
    ~AnswerQuestionPlayalongScreen() override { stopCountdown(); }

    void create(const engine::Json& params) override {
        app.topBar->updateLevelAndScore();
        app.nativePlugin->viewEvent("jeu.play_along.choix_reponse");
        auto section = params.find("section");
        if (section != params.end() && section->is_object()) {
            section_ = *section;
            record_ = core::readSection(*section);
        }
        level_ = app.game->level;
        opponent_ = app.syncManager->isOpponentTurn;
        takeBet();

        double y = app.dim.actionbarHeight;
        const double extra =
            std::max(0.0, app.dim.screenHeight - 2 * app.dim.actionbarHeight - kUsableHeight);
        if (isBetRound() && bet_) y = buildBetRow(y);
        y += 8 + extra / 5;
        y = buildQuestion(y);
        buildRows(y + 6, kRowGap + extra / 10);
        countdown_ = views::newCountdownStrip(app, &view());
        after(
            views::kShrinkStepMs, [this] { shrinkTexts(); }, views::kMaxShrinkSteps);
        updateView(params);
    }

    // The steps the engine skipped (a synchronisation lands mid-question, or a moment passed
    // unseen) are applied at once before the given one. A step already applied is only
    // completed at once (an animation cut short by a synchronisation), and the result is
    // never settled twice.
    bool shows(const engine::Json& section) const override { return section == section_; }

    void updateView(const engine::Json& params) override {
        if (hasLeft() || !params.is_object()) return;
        auto s = params.find("step");
        if (s == params.end() || !s->is_number()) return;
        const double given = s->get<double>();
        if (given < Step::STEP_SHOW_QUESTION) return;
        const int step = given >= Step::STEP_SHOW_CORRECT_ANSWER ? Step::STEP_SHOW_CORRECT_ANSWER
                                                                 : static_cast<int>(given);
        auto i = params.find("instant");
        const bool instant = i != params.end() && i->is_boolean() && i->get<bool>();
        if (step <= lastStep_) {
            if (step < Step::STEP_SHOW_CORRECT_ANSWER)
                for (int k = Step::STEP_SHOW_QUESTION; k <= step; ++k) doStep(k, true);
            return;
        }
        for (int k = lastStep_ + 1; k < step; ++k) doStep(k, true);
        doStep(step, instant);
        lastStep_ = step;
    }

  private:
    bool isBetRound() const { return level_ == 1 || level_ == 2; }

    // The list in use: the opponent's on the opponent's turn, else the player's.
    std::vector<int> bets() const {
        return opponent_ ? app.game->getOpponentBets() : app.game->getBets();
    }
    core::BetStatus statusOf(int value) const {
        return opponent_ ? app.game->getOpponentBetStatus(value) : app.game->getBetStatus(value);
    }
    void setStatus(int value, core::BetStatus status) {
        if (opponent_) {
            app.game->setOpponentBetStatus(value, status);
        } else {
            app.game->setBetStatus(value, status);
        }
    }

    // Without a bet from the bet screen the lowest available one is played. A bet left over
    // from an earlier question (the bet screen was not shown) is not played again: one
    // outside the list in use, or, in round two, one already settled.
    void takeBet() {
        if (!isBetRound()) return;
        // Round one's bet is imposed by the question's rank even when a synchronisation landing
        // after the presentation skipped the bet screen.
        const auto& game = *app.game;
        const auto& statuses =
            (opponent_ ? game.opponentAvailableBets
                       : game.availableBets)[static_cast<std::size_t>(level_ - 1)];
        app.betValue = core::playAlongBet(level_, game.question, app.betValue, bets(), statuses);
        bet_ = app.betValue;
    }

    // ------------------------------------------------------------ building

    double buildBetRow(double top) {
        const int bet = *bet_;
        const std::string line = level_ == 1 ? "La mise est de " + std::to_string(bet) + " points"
                                             : "Vous avez misé " + std::to_string(bet) + " points";
        views::newText(app, &view(), line, app.dim.centerX, top + 16, kBetLineFontSize,
                       Colors::black());
        const auto values = bets();
        auto xs = views::tokenCentres(app, values.size(), kTokenSize, kTokenGap);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int value = values[i];
            const bool current = value == bet;
            auto state = current ? "off" : views::stateWord(statusOf(value));
            auto token =
                views::newToken(app, &view(), value, state, xs[i], top + 44, kTokenSize, opponent_);
            token.group->id = "bet" + std::to_string(value);
            if (current) currentToken_ = token;
        }
        return top + 44 + kTokenSize / 2;
    }

    double buildQuestion(double top) {
        questionText_ =
            views::newText(app, &view(), record_.question, app.dim.centerX, top, kQuestionFontSize,
                           Colors::black(), app.dim.screenWidth - 20);
        questionText_->anchorY = 0;
        return top + kQuestionMaxHeight;
    }

    // The rows keep the script's order; a short list gives fewer rows, and the correct row is
    // the first marked `good` among them (none when no row is marked).
    void buildRows(double top, double gap) {
        const auto& list = record_.choices;
        for (std::size_t i = 0; i < list.size() && i < kMaxRows; ++i) {
            const core::Choice& choice = list[i];
            if (!correct_ && choice.good) correct_ = i;
            markedInScript_ = markedInScript_ || choice.marked;
            const double y = top + views::kAnswerRowHeight / 2 +
                             static_cast<double>(i) * (views::kAnswerRowHeight + gap);
            auto row = views::newAnswerRow(app, &view(), i, choice.text, y);
            row.group->yScale = 0;  // folded flat until its step
            rows_.push_back(row);
        }
    }

    void shrinkTexts() {
        if (questionText_) views::shrinkOnce(*questionText_, kQuestionMaxHeight);
        for (auto& row : rows_) views::shrinkOnce(*row.text, views::kAnswerTextMaxHeight);
    }

    // ------------------------------------------------------------ steps

    void doStep(int step, bool instant) {
        switch (step) {
            case Step::STEP_SHOW_ANSWER1:
            case Step::STEP_SHOW_ANSWER2:
            case Step::STEP_SHOW_ANSWER3:
            case Step::STEP_SHOW_ANSWER4:
                showRow(static_cast<std::size_t>(step - Step::STEP_SHOW_ANSWER1), instant);
                return;
            case Step::STEP_SHOW_CHRONO:
                showCountdown(instant);
                return;
            case Step::STEP_SHOW_CORRECT_ANSWER:
                showResult(instant);
                return;
            default:
                return;  // the question is shown from the start
        }
    }

    void showRow(std::size_t index, bool instant) {
        if (index >= rows_.size()) return;
        auto& group = rows_[index].group;
        if (instant) {
            app.device.tweens().cancelFor(*group);
            group->isVisible = true;
            group->yScale = 1;
            return;
        }
        if (group->isVisible) return;
        group->isVisible = true;
        group->yScale = 0;
        engine::TweenOptions unfold;
        unfold.durationMs = kRowUnfoldMs;
        app.device.tweens().to(group, {{"yScale", 1}}, unfold);
    }

    void showCountdown(bool instant) {
        auto& tweens = app.device.tweens();
        // The digits and the bar follow the broadcast from the countdown's first moment, its
        // fade-in included: the television's "9" comes before answering opens.
        startCountdownClock();
        if (instant) {
            tweens.cancelFor(*countdown_.bar);
            tweens.cancelFor(*countdown_.label);
            countdown_.bar->alpha = 1;
            countdown_.label->alpha = 1;
            openAnswering();
            return;
        }
        if (countdownFading_ || answeringOpened_) return;
        countdownFading_ = true;
        engine::TweenOptions barFade;
        barFade.durationMs = kBarFadeInMs;
        barFade.onComplete = whileShown([this] {
            engine::TweenOptions labelFade;
            labelFade.durationMs = kLabelFadeInMs;
            labelFade.onComplete = whileShown([this] { openAnswering(); });
            app.device.tweens().to(countdown_.label, {{"alpha", 1}}, labelFade);
        });
        tweens.to(countdown_.bar, {{"alpha", 1}}, barFade);
    }

    // ------------------------------------------------------------ answering

    // The origin sits at the broadcast moment of displayChrono, so a screen opened late
    // counts down from fewer seconds. The clock is brought up to date first: its last update
    // may be half a second old, and reading it as it stands would put the app's countdown
    // that far behind the television's.
    void startCountdownClock() {
        if (countdownStarted_ || resultShown_) return;
        countdownStarted_ = true;
        originMs_ = loop_.nowMs();
        if (const auto& c = record_.displayChrono) {
            app.syncManager->updateCurrentMilliseconds();
            originMs_ -= app.syncManager->currentMilliseconds - app.utils->toMilliseconds(*c);
        }
        frame_ = loop_.addFrameListener(whileShown([this](double) { onFrame(); }));
        // The right answer is asked for as the countdown ends, answered or not (an answer
        // stops the countdown's frames); the engine's steps do not cancel this timer.
        if (needsReveal())
            loop_.performWithDelay(std::max(0.0, originMs_ + views::kCountdownMs - loop_.nowMs()),
                                   whileShown([this] { fetchReveal(); }));
        onFrame();
    }

    // Answering opens once the countdown has faded in (at once when the screen opens late).
    void openAnswering() {
        if (answeringOpened_ || resultShown_) return;
        startCountdownClock();
        if (!frame_) return;  // the countdown is already over
        answeringOpened_ = true;
        answering_ = true;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            rows_[i].group->addTouchListener(
                onClick([this, i] { onRowTouched(i); }, app.sounds->get("answer_selected")));
        }
    }

    // Follows the wall clock, not the number of frames.
    void onFrame() {
        const double elapsed = loop_.nowMs() - originMs_;
        if (elapsed >= views::kCountdownMs) {
            countdown_.showRemaining(0);
            countdown_.bar->setProgress(1);
            stopCountdown();
            closeAnswering();
            fetchReveal();
            return;
        }
        const int remaining =
            views::kCountdownSeconds - static_cast<int>(std::floor(elapsed / 1000));
        countdown_.showRemaining(std::clamp(remaining, 0, views::kCountdownSeconds));
        countdown_.bar->setProgress(std::max(0.0, elapsed) / views::kCountdownMs);
    }

    void stopCountdown() {
        if (frame_) loop_.removeFrameListener(frame_);
        frame_ = 0;
    }

    void onLeaving() override { stopCountdown(); }

    void closeAnswering() {
        answering_ = false;
        for (auto& row : rows_) row.group->removeAllTouchListeners();
    }

    void onRowTouched(std::size_t index) {
        if (chosen_ || !answering_) return;
        chosen_ = index;
        stopCountdown();
        views::growChosenHighlight(app, rows_[index], kChosenGrowFrom);
        const double responseMs = std::max(0.0, loop_.nowMs() - originMs_);
        submitChoice(choiceBody(index, responseMs));
    }

    // Taken at the touch, so that a result settled before the choice goes out does not
    // change what is sent.
    engine::Json choiceBody(std::size_t index, double responseMs) const {
        const auto& game = *app.game;
        const bool right = correct_ && *correct_ == index;
        const auto& question = app.syncManager->currentQuestion;
        engine::Json body = {{"idEpisode", game.idEpisode},
                             {"idUser", app.user->id},
                             {"deviceID", app.user->deviceID},
                             {"question", question ? engine::Json(*question) : engine::Json()},
                             {"choice", kLetters[index]},
                             {"responseTime", responseMs}};
        // The points are the back-end's to count; they are sent, as the app sees them, only
        // when the script marks the right answer (a served script reveals it later).
        const bool known = correct_.has_value() || markedInScript_;
        if (isBetRound()) {
            if (bet_) body["bet"] = *bet_;
            if (known && !right) {
                body["point"] = 0;
            } else if (known && bet_) {
                body["point"] = *bet_;
            }
        } else {
            body["bet"] = 0;
            if (known) body["point"] = right ? game.score : -core::halfUp(game.score);
        }
        return body;
    }

    // Sent by a timer of the event loop itself, outside the cancellable set: an answer given
    // just before a step or a change of screen still goes out. It holds the game's lifetime,
    // not the screen's, and does nothing once the app is gone. The outbox sends it again
    // through an outage for as long as the back-end still takes answers to this question.
    void submitChoice(engine::Json body) {
        App& a = app;
        const double deadline = originMs_ + views::kCountdownMs + kLateAnswerGraceMs;
        loop_.performWithDelay(kSubmitDelayMs, [&a, life = app.game->lifetime(),
                                                body = std::move(body), deadline]() mutable {
            if (life.expired()) return;
            a.syncManager->outbox.send(std::move(body), deadline);
        });
    }

    void showNotice(const std::string& text) override {
        if (hasLeft()) return;
        if (notice_) {
            notice_->setText(text);
            return;
        }
        notice_ = views::newText(app, &view(), text, app.dim.centerX,
                                 app.dim.screenHeight - app.dim.actionbarHeight - 12,
                                 kNoticeFontSize, Colors::black(), app.dim.screenWidth - 20);
        notice_->id = "answerNotice";
        notice_->alpha = 0.7;
    }

    // ------------------------------------------------------------ the result

    void showResult(bool instant) {
        if (resultShown_) return;
        resultShown_ = true;
        // The broadcast's reveal ends the countdown wherever it stands.
        stopCountdown();
        closeAnswering();
        resultInstant_ = instant;
        // A script without its right answers: the reveal is shown once the back-end has
        // given it (asked as the countdown ended, so normally here already).
        if (needsReveal() && !revealFailed_) {
            fetchReveal();
            return;
        }
        settleResult();
    }

    // The right answer of a script served without it, asked once the countdown has ended
    // (the back-end gives it no sooner), and again every half second until it comes; past
    // the reveal, for a little while only, after which the result is settled as unknown.
    void fetchReveal() {
        if (!needsReveal() || revealAsked_) return;
        revealAsked_ = true;
        askReveal();
    }
    // Only a script served without its right answers leaves the correct row to the
    // back-end; a script that marks none has no right answer at all.
    bool needsReveal() const { return !correct_ && !markedInScript_ && !rows_.empty(); }
    void askReveal() {
        const auto& question = app.syncManager->currentQuestion;
        if (!question) return revealGivenUp();
        app.api->call(
            app.api->playAlongReveal, *question, whileShown([this](const engine::Json& data) {
                auto c = data.is_object() ? data.find("choice") : data.end();
                if (c == data.end() || !c->is_string() || c->get<std::string>().size() != 1)
                    return retryReveal();
                const char letter = c->get<std::string>()[0];
                if (letter < 'A' || letter >= 'A' + static_cast<char>(rows_.size()))
                    return retryReveal();
                correct_ = static_cast<std::size_t>(letter - 'A');
                if (resultShown_ && !resultSettled_) settleResult();
            }),
            whileShown([this](const std::string&) { retryReveal(); }), {}, true);
    }
    void retryReveal() {
        if (resultShown_ && ++revealRetriesAfterResult_ > kRevealRetriesAfterResult)
            return revealGivenUp();
        loop_.performWithDelay(kRevealRetryMs, whileShown([this] { askReveal(); }));
    }
    void revealGivenUp() {
        revealFailed_ = true;
        if (resultShown_ && !resultSettled_) settleResult();
    }

    void settleResult() {
        if (resultSettled_) return;
        resultSettled_ = true;
        const bool instant = resultInstant_;
        const bool right = chosen_ && correct_ && *chosen_ == *correct_;
        if (chosen_ && !right) views::revealHighlight(app, rows_[*chosen_], views::kWrongColor);
        if (correct_) views::revealHighlight(app, rows_[*correct_], views::kCorrectColor, !instant);
        requestRank();
        settle(right);
        app.topBar->updateLevelAndScore();
        if (!isBetRound()) {
            // The score is uploaded once the back-end's figure is known (requestRank).
            // Opened once the engine's step is over; opening a screen cancels the timers, so
            // the engine's chain is armed again from its clock: the end of the programme
            // still comes at the last section's end.
            app.device.loop().post(whileShown([this] {
                app.utils->goTo(screens::kScore);
                if (app.syncManager->isPlaying) app.syncManager->rearm();
            }));
        }
    }

    // The rank, and the back-end's score: it is the authority on play-along scores (an
    // answer lost, the final's rule for a player who did not answer), so its figure is shown
    // when it differs, unless an answer of the player is still on its way. After the final
    // the score is uploaded once that figure is known.
    void requestRank() {
        App& a = app;
        auto life = app.game->lifetime();
        const bool final = !isBetRound();
        engine::Json body = {{"idEpisode", a.game->idEpisode}, {"idUser", a.user->id}};
        if (const auto& q = a.syncManager->currentQuestion) body["question"] = *q;
        a.api->call(
            a.api->playAlongRank, body,
            [&a, life, final](const engine::Json& data) {
                if (life.expired()) return;
                if (auto rank = rankIn(data)) {
                    a.game->rank = *rank;
                    a.bottomBar->updateRank();
                }
                auto score = data.is_object() ? data.find("score") : data.end();
                if (score != data.end() && score->is_number_integer() &&
                    a.syncManager->outbox.pending() == 0 &&
                    score->get<std::int64_t>() != a.game->score) {
                    a.game->score = static_cast<int>(score->get<std::int64_t>());
                    a.topBar->updateLevelAndScore();
                }
                if (final) a.score->update();
            },
            [&a, life, final](const std::string&) {
                if (life.expired()) return;
                a.bottomBar->updateRank();
                if (final) a.score->update();
            },
            {}, true);
    }

    // The player's score moves on the opponent's turns as on the player's own; the bet
    // settled is in the table of whoever's turn it is.
    void settle(bool right) {
        int& score = app.game->score;
        if (!isBetRound()) {
            score = core::finalScore(score, right);
            return;
        }
        if (!bet_) return;
        setStatus(*bet_, core::settledStatus(right));
        score += core::betPoints(*bet_, right, false);
        if (!right && currentToken_.group) currentToken_.setImage(app, views::kLostBet);
    }

    engine::EventLoop& loop_;
    engine::Json section_ = engine::Json::object();  // as given, to tell which section it shows
    core::Section record_;
    int level_ = 1;
    bool opponent_ = false;
    std::optional<int> bet_;
    std::vector<views::AnswerRow> rows_;
    std::optional<std::size_t> correct_, chosen_;
    int lastStep_ = 0;
    bool countdownFading_ = false, countdownStarted_ = false, answeringOpened_ = false;
    bool answering_ = false;
    bool resultShown_ = false, resultSettled_ = false, resultInstant_ = false;
    bool markedInScript_ = false, revealAsked_ = false, revealFailed_ = false;
    int revealRetriesAfterResult_ = 0;
    double originMs_ = 0;
    engine::ListenerId frame_ = 0;
    views::CountdownStrip countdown_;
    std::shared_ptr<engine::Text> questionText_;
    std::shared_ptr<engine::Text> notice_;
    views::Token currentToken_;
};

}  // namespace

std::unique_ptr<engine::Scene> makeAnswerQuestionPlayalongScreen(App& app) {
    return std::make_unique<AnswerQuestionPlayalongScreen>(app);
}

}  // namespace quiz
