// The introduction of the final round: tells the player what a right and a wrong answer will
// do to the points and, in a duel, decides which of the two players answers the final.
#include <cmath>

#include "core/scoring.h"
#include "game/game_views.h"
#include "game/round_intro.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr const char* kTitle = "MANCHE FINALE";

// Works in two steps: create() settles, in a duel, who plays the final, and explanation() and
// openRound() then branch on that state and on whether the game is a duel.
class MancheFinalScreen : public RoundIntroScreen {
  public:
    using RoundIntroScreen::RoundIntroScreen;

    void create(const engine::Json& params) override {
        auto& game = *app.game;
        // Must come before the base create(): explanation() picks its duel text from canPlay. A
        // solo game leaves canPlay untouched.
        if (game.isMulti) game.canPlay = decideFinalist(game);
        RoundIntroScreen::create(params);
    }

    /// The higher score plays the final; on equal scores, the faster last answer.
    static bool decideFinalist(const Game& game) {
        if (game.score != game.opponentScore) return game.score > game.opponentScore;
        // Reached only on equal scores. The lower time wins: at 120 points each, times of 3000
        // against 4200 give true. The comparison is strict, so equal times give false.
        return game.lastQuestionAnswerTime < game.opponentLastQuestionAnswerTime;
    }

  protected:
    std::string title() const override { return kTitle; }

    std::string explanation() const override {
        const auto& game = *app.game;
        const int s = game.score, o = game.opponentScore;
        // The results shown come from the core scoring functions; only the duel's formula is
        // spelled out here. With scores of 100 and 60 it reads "2 x 100 + 60 = ", followed by the
        // finalist's figure from duelFinal().
        if (!game.isMulti) {
            return "Si vous choisissez la bonne réponse,\nvos points sont multipliés par 2 = " +
                   std::to_string(core::finalScore(s, true)) +
                   "pts\n\nSi c'est une mauvaise réponse,\nvos points sont divisés par 2 = " +
                   std::to_string(core::finalScore(s, false)) + "pts";
        }
        if (game.canPlay) {
            return "Si vous choisissez la bonne réponse, vous doublez vos points et cumulez ceux "
                   "de votre adversaire\u00a0: 2 x " +
                   std::to_string(s) + " + " + std::to_string(o) + " = " +
                   std::to_string(core::duelFinal(s, o, true).finalist) +
                   "pts\n\nEn cas de mauvaise réponse, vos points sont divisés par 2 = " +
                   std::to_string(core::duelFinal(s, o, false).finalist) +
                   "pts et votre adversaire garde les siens.";
        }
        const std::string rest =
            "Si le joueur adverse répond correctement, vous ne gagnerez pas de points sinon vous "
            "conserverez vos points.";
        // Only the player who does not play the final gets this far, so equal scores mean the
        // answer times decided.
        if (s == o)
            return "Vous avez fait le même score mais votre adversaire a répondu plus "
                   "rapidement. " +
                   rest;
        return rest;
    }

    void openRound() override {
        // A solo player picks an asker first, so no question is requested yet.
        if (!app.game->isMulti) {
            app.utils->goTo(screens::kChoosePerson, engine::Effect::SlideRight);
            return;
        }
        auto question = app.game->nextQuestion();
        // Without a question the answer screen still opens, with an empty object as its
        // parameters.
        engine::Json params = question ? Game::paramsOf(*question) : engine::Json::object();
        app.utils->goTo(screens::kAnswerQuestion, engine::Effect::SlideRight, params);
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeMancheFinalScreen(App& app) {
    return std::make_unique<MancheFinalScreen>(app);
}

}  // namespace quiz
