// The play-along's first synchronisation: the app listens to the television for up to a
// minute behind a countdown bar. The screen never moves on by itself: the first recognised
// position makes the engine open the screen of the moment.
#include <algorithm>

#include "game/game_views.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kListenMs = 60000;  // the bar and the recognition's watchdog
constexpr double kTitleGap = 30;     // below the top bar
constexpr double kTitleFontSize = 20;
constexpr double kBarGap = 25;  // below the title
constexpr double kAdviceGap = 30;
constexpr double kAdviceFontSize = 14;
constexpr double kCreditGap = 12;  // above the bottom bar
constexpr double kCreditFontSize = 10;
constexpr double kCreditLogoScale = 1.0 / 3;
constexpr double kCreditLogoGap = 4;

constexpr const char* kTitle = "Synchronisation en cours...";
constexpr const char* kAdvice =
    "Assurez-vous que\u00a0:\n\n- Vous avez autorisé\nl'accès au microphone de l'appareil\n\n- Le "
    "volume de votre téléviseur\nest suffisamment élevé\n\n- Vous êtes connecté à "
    "Internet\n(wifi ou 3g uniquement)";
constexpr const char* kCredit = "Audio recognition technology by ";
constexpr const char* kCreditLogo = "images/audio_recognition_logo.png";
constexpr const char* kFailedTitle = "Synchronisation";
constexpr const char* kFailedText =
    "La synchronisation a échoué. Souhaitez-vous réessayer ou annuler\u00a0?";
constexpr const char* kRetry = "Réessayer";
constexpr const char* kCancel = "Annuler";

// The countdown and the recognition start together in listen() and have two ways out. A recognised
// position makes the engine open another screen, and onLeaving then ends both; if the bar runs out
// first, onTimeUp asks the player whether to listen again or go back to the menu.
class SyncScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        const auto& d = app.dim;
        app.topBar->showTopLabel(false);

        auto title = views::newText(app, &view(), kTitle, d.centerX, d.actionbarHeight + kTitleGap,
                                    kTitleFontSize, Colors::black());
        bar_ = app.progressBar->new_(kListenMs);
        bar_->y = title->y + title->height() / 2 + kBarGap;
        view().insert(bar_);
        auto advice = views::newText(app, &view(), kAdvice, d.centerX, 0, kAdviceFontSize,
                                     Colors::black(), d.screenWidth - 20);
        advice->anchorY = 0;
        // With anchorY at 0, y is the advice's top edge, so its many lines grow downwards from the
        // bar instead of spreading around that point.
        advice->y = bar_->y + kAdviceGap;
        buildCredit();
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase == engine::Phase::Will) {
            // The engine's suspend and resume handlers return at once while this is false, so
            // neither acts on an old position; SyncManager::sync sets it again once a position is
            // accepted.
            app.syncManager->isPlaying = false;
            return;
        }
        // Later calls of show must not start a second countdown and recognition. The flag is never
        // cleared, so a retry calls listen() directly.
        if (listening_) return;
        listening_ = true;
        listen();
    }

  private:
    void onLeaving() override {
        app.nativePlugin->stop();
        bar_->unregister();
    }

    // The credit line just above the bottom bar: the text, then the recognition's logo.
    void buildCredit() {
        const auto& d = app.dim;
        auto& display = app.device.display();
        auto credit = display.newGroup(&view());
        auto text =
            views::newText(app, credit.get(), kCredit, 0, 0, kCreditFontSize, Colors::black());
        text->anchorX = 0;
        auto logo = display.newImage(credit.get(), kCreditLogo);
        logo->xScale = logo->yScale = kCreditLogoScale;
        logo->anchorX = 0;
        logo->x = text->width() + kCreditLogoGap;
        // The logo's width() is unscaled, hence the factor here. With a text 150 wide and a logo
        // 90 wide, the logo starts at 154 and the line measures 154 + 30 = 184, so the group's x
        // is 92 left of the centre.
        double width = logo->x + logo->width() * kCreditLogoScale;
        double height = std::max(text->height(), logo->height() * kCreditLogoScale);
        credit->x = d.centerX - width / 2;
        credit->y = d.screenHeight - d.actionbarHeight - kCreditGap - height / 2;
    }

    // ---------------------------------------------------------------- listening

    void listen() {
        // Bar and recognition get the same duration, so the bar's end means that the listening
        // time is used up. Each retry registers the same bar again.
        bar_->register_(whileShown([this] { onTimeUp(); }));
        app.nativePlugin->sync(kListenMs);
    }

    void onTimeUp() {
        app.nativePlugin->stop();
        app.device.ui().showAlert(kFailedTitle, kFailedText, {kRetry, kCancel},
                                  whileShown([this](const engine::AlertResult& r) {
                                      // Index 0 is kRetry, the first label in the list above, so
                                      // the two must keep their order. Everything else, including
                                      // an alert closed without a click, counts as cancelling.
                                      if (r.clicked && r.buttonIndex == 0) return onRetryTapped();
                                      onCancelTapped();
                                  }));
    }

    // ---------------------------------------------------------------- what the player did

    void onRetryTapped() { listen(); }

    void onCancelTapped() {
        // Already on the menu, there is nothing to leave, and the back stack stays untouched.
        if (app.device.scenes().currentSceneName() == screens::kMenu) return;
        app.utils->clearBackStack();
        app.utils->goTo(screens::kMenu, engine::Effect::SlideRight);
    }

    std::shared_ptr<ProgressBar> bar_;
    bool listening_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeSyncScreen(App& app) {
    return std::make_unique<SyncScreen>(app);
}

}  // namespace quiz
