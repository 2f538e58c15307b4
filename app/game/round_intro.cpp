// The round introductions' common screen: layout, the solo button, and the duel's READY
// handshake with its countdown.
#include "game/round_intro.h"

#include <algorithm>

#include "game/game_views.h"

namespace quiz {

namespace {

constexpr double kCountdownTickMs = 1000;
// Ten ticks one second apart match counter_ starting at 9: the first tick writes 9, the tenth
// writes 0 and calls readyStep.
constexpr int kCountdownTicks = 10;
constexpr double kLogoGap = 10;
constexpr double kTitleFontSize = 24;
constexpr double kTextFontSize = 15;
constexpr double kTextWidth = 280;
constexpr double kButtonWidth = 220, kButtonHeight = 50;
constexpr double kCountdownFontSize = 15;

}  // namespace

void RoundIntroScreen::create(const engine::Json&) {
    auto& dim = app.dim;
    app.topBar->showTopLabel(false);
    const double top = dim.actionbarHeight;
    const double bottom = dim.screenHeight - dim.actionbarHeight;

    auto logo = app.logo->create();
    logo->y = top + kLogoGap;
    view().insert(logo);
    const double logoBottom = logo->y + logo->height();

    auto titleText = views::newText(app, &view(), title(), dim.centerX, logoBottom + 30,
                                    kTitleFontSize, Colors::main());
    auto text = views::newText(app, &view(), explanation(), dim.centerX, 0, kTextFontSize,
                               Colors::black(), kTextWidth);
    // Anchored at its top edge, so the wrapped explanation grows downwards from 16 units under the
    // title, however many lines it takes.
    text->anchorY = 0;
    text->y = titleText->y + titleText->height() / 2 + 16;

    const bool duel = app.game->isMulti;
    // The button sits near the bottom bar, but a long explanation pushes it down so that 24 units
    // stay free between them. A duel keeps 70 units below it instead of 50, which makes room for
    // the countdown label.
    double buttonY = std::max(text->y + text->height() + 24 + kButtonHeight / 2,
                              bottom - (duel ? 70 : 50) - kButtonHeight / 2);
    auto button = app.button->create({duel ? "JE SUIS PRÊT" : "COMMENCER"}, kButtonWidth,
                                     kButtonHeight, onClick([this] { onButtonTapped(); }));
    button->y = buttonY;
    view().insert(button);

    if (duel) {
        countdownLabel_ =
            views::newText(app, &view(), "Lancement dans 10\"...", dim.centerX,
                           buttonY + kButtonHeight / 2 + 22, kCountdownFontSize, Colors::black());
        // Only READY matters here; the handler is removed when another screen opens.
        app.ensureMultiplayer().setCallback(
            whileShown([this](int code, const engine::Json&) { onOpponentMessage(code); }),
            {EVENT_READY});
    }
}

void RoundIntroScreen::show(engine::Phase phase, const engine::Json&) {
    if (phase != engine::Phase::Did) return;
    app.sounds->play("fin_de_manche");
    if (app.game->isMulti)
        after(
            kCountdownTickMs, [this] { onCountdownTick(); }, kCountdownTicks);
}

void RoundIntroScreen::onButtonTapped() {
    if (!app.game->isMulti) {
        openDestination();
        return;
    }
    // Otherwise the last tick would call readyStep a second time.
    app.utils->cancelAllTimers();  // the countdown stops where it is
    readyStep();
}

void RoundIntroScreen::onCountdownTick() {
    countdownLabel_->setText("Lancement dans " + std::to_string(counter_) + "\"...");
    if (counter_ == 0) {
        readyStep();
    } else {
        --counter_;
    }
}

// Reached from the button or from the countdown's last tick. READY is sent once per visit; then
// the round opens if the opponent's READY is already here, else the waiting overlay is shown until
// onOpponentMessage opens the round.
void RoundIntroScreen::readyStep() {
    if (!sent_) {
        sent_ = true;
        app.ensureMultiplayer().sendMessage(Message::ready());
    }
    if (opponentReady_) {
        openDestination();
    } else {
        app.ensureMultiplayer().waitForOpponent();
    }
}

// The opponent's READY may come before this player's: it is then only remembered, and readyStep
// opens the round later.
void RoundIntroScreen::onOpponentMessage(int code) {
    if (code != EVENT_READY) return;
    opponentReady_ = true;
    if (sent_) openDestination();
}

// A second tap or a repeated READY can lead here again, so opened_ lets openRound run once.
void RoundIntroScreen::openDestination() {
    if (opened_) return;
    opened_ = true;
    openRound();  // going to another screen also closes the waiting overlay
}

}  // namespace quiz
