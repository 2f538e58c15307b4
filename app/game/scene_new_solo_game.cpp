// The start of a solo game: the game data and the askers' photos are fetched behind a
// progress bar, then the first choice of asker opens.
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kStartDelayMs = 500;

class NewSoloGameScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        app.topBar->setAction(std::nullopt);
        app.bottomBar->setAction("quitGame");
        app.device.audio().setVolume(1, 0);  // master and every channel

        progress_ = views::newWaitingProgress(app, &view());

        after(kStartDelayMs, [this] { startGame(); });
    }

  private:
    void startGame() {
        // Reports that come after the player left (through "Quitter la partie") are dropped.
        app.game->new_(std::nullopt, false,
                       whileShown([this](double value) { onProgress(value); }));
    }

    void onProgress(double value) {
        progress_->setProgress(value);
        if (value < 1 || opened_) return;
        opened_ = true;
        app.utils->goTo(screens::kChoosePerson);
    }

    std::shared_ptr<engine::ProgressView> progress_;
    bool opened_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeNewSoloGameScreen(App& app) {
    return std::make_unique<NewSoloGameScreen>(app);
}

}  // namespace quiz
