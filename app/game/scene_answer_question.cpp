// One question played: the question and its four answers appear one after the other, the
// ten-second countdown runs, the player's answer is taken, the correct answer is revealed
// and the bet scored, and three seconds later the game moves on (next question, next round,
// or the end of the game). Holds every scoring rule, the 50/50 of round one, and the duel's
// exchange of answers.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/rounds.h"
#include "core/scoring.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

// Timeline, from creation.
constexpr const char* kRematchText = "Revanche";
// The four rows start at 1, 2, 3 and 4 s and each takes 300 ms to grow, so the last is complete at
// 4.3 s, before the 50/50 badge at 4.5 s. The bar and the label have faded in by 6.5 s, when the
// countdown starts.
constexpr double kFirstRowAtMs = 1000;
constexpr double kRowIntervalMs = 1000;
constexpr double kRowGrowMs = 300;
constexpr double kFiftyFadeInAtMs = 4500;
constexpr double kFiftyFadeInMs = 500;
constexpr double kBarFadeInAtMs = 5000;
constexpr double kBarFadeInMs = 1000;
constexpr double kLabelFadeInAtMs = 6000;
constexpr double kLabelFadeInMs = 500;
constexpr double kCountdownStartAtMs = 6500;
using views::kCountdownMs;
using views::kCountdownSeconds;
constexpr double kQuestionFontSize = 16, kQuestionMaxHeight = 60;
// Answering and the outcome.
constexpr double kOutcomeDelayMs = 500;
constexpr double kNextScreenDelayMs = 3000;
// Answer time reported when the player gave no answer in time; checkedAnswer also uses it as the
// upper limit of the opponent's time.
constexpr double kTimeUpAnswerMs = 10000;
// The 50/50.
constexpr int kFiftyQuestion = 3;
// Removing two of the three wrong rows leaves the correct one and one other.
constexpr int kRowsRemoved = 2;
constexpr double kRemovedAlpha = 0.5;
constexpr double kRemoveFadeMs = 500;
constexpr double kPulseMs = 700;
constexpr int kPulseCount = 3;
constexpr double kPulseScale = 1.2;
constexpr double kFiftySize = 64;  // the 80-unit badge at 80 %
// Layout.
constexpr double kBetLineFontSize = 15, kTokenSize = 36, kTokenGap = 8;
constexpr double kRowGap = 4;
constexpr double kCurrentTokenScale = 1.15;
constexpr double kScoreChangeFontSize = 18, kScoreChangeMs = 1500;
constexpr double kUsableHeight = 420;  // between the bars of a 320 x 480 screen

constexpr engine::Color kYellow = views::kChosenColor;
constexpr engine::Color kGreen = views::kCorrectColor;
constexpr engine::Color kPink = views::kWrongColor;

enum class Next { MancheDeux, MancheFinal, ChoosePerson, Bet, EndOfGame };

// A visit goes through three phases. The timers of startTimeline bring in the rows and end with
// startCountdown, which opens them to taps. A tap, the end of time or the opponent's message then
// leads to runOutcome, which scores, chooses the next step and starts the pause. moveOn leaves
// when the pause is over; in rounds one and two of a duel it also waits for the opponent's answer.
// The flags taking_, chosen_, outcomeRan_ and moveWaiting_ hold the phase, and late callbacks test
// them before acting.
class AnswerQuestionScreen : public Screen {
  public:
    explicit AnswerQuestionScreen(App& a) : Screen(a), loop_(a.device.loop()) {}
    // The frame listener is registered on the device's loop, which does not belong to this screen,
    // so it has to be removed before the screen goes.
    ~AnswerQuestionScreen() override { stopCountdown(); }

    void create(const engine::Json& params) override {
        auto& game = *app.game;
        // Without a question there is nothing to build. The way to the menu is posted to the loop
        // instead of being taken from inside create.
        const core::Question* q = game.questionIn(params);
        if (!q) {
            app.device.loop().post(whileShown([this] { views::leaveToMenu(app); }));
            return;
        }
        question_ = *q;
        if (auto b = params.find("bet"); b != params.end() && b->is_number_integer())
            bet_ = b->get<int>();
        // Kept apart from the game's own level and question: runOutcome advances those while this
        // screen is still up, and scoring, nextStep and late opponent messages need the ones
        // played here.
        level_ = game.level;
        questionNumber_ = game.question;
        app.nativePlugin->viewEvent(game.isMulti ? "jeu.multi.choix_reponse"
                                                 : "jeu.solo.choix_reponse");
        // True for the duel player who only watches the final: with no tap to wait for, the
        // finalist's message alone triggers the outcome.
        answeredFromStart_ = game.isMulti && !game.canPlay;

        double y = app.dim.actionbarHeight;
        // Height beyond the smallest layout, spread over the gaps. With 500 units between the bars
        // extra is 80: the space above the question becomes 8 + 16 = 24 and the gap between rows 4
        // + 8 = 12. Smaller screens give 0, so the gaps do not shrink below their base values.
        const double extra =
            std::max(0.0, app.dim.screenHeight - 2 * app.dim.actionbarHeight - kUsableHeight);
        if (game.isMulti) {
            strip_ = views::newOpponentStrip(app, &view(), y);
            y += strip_.height;
            app.ensureMultiplayer().setCallback(
                whileShown([this](int code, const engine::Json& payload) {
                    if (code == EVENT_ANSWER_SELECTED) onOpponentAnswer(payload);
                }),
                {EVENT_ANSWER_SELECTED});
        }
        if (level_ < 3) y = buildBetLine(y);
        y += 8 + extra / 5;
        y = buildQuestion(y);
        buildRows(y + 6, kRowGap + extra / 10);
        buildCountdown();
        app.sounds->play("question_shown");
        startTimeline();
    }

  private:
    // A drawn row with its state. answer is the text compared with the opponent's message, removed
    // marks a row taken out by the 50/50, and shaking keeps one shake from starting over another.
    struct Row : views::AnswerRow {
        std::string answer;
        bool removed = false;
        bool shaking = false;
    };

    // ------------------------------------------------------------ building

    double buildBetLine(double top) {
        // Returns the lower edge of the tokens, 62 units under top: 44 to their centre plus half
        // of 36. Without a bet the line says 0 and no token is enlarged or kept in currentToken_.
        const auto& game = *app.game;
        int bet = bet_.value_or(0);
        std::string line = level_ == 1 ? "La mise est de " + std::to_string(bet) + " points"
                                       : "Vous avez misé " + std::to_string(bet) + " points";
        betLine_ = views::newText(app, &view(), line, app.dim.centerX, top + 16, kBetLineFontSize,
                                  Colors::black());
        auto bets = game.getBets();
        auto xs = views::tokenCentres(app, bets.size(), kTokenSize, kTokenGap);
        for (std::size_t i = 0; i < bets.size(); ++i) {
            int value = bets[i];
            bool current = bet_ && *bet_ == value;
            // The bet in play shows as still at stake, a little larger than the others: its
            // won or lost mark comes with the answer.
            auto state = current ? "on" : views::stateWord(game.getBetStatus(value));
            auto token = views::newToken(app, &view(), value, state, xs[i], top + 44, kTokenSize);
            token.group->id = "bet" + std::to_string(value);
            if (current) {
                token.group->xScale = token.group->yScale = kCurrentTokenScale;
                currentToken_ = token;
            }
        }
        return top + 44 + kTokenSize / 2;
    }

    // The full 60 units are reserved whatever the text's height, so the rows below stay where they
    // are while shrinkTexts reduces the font.
    double buildQuestion(double top) {
        auto text = views::newText(app, &view(), question_.question, app.dim.centerX, top,
                                   kQuestionFontSize, Colors::black(), app.dim.screenWidth - 20);
        text->anchorY = 0;
        questionText_ = text;
        return top + kQuestionMaxHeight;
    }

    // The question's first answer is the correct one, so its text is noted before the shuffle and
    // found again afterwards. If two answers read the same, the first such row becomes correct_.
    // The row centres lie 44 + gap apart: with a gap of 4 they are at top + 22, 70, 118 and 166.
    void buildRows(double top, double gap) {
        std::vector<std::string> shuffled(question_.answers.begin(), question_.answers.end());
        const std::string correctAnswer = shuffled.front();
        app.utils->shuffleTable(shuffled);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            Row& row = rows_[i];
            row.answer = shuffled[i];
            if (correct_ < 0 && row.answer == correctAnswer) correct_ = static_cast<int>(i);
            const double y = top + views::kAnswerRowHeight / 2 +
                             static_cast<double>(i) * (views::kAnswerRowHeight + gap);
            // Assigns only the drawn part of the Row; answer, set above, is kept.
            static_cast<views::AnswerRow&>(row) =
                views::newAnswerRow(app, &view(), i, row.answer, y);
            // Drawn inactive until the countdown starts and the rows take taps.
            views::setAnswerRowActive(row, false);
        }
    }

    void buildCountdown() {
        auto& dim = app.dim;
        countdown_ = views::newCountdownStrip(app, &view());
        bar_ = countdown_.bar;
        label_ = countdown_.label;
        // fifty_ stays null when the joker is not offered, and the later steps test for that. Its
        // listener is there from the start, but onFiftyTapped ignores taps until fiftyUsable_ is
        // set.
        if (fiftyOffered()) {
            fifty_ = app.device.display().newImage(&view(), "images/divers/joker50_50.png",
                                                   kFiftySize, kFiftySize);
            fifty_->x = dim.screenWidth - kFiftySize / 2 - 8;
            fifty_->y = bar_->y - kFiftySize / 2 - 4;
            fifty_->alpha = 0;
            fifty_->id = "fifty";
            fifty_->addTouchListener(onClick([this] { onFiftyTapped(); }));
        }
    }

    bool fiftyOffered() const {
        const auto& game = *app.game;
        return !game.isMulti && level_ == 1 && questionNumber_ == kFiftyQuestion &&
               !game.hasUsedJoker;
    }

    // ------------------------------------------------------------ timeline

    void startTimeline() {
        // At most 14 steps of 10 ms: the texts have their final size after about 140 ms, well
        // before the first row shows at 1 s.
        after(
            views::kShrinkStepMs, [this] { shrinkTexts(); }, views::kMaxShrinkSteps);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            after(kFirstRowAtMs + kRowIntervalMs * static_cast<double>(i),
                  [this, i] { showRow(i); });
        }
        if (fifty_) {
            after(kFiftyFadeInAtMs, [this] {
                // Taps count from the beginning of the fade, two seconds before the countdown
                // starts.
                fiftyUsable_ = true;
                fadeTo(fifty_, 1, kFiftyFadeInMs);
            });
        }
        after(kBarFadeInAtMs, [this] { fadeTo(bar_, 1, kBarFadeInMs); });
        after(kLabelFadeInAtMs, [this] { fadeTo(label_, 1, kLabelFadeInMs); });
        after(kCountdownStartAtMs, [this] { startCountdown(); });
    }

    // Every 10 ms each text that is still too tall loses one point of font size.
    void shrinkTexts() {
        if (questionText_) views::shrinkOnce(*questionText_, kQuestionMaxHeight);
        for (auto& row : rows_) views::shrinkOnce(*row.text, views::kAnswerTextMaxHeight);
    }

    void showRow(std::size_t i) {
        auto& group = rows_[i].group;
        group->isVisible = true;
        // A tap before the rows take answers is felt (a short shake), never silently lost.
        group->addTouchListener(onClick([this, i] { onEarlyTap(i); }));
        group->yScale = 0;
        engine::TweenOptions grow;
        grow.durationMs = kRowGrowMs;
        grow.onComplete = whileShown([this] { app.sounds->play("answers_shown"); });
        app.device.tweens().to(group, {{"yScale", 1}}, grow);
    }

    void onEarlyTap(std::size_t i) {
        Row& row = rows_[i];
        if (taking_ || chosen_ || outcomeRan_ || row.removed || row.shaking) return;
        row.shaking = true;
        views::shakeAnswerRow(app, row, whileShown([this, i] { rows_[i].shaking = false; }));
    }

    void fadeTo(const std::shared_ptr<engine::DisplayObject>& object, double alpha,
                double durationMs) {
        engine::TweenOptions fade;
        fade.durationMs = durationMs;
        app.device.tweens().to(object, {{"alpha", alpha}}, fade);
    }

    // Measures from this moment and opens the rows to the player. The player who only watches a
    // final instead reports that no answer will come; this marks the opponent as answered on the
    // finalist's device, so the finalist's outcome follows the tap without waiting for another
    // message.
    void startCountdown() {
        auto& game = *app.game;
        startMs_ = loop_.nowMs();
        countdown_.shown = kCountdownSeconds;
        // The finalist's answer may come before this device's countdown would start: the
        // outcome is shown already and no countdown runs under it.
        if (!outcomeRan_)
            frame_ = loop_.addFrameListener(whileShown([this](double) { onFrame(); }));
        if (game.canPlay) {
            taking_ = true;
            for (std::size_t i = 0; i < rows_.size(); ++i) {
                // The 50/50 can be used before the countdown starts, and its two rows must not
                // become tappable here.
                if (rows_[i].removed) continue;
                rows_[i].group->removeAllTouchListeners();  // the early-tap shake
                views::setAnswerRowActive(rows_[i], true);
                rows_[i].group->addTouchListener(
                    onClick([this, i] { onRowTapped(i); }, app.sounds->get("answer_selected")));
            }
        } else if (game.isMulti) {
            // The player who does not play the final tells the finalist's device at once.
            app.ensureMultiplayer().sendMessage(Message::answerSelected(std::nullopt, 0, false, 0));
        }
    }

    // The countdown follows the wall clock, not the number of frames; the label is rewritten
    // only when the whole second changes.
    void onFrame() {
        if (isHeld()) return;  // the countdown waits while the player is asked to quit
        // The label goes from 10 down to 1 as elapsed grows: 0 to 999 ms show 10, 1000 ms shows 9,
        // 9999 ms shows 1. From 10000 ms on it shows 0, the bar is full and the time is up.
        const double elapsed = loop_.nowMs() - startMs_;
        if (elapsed >= kCountdownMs) {
            showRemaining(0);
            bar_->setProgress(1);
            // Removed before onTimeUp, so that no further frame can report the end of time again.
            stopCountdown();
            onTimeUp();
            return;
        }
        showRemaining(kCountdownSeconds - static_cast<int>(std::floor(elapsed / 1000)));
        bar_->setProgress(std::max(0.0, elapsed) / kCountdownMs);
    }

    void showRemaining(int remaining) { countdown_.showRemaining(remaining); }

    // Calling it twice does no harm: frame_ is 0 when no countdown runs, and onFiftyTapped uses
    // the same value to tell whether one is running.
    void stopCountdown() {
        if (frame_) loop_.removeFrameListener(frame_);
        frame_ = 0;
    }

    void onLeaving() override { stopCountdown(); }

    // While held the countdown stands still: it goes on from where it stood.
    void onHold(bool held) override {
        if (held) {
            heldAtMs_ = loop_.nowMs();
        } else {
            // Moves the start forward by the length of the hold. Started at 1000 and held from
            // 4000 to 9000, startMs_ becomes 6000 and the elapsed time is 3000 again, as it was
            // when the hold began.
            startMs_ += loop_.nowMs() - heldAtMs_;
        }
    }

    // ------------------------------------------------------------ the player's answer

    std::optional<int> betForMessage() const { return level_ < 3 ? bet_ : std::optional<int>(); }

    // chosen_ stays empty, so the outcome counts as a wrong answer. It runs at once, even in a
    // duel whose opponent has not answered; moveOn does the waiting then.
    void onTimeUp() {
        auto& game = *app.game;
        if (!game.canPlay) return;  // the finalist's message decides
        taking_ = false;
        detachRows();
        auto timeUp = views::newText(app, &view(), "Temps écoulé", 12, label_->y,
                                     kBetLineFontSize + 2, Colors::red());
        timeUp->anchorX = 0;
        timeUp->id = "timeUp";
        if (game.isMulti) {
            game.lastQuestionAnswerTime = kTimeUpAnswerMs;
            app.ensureMultiplayer().sendMessage(
                Message::answerSelected(std::nullopt, betForMessage(), false, kTimeUpAnswerMs));
        }
        runOutcome();
    }

    void onRowTapped(std::size_t i) {
        if (!taking_ || chosen_ || outcomeRan_ || rows_[i].removed) return;
        auto& game = *app.game;
        stopCountdown();
        const double elapsed = loop_.nowMs() - startMs_;
        taking_ = false;
        fiftyUsable_ = false;
        chosen_ = static_cast<int>(i);
        detachRows();
        if (game.isMulti) {
            game.lastQuestionAnswerTime = elapsed;
            app.ensureMultiplayer().sendMessage(Message::answerSelected(
                rows_[i].answer, betForMessage(), chosen_ == correct_, elapsed));
        }
        if (fifty_ && !fiftyUsed_) fadeTo(fifty_, 0, kRemoveFadeMs);  // no longer of use
        views::growChosenHighlight(app, rows_[i], 0);
        // 500 ms give the 400 ms growth of the highlight time to finish. In a duel without the
        // opponent's answer no timer is set: onOpponentAnswer runs the outcome, so after a tap the
        // correct answer stays hidden until that message comes.
        if (!game.isMulti || opponentAnswered_) after(kOutcomeDelayMs, [this] { runOutcome(); });
    }

    void detachRows() {
        for (auto& row : rows_) row.group->removeAllTouchListeners();
    }

    // Works once, between the badge's fade-in and the answer. Used before the countdown, it costs
    // no time; used during it, the player gets the full ten seconds again.
    void onFiftyTapped() {
        if (!fiftyUsable_ || fiftyUsed_ || chosen_ || outcomeRan_) return;
        fiftyUsed_ = true;
        fiftyUsable_ = false;
        auto& tweens = app.device.tweens();
        if (currentToken_.group) {
            // Asks for the points of a right answer with the joker used, the same call score makes
            // later, so the value shown is the value credited.
            const int half = core::betPoints(currentToken_.value, true, true);
            currentToken_.label->setText(std::to_string(half));
            // The line above says what the token says: the bet is halved.
            if (betLine_) betLine_->setText("La mise est de " + std::to_string(half) + " points");
            engine::TweenOptions pulse;
            pulse.durationMs = kPulseMs;
            pulse.iterations = kPulseCount;
            pulse.easing = views::thereAndBack;
            pulse.onComplete = whileShown([token = currentToken_.group] {
                token->xScale = token->yScale = kCurrentTokenScale;
            });
            tweens.to(currentToken_.group, {{"xScale", kPulseScale}, {"yScale", kPulseScale}},
                      pulse);
        }
        // Two wrong rows, drawn at random among the four.
        for (int marked = 0; marked < kRowsRemoved;) {
            // A draw of the correct row or of one already removed is repeated without counting.
            // With correct_ at 2, the draws 2, 0, 0, 3 remove rows 0 and 3. There are three wrong
            // rows for two removals, so a row to remove can still be drawn until the loop ends.
            int r = loop_.randomInt(0, static_cast<int>(rows_.size()) - 1);
            auto& row = rows_[static_cast<std::size_t>(r)];
            if (r == correct_ || row.removed) continue;
            row.removed = true;
            row.group->removeAllTouchListeners();
            fadeTo(row.group, kRemovedAlpha, kRemoveFadeMs);
            ++marked;
        }
        // A running countdown starts again from ten seconds.
        if (frame_) startMs_ = loop_.nowMs();
        fadeTo(fifty_, 0, kRemoveFadeMs);
    }

    // ------------------------------------------------------------ the opponent's answer

    // The opponent's message as this device can vouch for it: both devices hold the same
    // question, so the answer must be one of its four and is right exactly when it is the
    // correct one, whatever the message claims; the bet is the one accepted on the bet screen;
    // in the final only the finalist answers.
    engine::Json checkedAnswer(const engine::Json& payload) const {
        const auto& game = *app.game;
        // Built afresh with only the checked values; answer and bet are left out when there is
        // none, and onOpponentAnswer tests for the missing keys.
        engine::Json checked = engine::Json::object();
        std::optional<std::string> answer;
        if (auto a = payload.find("answer"); a != payload.end() && a->is_string()) {
            for (const auto& row : rows_)
                if (row.answer == a->get_ref<const std::string&>()) answer = row.answer;
        }
        if (level_ >= 3 && game.canPlay) answer.reset();  // the other player plays no final
        const bool good =
            answer && correct_ >= 0 && *answer == rows_[static_cast<std::size_t>(correct_)].answer;
        if (answer) checked["answer"] = *answer;
        if (level_ < 3 && game.opponentBet) checked["bet"] = *game.opponentBet;
        checked["goodAnswer"] = good;
        // A missing, non-numeric or non-finite time counts as the full 10000 ms. Others are
        // limited to the countdown: -5 becomes 0 and 12000 becomes 10000. The finite check is
        // needed because clamp would let a NaN through.
        double time = kTimeUpAnswerMs;
        if (auto t = payload.find("answerTime"); t != payload.end() && t->is_number())
            time = t->get<double>();
        checked["answerTime"] =
            std::isfinite(time) ? std::clamp(time, 0.0, kTimeUpAnswerMs) : kTimeUpAnswerMs;
        return checked;
    }

    void onOpponentAnswer(const engine::Json& received) {
        if (opponentAnswered_) return;  // one answer per question
        auto& game = *app.game;
        const engine::Json payload = checkedAnswer(received);
        opponentAnswer_ = payload;
        const bool good = payload.value("goodAnswer", false);
        std::optional<int> bet;
        if (auto b = payload.find("bet"); b != payload.end() && b->is_number_integer())
            bet = b->get<int>();
        std::optional<std::string> answer;
        if (auto a = payload.find("answer"); a != payload.end() && a->is_string())
            answer = a->get<std::string>();
        // Added before the outcome runs, since showOpponentResult writes this score on the strip.
        if (good && bet) game.opponentScore += *bet;
        game.opponentLastQuestionAnswerTime = payload.value("answerTime", kTimeUpAnswerMs);
        if (level_ < 3) {
            // This screen's own round: after a time-out the game may have moved on already.
            game.setOpponentBetStatus(bet, core::settledStatus(good), level_);
        } else {
            // In the final the watching player sees which row the finalist chose. The yellow stays
            // on a wrong choice; runOutcome turns the correct row green.
            if (answer) {
                for (auto& row : rows_) {
                    if (row.answer != *answer) continue;
                    row.highlight->setFillColor(kYellow);
                    row.highlight->alpha = 1;
                    row.text->color = Colors::black();
                    break;
                }
            }
            // On the finalist's device the other player's message carries no answer and must not
            // stop the finalist's own countdown.
            if (answer || !game.canPlay) stopCountdown();
        }
        // Set before moveOn below, which would otherwise go back to waiting.
        opponentAnswered_ = true;
        if (answer && strip_.nameBox) strip_.nameBox->setFillColor(kYellow);
        if (chosen_ || answeredFromStart_) runOutcome();
        if (outcomeRan_ && pauseOver_ && moveWaiting_) {
            moveWaiting_ = false;
            moveOn();
        }
    }

    // ------------------------------------------------------------ outcome

    void flash(Row& row, engine::Color color) { views::revealHighlight(app, row, color); }

    // Reached from the answer's delay, the countdown's end and the opponent's message; it
    // runs once per visit.
    void runOutcome() {
        if (outcomeRan_ || hasLeft()) return;
        outcomeRan_ = true;
        stopCountdown();
        taking_ = false;
        fiftyUsable_ = false;
        detachRows();
        auto& game = *app.game;
        // With no tap, after a time-out or for the watching player, this is false.
        const bool right = chosen_ && *chosen_ == correct_;
        finalWon_ = level_ >= 3 && right;

        if (game.canPlay && chosen_ && !right)
            flash(rows_[static_cast<std::size_t>(*chosen_)], kPink);
        if (correct_ >= 0) flash(rows_[static_cast<std::size_t>(correct_)], kGreen);
        if (game.isMulti) showOpponentResult();

        const int before = game.score;
        score(right);
        showScoreChange(game.score - before);
        if (fifty_ && !fiftyUsed_ && fifty_->alpha > 0) fadeTo(fifty_, 0, kRemoveFadeMs);
        app.sounds->play(right ? "bet_won" : "bet_lost");
        // Refreshed before the position advances below, while the game still holds the level and
        // question just played.
        app.topBar->updateLevelAndScore();

        next_ = nextStep(game);
        // The game advances at the start of the pause; level_ and questionNumber_ keep the
        // position played here. After the final there is nothing to advance to.
        if (level_ < 3) {
            const core::RoundPosition at = core::nextPosition(level_, questionNumber_);
            game.level = at.level;
            game.question = at.question;
        }
        after(kNextScreenDelayMs, [this] {
            pauseOver_ = true;
            moveOn();
        });
    }

    // A short "+20" (or "-18" when the final halves the score) under the score in the top
    // bar, rising and fading.
    void showScoreChange(int delta) {
        if (delta == 0) return;
        const auto& d = app.dim;
        auto change =
            views::newText(app, &view(), (delta > 0 ? "+" : "-") + std::to_string(std::abs(delta)),
                           d.screenWidth - 30, d.actionbarHeight + 12, kScoreChangeFontSize,
                           delta > 0 ? views::kCorrectColor : Colors::red());
        change->id = "scoreChange";
        engine::TweenOptions rise;
        rise.durationMs = kScoreChangeMs;
        rise.easing = engine::easing::outQuad;
        app.device.tweens().to(change, {{"y", change->y - 10}, {"alpha", 0}}, rise);
    }

    // Shows nothing when this player's time ran out before the opponent's message came. In the
    // final it colours only the name, because score writes the strip's points there.
    void showOpponentResult() {
        if (!opponentAnswer_ || !strip_.group) return;
        const auto& game = *app.game;
        const bool good = opponentAnswer_->value("goodAnswer", false);
        strip_.nameBox->setFillColor(good ? kGreen : kPink);
        if (level_ >= 3) return;
        if (good) {
            strip_.points->setText(std::to_string(game.opponentScore) + "pts");
        } else if (auto b = opponentAnswer_->find("bet");
                   b != opponentAnswer_->end() && b->is_number_integer()) {
            auto it = strip_.tokens.find(b->get<int>());
            if (it != strip_.tokens.end()) it->second.setImage(app, views::kLostBet);
        }
    }

    // Rounds one and two credit the bet and mark it as spent; the final goes by the core rules. It
    // must run once per visit, because s refers to the game's own score and a second call would
    // count again.
    void score(bool right) {
        auto& game = *app.game;
        int& s = game.score;
        const int o = game.opponentScore;
        if (level_ < 3) {
            // A wrong answer never takes points away: it only spends the bet.
            if (!bet_) return;
            const int b = *bet_;
            s += core::betPoints(b, right, fiftyUsed_);
            game.setBetStatus(b, core::settledStatus(right));
            currentToken_.setImage(app, right ? views::kUsedBet : views::kLostBet);
            return;
        }
        if (!game.isMulti) {
            s = core::finalScore(s, right);
        } else if (game.canPlay) {
            const core::FinalOutcome after = core::duelFinal(s, o, right);
            s = after.finalist;
            if (right && strip_.points) strip_.points->setText("0pts");
        } else if (opponentAnswer_) {
            // The opponent played the final: its outcome is shown on its strip.
            const core::FinalOutcome after =
                core::duelFinal(o, s, opponentAnswer_->value("goodAnswer", false));
            if (strip_.points) strip_.points->setText(std::to_string(after.finalist) + "pts");
            // For the watching player the roles are swapped: o went in as the finalist's score, so
            // this player's new score is the other one.
            s = after.other;
        }
    }

    // The last question of round one or two leads to the next round's introduction. Between
    // questions, a solo round one goes through the choice of a person, while a duel's round one
    // and round two in both modes go straight to the bet.
    Next nextStep(const Game& game) const {
        if (level_ >= 3) return Next::EndOfGame;
        if (level_ == 1 && core::isLastOfRound(level_, questionNumber_)) return Next::MancheDeux;
        if (level_ == 2 && core::isLastOfRound(level_, questionNumber_)) return Next::MancheFinal;
        if (!game.isMulti && level_ == 1) return Next::ChoosePerson;
        return Next::Bet;
    }

    // Called when the pause ends and, if it then had to wait, again from onOpponentAnswer. Waiting
    // only sets moveWaiting_ and returns; no timer asks for the answer again.
    void moveOn() {
        auto& game = *app.game;
        switch (next_) {
            case Next::EndOfGame:
                endOfGame();
                return;
            case Next::MancheDeux:
            case Next::MancheFinal:
                // The round introduction waits for the opponent's answer too: it settles the
                // scores and last answer times that decide the final on both devices.
                if (game.isMulti && !opponentAnswered_) {
                    moveWaiting_ = true;
                    return;
                }
                app.utils->goTo(
                    next_ == Next::MancheDeux ? screens::kMancheDeux : screens::kMancheFinal,
                    engine::Effect::SlideLeft);
                return;
            case Next::ChoosePerson:
                app.utils->goTo(screens::kChoosePerson, engine::Effect::SlideRight);
                return;
            case Next::Bet: {
                if (game.isMulti && !opponentAnswered_) {
                    moveWaiting_ = true;  // the opponent's answer opens the next bet screen
                    return;
                }
                // runOutcome has already moved the game's position on. Without a next question the
                // bet screen opens with empty parameters.
                auto question = game.nextQuestion();
                app.utils->goTo(screens::kBet, engine::Effect::SlideRight,
                                question ? Game::paramsOf(*question) : engine::Json::object());
                return;
            }
        }
    }

    void endOfGame() {
        if (endShown_) return;
        endShown_ = true;
        stopCountdown();
        if (app.game->isMulti && app.multiplayer) app.multiplayer->duelOver();
        if (app.user->isConnected) app.score->update();
        // A final answered wrong has just halved the score: no congratulations for that.
        const std::string score = std::to_string(app.game->score);
        // finalWon_ needs a tap of this player, so the player who only watched the final gets the
        // plain sentence.
        const std::string text =
            (finalWon_ ? "Félicitations, vous avez fait un score de " + score + "."
                       : "Vous avez fait un score de " + score + ".") +
            "\n\nSouhaitez-vous faire une nouvelle partie\u00a0?";
        // The alert may be answered after this screen is gone, so its callback holds the App and
        // the game's lifetime mark instead of this, and does nothing once that mark has expired.
        App& a = app;
        // A duel's end also offers the same opponent a new one.
        std::vector<std::string> buttons = {"Oui", "Non"};
        if (app.game->isMulti && app.multiplayer) buttons.push_back(kRematchText);
        app.device.ui().showAlert("Partie terminée", text, std::move(buttons),
                                  [&a, life = app.game->lifetime()](const engine::AlertResult& r) {
                                      if (life.expired()) return;
                                      if (a.multiplayer) {
                                          if (r.clicked && r.buttonText == kRematchText) {
                                              a.multiplayer->proposeRematch();
                                              return;
                                          }
                                          // Replaced by the opponent's rematch offer.
                                          if (!r.clicked && a.multiplayer->rematchUnderWay())
                                              return;
                                      }
                                      a.device.scenes().removeHidden();
                                      if (r.clicked && r.buttonText == "Oui") {
                                          a.utils->clearBackStack(1);
                                          a.utils->goTo(screens::kGameType,
                                                        engine::Effect::SlideRight);
                                      } else {
                                          // "Non", or the alert closed another way: back to the
                                          // main menu.
                                          a.utils->clearBackStack();
                                          a.utils->goTo(screens::kMenu, engine::Effect::SlideRight);
                                      }
                                  });
    }

    engine::EventLoop& loop_;
    core::Question question_;
    std::optional<int> bet_;
    int level_ = 1, questionNumber_ = 1;
    std::array<Row, 4> rows_;
    // Index into rows_, -1 until buildRows has found the correct answer.
    int correct_ = -1;
    // Empty until a tap counts, and still empty after a time-out.
    std::optional<int> chosen_;
    bool answeredFromStart_ = false;
    bool taking_ = false;
    // Both are readings of loop_.nowMs(). A hold or the 50/50 moves startMs_ forward, so it is not
    // necessarily the moment the countdown first started.
    double startMs_ = 0, heldAtMs_ = 0;
    views::CountdownStrip countdown_;
    engine::ListenerId frame_ = 0;
    std::shared_ptr<engine::Text> questionText_, label_, betLine_;
    std::shared_ptr<ProgressBar> bar_;
    std::shared_ptr<engine::Image> fifty_;
    views::Token currentToken_;
    views::OpponentStrip strip_;
    // fiftyUsable_ says whether a tap on the badge counts now; fiftyUsed_ stays set and lowers the
    // points in score.
    bool fiftyUsable_ = false, fiftyUsed_ = false;
    bool finalWon_ = false;
    bool outcomeRan_ = false, pauseOver_ = false, moveWaiting_ = false, endShown_ = false;
    Next next_ = Next::EndOfGame;
    // The message as rewritten by checkedAnswer, not as received.
    std::optional<engine::Json> opponentAnswer_;
    bool opponentAnswered_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeAnswerQuestionScreen(App& app) {
    return std::make_unique<AnswerQuestionScreen>(app);
}

}  // namespace quiz
