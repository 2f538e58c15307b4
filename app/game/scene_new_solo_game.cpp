// The start of a solo game: the game data and the askers' photos are fetched behind a
// progress bar, then the first choice of asker opens.
#include "game/game_screen.h"
#include "game/game_views.h"
#include "game/scenes.h"

namespace quiz {

namespace {

constexpr double kStartDelayMs = 500;
constexpr double kLogoGap = 30;
constexpr double kMessageFontSize = 18;
constexpr double kProgressWidth = 220, kProgressHeight = 8;
constexpr double kMessageGap = 40, kProgressGap = 30;
constexpr const char* kWaitText = "Merci de patienter...";

class NewSoloGameScreen : public GameScreen {
  public:
    using GameScreen::GameScreen;

    void create(const engine::Json&) override {
        auto& dim = app.dim;
        app.topBar->setAction(std::nullopt);
        app.bottomBar->setAction("quitGame");
        app.device.audio().setVolume(1, 0);  // master and every channel

        auto logo = app.logo->create();
        logo->y = dim.actionbarHeight + kLogoGap;
        view().insert(logo);
        auto message = views::newText(app, &view(), kWaitText, dim.centerX,
                                      logo->y + logo->height() + kMessageGap, kMessageFontSize,
                                      Colors::black());
        progress_ = app.device.ui().newProgressView(&view(), dim.centerX, message->y + kProgressGap,
                                                    kProgressWidth, kProgressHeight);
        progress_->fillColor = Colors::main();
        progress_->trackColor = engine::Color{1, 1, 1, 0.25f};
        progress_->setProgress(0);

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
        app.utils->goTo("scene_choose_person");
    }

    std::shared_ptr<engine::ProgressView> progress_;
    bool opened_ = false;
};

}  // namespace

void registerNewSoloGameScreen(App& app) {
    registerScreen<NewSoloGameScreen>(app, "scene_new_solo_game");
}

}  // namespace quiz
