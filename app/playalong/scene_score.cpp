// The play-along's last screen, after the final question: whether the player finished first
// and the provisional rank. It has no control of its own; the engine's end-of-programme alert
// or the bottom bar's "Quitter la partie" leads away from it.
#include <string>

#include "game/game_screen.h"
#include "game/game_views.h"
#include "playalong/scenes.h"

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

constexpr const char* kWinner = "Bravo !\nVous êtes 1er !\n (classement provisoire)";
constexpr const char* kNotWinner = "Désolé, vous n'avez pas\nfini premier du classement";
constexpr const char* kThanks = "Merci d'avoir joué avec nous\nà Quizoria";
constexpr const char* kRankPrefix = "Votre classement provisoire: \n";
constexpr const char* kVerification =
    "Nous procédons à une dernière\nvérification des résultats."
    "\nSi votre classement est confirmé,\nnous vous contacterons par mail\ntrès prochainement";

class ScoreScreen : public GameScreen {
  public:
    using GameScreen::GameScreen;

    void create(const engine::Json&) override {
        const int rank = app.game->rank;
        double y = app.dim.actionbarHeight + kFirstGap;
        addText(rank == 1 ? kWinner : kNotWinner, kHeadlineFontSize, Colors::main(), y);
        addText(kThanks, kTextFontSize, Colors::black(), y);
        addText(kRankPrefix + rankWord(rank), kTextFontSize, Colors::black(), y);
        const bool verifying = app.device.loop().nowMs() > kVerificationFromMs;
        auto notice = addText(verifying ? kVerification : "", kNoticeFontSize, Colors::black(), y);
        notice->id = "scoreNotice";
        notice->isVisible = rank == 1;
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase == engine::Phase::Will) app.game->isPlaying = false;
    }

  private:
    // A text centred horizontally whose top lies at y; y moves below it.
    std::shared_ptr<engine::Text> addText(const std::string& text, double fontSize,
                                          engine::Color color, double& y) {
        auto t = views::newText(app, &view(), text, app.dim.centerX, y, fontSize, color,
                                app.dim.screenWidth - 20);
        t->anchorY = 0;
        y += t->height() + kTextGap;
        return t;
    }

    static std::string rankWord(int rank) {
        if (rank == 1) return "Premier";
        if (rank == 0) return "Dernier";
        return std::to_string(rank) + "ème";
    }
};

}  // namespace

void registerScoreScreen(App& app) {
    registerScreen<ScoreScreen>(app, "scene_score");
}

}  // namespace quiz
