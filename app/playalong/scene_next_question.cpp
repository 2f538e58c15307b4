// The play-along's interlude between two questions: a bar that runs out when the next
// question's presentation begins. The screen never moves on by itself: at the presentation
// the engine opens the bet screen.
#include "core/episode_script.h"
#include "game/game_views.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kMessageFontSize = 20;
constexpr double kReadyFontSize = 22;
constexpr double kMessageRise = 70;  // the message's centre above the screen's centre
constexpr double kReadyGap = 30;     // from the message's lower edge to "Tenez-vous prêt !"
constexpr double kBarGap = 30;       // from "Tenez-vous prêt !" to the bar
constexpr double kFull = 1;

constexpr const char* kFirstQuestion =
    "La première question va\nvous être posée\ndans quelques instants.";
constexpr const char* kNextQuestion =
    "La prochaine question va\nvous être posée\ndans quelques instants.";
constexpr const char* kReady = "Tenez-vous prêt\u00a0!";

class NextQuestionScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json& section) override {
        const auto& d = app.dim;
        app.topBar->showTopLabel(false);

        const bool first = app.syncManager->currentQuestion == 1;
        auto message =
            views::newText(app, &view(), first ? kFirstQuestion : kNextQuestion, d.centerX,
                           d.centerY - kMessageRise, kMessageFontSize, Colors::black());
        message->id = "nextQuestionMessage";
        auto ready = views::newText(app, &view(), kReady, d.centerX,
                                    message->y + message->height() / 2 + kReadyGap, kReadyFontSize,
                                    Colors::main());

        // The clock is brought up to date so that the bar ends with the presentation itself.
        app.syncManager->updateCurrentMilliseconds();
        timeLeftMs_ =
            presentationMs(core::readSection(section)) - app.syncManager->currentMilliseconds;
        bar_ = app.progressBar->new_(timeLeftMs_);
        bar_->id = "nextQuestionBar";
        bar_->y = ready->y + ready->height() / 2 + kBarGap;
        view().insert(bar_);
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase != engine::Phase::Will) return;
        // Opened late (a recognition after the presentation time): nothing is left to wait.
        if (timeLeftMs_ <= 0) {
            bar_->setProgress(kFull);
            return;
        }
        bar_->register_();
    }

  private:
    void onLeaving() override { bar_->unregister(); }

    double presentationMs(const core::Section& section) const {
        const auto& tc = section.displayPresentation;
        return tc ? app.utils->toMilliseconds(*tc) : 0;
    }

    std::shared_ptr<ProgressBar> bar_;
    double timeLeftMs_ = 0;
};

}  // namespace

std::unique_ptr<engine::Scene> makeNextQuestionScreen(App& app) {
    return std::make_unique<NextQuestionScreen>(app);
}

}  // namespace quiz
