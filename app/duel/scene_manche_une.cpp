// The introduction of a duel's round one: whom the player faces, and the READY handshake of
// the round introductions before the first bet.
#include "game/round_intro.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr const char* kTitle = "JEU EN DUEL";
// Shown when the opponent's name is missing.
constexpr const char* kNoName = "HHH";

class MancheUneScreen : public RoundIntroScreen {
  public:
    using RoundIntroScreen::RoundIntroScreen;

  protected:
    std::string title() const override { return kTitle; }
    std::string explanation() const override {
        const auto& name = app.game->opponentName;
        return "Vous jouez une partie contre " + (name ? *name : std::string(kNoName)) +
               ".\n\nLes questions sont posées automatiquement et aléatoirement.";
    }
    void openRound() override {
        auto question = app.game->nextQuestion();
        app.utils->goTo(screens::kBet, engine::Effect::SlideRight,
                        question ? Game::paramsOf(*question) : engine::Json::object());
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeMancheUneScreen(App& app) {
    return std::make_unique<MancheUneScreen>(app);
}

}  // namespace quiz
