// The choice of who asks the next question: the askers of the next four questions of the
// feed as four faces in a 2 x 2 grid; the face tapped decides the question played. After a
// joker the same four come back, the refused asker faded and out of reach.
#include <algorithm>
#include <array>

#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

// The grid arithmetic in create assumes two columns by two rows, and kJokerRewind has to equal
// this count, or the faces after a joker would not be the ones shown before.
constexpr int kFaces = 4;
constexpr int kJokerRewind = 4;  // a joker deals the same four questions again
constexpr double kFadeInDelayMs = 500;
constexpr double kFadeInMs = 500;
constexpr double kRefusedAlpha = 0.4;
constexpr double kTitleFontSize = 20, kSubtitleFontSize = 16;
constexpr double kTitleTop = 26, kSubtitleTop = 52, kGridTop = 80, kGridBottomGap = 6;
constexpr double kColumnOffset = 78;
constexpr double kMaxPhotoSize = 120;
constexpr double kPlateWidth = 140, kPlateHeight = 30, kPlateGap = 4;
constexpr double kFrameInset = 3;
constexpr const char* kTitle = "Qui choisissez-vous";
constexpr const char* kSubtitle = "pour vous poser une question\u00a0?";

// One visit deals four questions, shows their askers and leaves with the question tapped. It is
// entered afresh, back from the bet screen with the joker used, or in round two from the bet
// screen with a bet already chosen.
class ChoosePersonScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json& params) override {
        auto& game = *app.game;
        app.nativePlugin->viewEvent("jeu.solo.choix_personne");
        // Round two settles the bet before this screen, so it arrives in the params and is kept
        // for the answer screen. Without an integer bet, bet_ stays empty.
        if (auto b = params.find("bet"); b != params.end() && b->is_number_integer())
            bet_ = b->get<int>();
        app.topBar->updateLevelAndScore();

        auto& dim = app.dim;
        const double top = dim.actionbarHeight;
        views::newText(app, &view(), kTitle, dim.centerX, top + kTitleTop, kTitleFontSize,
                       Colors::main());
        views::newText(app, &view(), kSubtitle, dim.centerX, top + kSubtitleTop, kSubtitleFontSize,
                       Colors::black());

        auto joker = params.find("jokerUsed");
        const bool afterJoker = joker != params.end() && joker->is_boolean() && joker->get<bool>();
        // The asker of the question refused with the joker, by position.
        auto refused = params.find("person");
        const int refusedPerson =
            afterJoker && refused != params.end() && refused->is_number_integer()
                ? refused->get<int>()
                : 0;
        // The rewind has to come before the dealing loop, which moves through the feed from this
        // index.
        if (afterJoker) game.currentQuestionsIndex -= kJokerRewind;

        std::vector<core::Question> dealt;
        for (int i = 0; i < kFaces; ++i) {
            if (auto q = game.nextQuestion()) dealt.push_back(*q);
        }
        if (dealt.size() != kFaces) {
            // The feed ran dry: nothing can be played any more.
            app.device.log().warning("the question feed holds no four questions to offer");
            // Leaving is posted to the loop, so it runs after create has returned, and whileShown
            // ties it to this screen still being shown.
            app.device.loop().post(whileShown([this] { views::leaveToMenu(app); }));
            return;
        }

        const double gridTop = top + kGridTop;
        const double gridBottom = dim.screenHeight - dim.actionbarHeight - kGridBottomGap;
        const double cell = (gridBottom - gridTop) / 2;
        // The photo takes what the cell leaves after the plate, its gap, the frame on both sides
        // and 8 of spare room, 48 in all. A cell of 150 gives a photo of 102; from 168 upwards the
        // cap of 120 holds.
        const double photo =
            std::min(kMaxPhotoSize, cell - kPlateHeight - kPlateGap - 2 * kFrameInset - 8);
        for (int i = 0; i < kFaces; ++i) {
            double x = dim.centerX + (i % 2 == 0 ? -kColumnOffset : kColumnOffset);
            // Integer division picks the row: faces 0 and 1 get row 0, faces 2 and 3 row 1, each
            // centred in its cell.
            double y = gridTop + cell * (i / 2) + cell / 2;
            const core::Question& question = dealt[static_cast<std::size_t>(i)];
            const core::Person* person = game.personOf(question);
            // The match is on the asker, not the question, so each dealt question of the refused
            // asker is barred.
            bool choosable = !(afterJoker && person && question.person == refusedPerson);
            buildFace(question, person ? *person : core::Person(), x, y, photo, choosable,
                      afterJoker);
        }

        // After a joker the faces already have their final alpha; fading in would also bring the
        // refused one to full opacity.
        if (!afterJoker) {
            after(kFadeInDelayMs, [this] { fadeIn(); });
        }
    }

  private:
    void buildFace(const core::Question& question, const core::Person& person, double x, double y,
                   double photo, bool choosable, bool shownAtOnce) {
        auto& display = app.device.display();
        auto face = display.newGroup(&view());
        face->x = x;
        face->y = y;
        const double blockHeight = photo + 2 * kFrameInset + kPlateGap + kPlateHeight;
        // Offsets are from the middle of the block. With a photo of 120 the block is 160 high, the
        // photo centre lies at -17 and the plate centre at 65.
        const double photoY = -blockHeight / 2 + kFrameInset + photo / 2;
        views::newPhoto(app, face.get(), person, 0, photoY, photo);
        views::newNamePlate(app, face.get(), person.name, 0, blockHeight / 2 - kPlateHeight / 2,
                            kPlateWidth, kPlateHeight);
        face->id = "face" + std::to_string(faces_.size() + 1);

        if (!choosable) {
            face->alpha = kRefusedAlpha;
        } else {
            face->alpha = shownAtOnce ? 1 : 0;
            // The question is captured by value because the dealt list is gone once create
            // returns.
            face->addTouchListener(onClick([this, question] { onFaceTapped(question); }));
        }
        faces_.push_back(face);
    }

    void fadeIn() {
        bool first = true;
        for (auto& face : faces_) {
            engine::TweenOptions options;
            options.durationMs = kFadeInMs;
            // The four tweens last equally long, so only the first carries the sound, which then
            // plays once.
            if (first) options.onComplete = whileShown([this] { app.sounds->play("faces_shown"); });
            first = false;
            app.device.tweens().to(face, {{"alpha", 1}}, options);
        }
    }

    void onFaceTapped(const core::Question& question) {
        if (chosen_) return;  // one choice per visit
        chosen_ = true;
        app.sounds->play("face_selected");
        // Round one still has to go through the bet screen; round two goes straight to the answer
        // with the bet brought along.
        switch (app.game->level) {
            case 1:
                app.utils->goTo(screens::kBet, engine::Effect::SlideLeft, Game::paramsOf(question));
                break;
            case 2: {
                engine::Json params = Game::paramsOf(question);
                if (bet_) params["bet"] = *bet_;
                app.utils->goTo(screens::kAnswerQuestion, engine::Effect::SlideLeft, params);
                break;
            }
            default:
                app.utils->goTo(screens::kAnswerQuestion, engine::Effect::SlideLeft,
                                Game::paramsOf(question));
        }
    }

    std::optional<int> bet_;
    // Set by the first tap and not cleared again, so a second tap during the slide changes
    // nothing.
    bool chosen_ = false;
    std::vector<std::shared_ptr<engine::Group>> faces_;
};

}  // namespace

std::unique_ptr<engine::Scene> makeChoosePersonScreen(App& app) {
    return std::make_unique<ChoosePersonScreen>(app);
}

}  // namespace quiz
