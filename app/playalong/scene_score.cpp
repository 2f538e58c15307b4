// The play-along's last screen, after the final question: whether the player finished first
// and the provisional rank. It has no control of its own; the engine's end-of-programme alert
// or the bottom bar's "Quitter la partie" leads away from it.
#include <string>

#include "game/game_views.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kHeadlineFontSize = 20;
constexpr double kTextFontSize = 16;
constexpr double kNoticeFontSize = 13;
constexpr double kFirstGap = 40;  // from the top bar to the headline
constexpr double kTextGap = 25;   // between two texts
// The winners' verification began with the end of the programme of 22 April 2017 (22:00:01
// UTC); before that moment a winner is not told about it.
constexpr double kVerificationFromMs = 1492898401.0 * 1000;

constexpr const char* kWinner = "Bravo\u00a0!\nVous êtes 1er\u00a0!\n (classement provisoire)";
constexpr const char* kNotWinner = "Désolé, vous n'avez pas\nfini premier du classement";
constexpr const char* kThanks = "Merci d'avoir joué avec nous\nà Quizoria";
constexpr const char* kRankPrefix = "Votre classement provisoire\u00a0:\n";
constexpr const char* kVerification =
    "Nous procédons à une dernière\nvérification des résultats."
    "\nSi votre classement est confirmé,\nnous vous contacterons par mail\ntrès prochainement";

class ScoreScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        headline_ = addText("", kHeadlineFontSize, Colors::main());
        thanks_ = addText(kThanks, kTextFontSize, Colors::black());
        rankText_ = addText("", kTextFontSize, Colors::black());
        const bool verifying = app.device.loop().nowMs() > kVerificationFromMs;
        notice_ = addText(verifying ? kVerification : "", kNoticeFontSize, Colors::black());
        notice_->id = "scoreNotice";
        showRank(app.game->rank);
        // The rank of the final's own answer may come back after this screen has opened:
        // the texts follow it, so they never disagree with the bottom bar.
        frame_ = app.device.loop().addFrameListener(whileShown([this](double) {
            if (app.game->rank != shownRank_) showRank(app.game->rank);
        }));
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase == engine::Phase::Will) app.game->isPlaying = false;
    }

    void hide(engine::Phase phase) override {
        if (phase == engine::Phase::Will && frame_) {
            app.device.loop().removeFrameListener(frame_);
            frame_ = 0;
        }
        Screen::hide(phase);
    }

  private:
    void showRank(int rank) {
        shownRank_ = rank;
        headline_->setText(rank == 1 ? kWinner : kNotWinner);
        rankText_->setText(kRankPrefix + rankWord(rank));
        notice_->isVisible = rank == 1;
        layOut();
    }

    // A text centred horizontally, placed by layOut.
    std::shared_ptr<engine::Text> addText(const std::string& text, double fontSize,
                                          engine::Color color) {
        auto t = views::newText(app, &view(), text, app.dim.centerX, 0, fontSize, color,
                                app.dim.screenWidth - 20);
        t->anchorY = 0;
        return t;
    }

    // The texts one under the other, each top kTextGap below the previous one's bottom.
    void layOut() {
        double y = app.dim.actionbarHeight + kFirstGap;
        for (auto* t : {&headline_, &thanks_, &rankText_, &notice_}) {
            (*t)->y = y;
            y += (*t)->height() + kTextGap;
        }
    }

    static std::string rankWord(int rank) {
        if (rank == 1) return "Premier";
        if (rank == 0) return "Dernier";
        return std::to_string(rank) + "ème";
    }

    std::shared_ptr<engine::Text> headline_, thanks_, rankText_, notice_;
    int shownRank_ = 0;
    engine::ListenerId frame_ = 0;
};

}  // namespace

std::unique_ptr<engine::Scene> makeScoreScreen(App& app) {
    return std::make_unique<ScoreScreen>(app);
}

}  // namespace quiz
