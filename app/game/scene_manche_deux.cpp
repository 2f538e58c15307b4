// The introduction of round two: four questions whose bets of 10, 20, 30 and 40 the player
// spends one each. Leads to the bet screen of the round's first question.
#include "game/round_intro.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr const char* kTitle = "DEUXIÈME MANCHE";
constexpr const char* kText = "Vous voici arrivé à la deuxième manche de cette partie.";
constexpr const char* kDuelTieText =
    "\n\nEn cas d'égalité le joueur ayant répondu juste le plus rapidement à la dernière "
    "question ira en finale.";

class MancheDeuxScreen : public RoundIntroScreen {
  public:
    using RoundIntroScreen::RoundIntroScreen;

  protected:
    std::string title() const override { return kTitle; }
    std::string explanation() const override {
        return std::string(kText) + (app.game->isMulti ? kDuelTieText : "");
    }
    void openRound() override {
        auto question = app.game->nextQuestion();
        app.utils->goTo(screens::kBet, engine::Effect::SlideRight,
                        question ? Game::paramsOf(*question) : engine::Json::object());
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeMancheDeuxScreen(App& app) {
    return std::make_unique<MancheDeuxScreen>(app);
}

}  // namespace quiz
