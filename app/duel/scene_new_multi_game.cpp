// The start of a duel on both devices: the creator fetches the room's game data and photos,
// tells the joiner to start once its first photo is in, and sends READY when all are in; the
// joiner then fetches the same room's data and sends READY in turn. Each device opens round
// one once its own data is in and the other's READY has come.
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

class NewMultiGameScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json& params) override {
        auto room = params.find("idRoom");
        if (room == params.end() || !room->is_string() || room->get<std::string>().empty()) {
            app.device.loop().post(whileShown([this] { views::leaveToMenu(app); }));
            return;
        }
        idRoom_ = room->get<std::string>();
        const bool first = params.value("isFirstPlayer", false);
        app.topBar->setAction(std::nullopt);
        app.bottomBar->setAction("quitGame");

        progress_ = views::newWaitingProgress(app, &view());
        progress_->id = "duelProgress";

        app.ensureMultiplayer().setCallback(
            whileShown([this](int code, const engine::Json&) { onOpponentMessage(code); }),
            {EVENT_READY, EVENT_START_DOWNLOAD});
        if (first) startDownload(true);
    }

  private:
    // Reports that come after the player left this screen change nothing and send nothing.
    void startDownload(bool first) {
        if (started_) return;
        started_ = true;
        app.game->new_(idRoom_, first,
                       whileShown([this, first](double value) { onProgress(first, value); }));
    }

    void onProgress(bool first, double value) {
        progress_->setProgress(value);
        auto& multiplayer = app.ensureMultiplayer();
        if (first && !startSent_) {
            startSent_ = true;  // the first photo is in: the joiner may ask for the same data
            multiplayer.sendMessage(Message::startDownload());
        }
        if (value < 1 || readyHere_) return;
        readyHere_ = true;
        multiplayer.sendMessage(Message::ready());
        if (opponentReady_) openRoundOne();
    }

    void onOpponentMessage(int code) {
        if (code == EVENT_START_DOWNLOAD) {
            startDownload(false);
        } else if (code == EVENT_READY) {
            if (readyHere_) {
                openRoundOne();
            } else {
                opponentReady_ = true;
            }
        }
    }

    void openRoundOne() {
        if (opened_) return;
        opened_ = true;
        app.utils->goTo(screens::kMancheUne, engine::Effect::SlideLeft);
    }

    std::string idRoom_;
    std::shared_ptr<engine::ProgressView> progress_;
    bool started_ = false, startSent_ = false;
    bool readyHere_ = false, opponentReady_ = false, opened_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeNewMultiGameScreen(App& app) {
    return std::make_unique<NewMultiGameScreen>(app);
}

}  // namespace quiz
