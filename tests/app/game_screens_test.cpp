// The game's screens one at a time: the start of a solo game, the asker choice with the joker,
// the bet screen, the answer screen's countdown, 50/50 and scoring, and the round screens.
#include "game/game_views.h"
#include "game_fixture.h"

namespace quiz::gametest {
namespace {

// Walks the tree depth first and returns the first image whose file name starts with the prefix,
// or null when there is none. A null argument or an object that is not a group also gives null, so
// the result of byId can be passed in unchecked.
const engine::Image* imageIn(engine::DisplayObject* group, const std::string& prefix) {
    auto* g = dynamic_cast<engine::Group*>(group);
    if (!g) return nullptr;
    for (const auto& c : g->children()) {
        auto* image = dynamic_cast<const engine::Image*>(c.get());
        // rfind with position 0 can match only at the very start, so this is a prefix test:
        // "images/divers/bet_on" accepts any file name that begins that way, whatever its ending.
        if (image && image->imageFile().rfind(prefix, 0) == 0) return image;
        if (auto* inner = imageIn(c.get(), prefix)) return inner;
    }
    return nullptr;
}

// The image a bet token shows (its chip, in front of the hidden used-bet image).
std::string chipOf(GamePhone& p, const std::string& id) {
    // The chip is child 1, so at least two children are needed. A missing token gives an empty
    // string, which matches no image prefix and makes the caller's comparison fail instead of
    // crashing.
    auto* g = dynamic_cast<engine::Group*>(p.byId(id));
    return g && g->numChildren() > 1 ? g->child(1).imageFile() : std::string();
}

// Opens the answer screen on a question of the feed with the game at a given point.
void openAnswer(GamePhone& p, int level, int question, int score, std::optional<int> bet,
                std::size_t position = 0) {
    // Writes the state straight into the game, skipping the asker choice and the bet, and does so
    // before goTo so that the screen opens on it. The slide is already spent on return: a caller
    // that wants a moment counted from goTo subtracts kSlideMs from its next wait.
    auto& game = p.game();
    game.level = level;
    game.question = question;
    game.score = score;
    engine::Json params = Game::paramsOf(game.questions[position]);
    // The bet is left out of the parameters when there is none, as in the final, where the line
    // announcing the stake must not appear.
    if (bet) params["bet"] = *bet;
    p.app->utils->goTo(screens::kAnswerQuestion, engine::Effect::SlideLeft, params);
    p.advance(kSlideMs);
}

// ---------------------------------------------------------------- new solo game

TEST(NewSoloGame, OpensTheAskerChoiceOnceEveryPhotoIsInAndStoresThem) {
    GamePhone p;
    p.start();
    p.app->utils->goTo(screens::kNewSoloGame);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("Merci de patienter..."));
    EXPECT_EQ(p.device.fakeHttp()->pendingCount(), 0u) << "the game data waits 500 ms";
    // The clock is simulated, so this one step covers both the 500 ms wait and the photo downloads
    // that follow the game data.
    p.advance(500);
    EXPECT_EQ(p.scene(), screens::kChoosePerson);
    auto files = p.device.files().list(engine::BaseDir::Temporary);
    EXPECT_EQ(files.size(), 7u) << "seven askers have a photo";
    EXPECT_EQ(p.app->topBar->mainLabel().text(), "0 points");
    EXPECT_EQ(p.app->bottomBar->mainLabel().text(), "Quitter la partie");
}

// Checks that downloads still running when the player quits cannot pull the app back into the game
// once they finish.
TEST(NewSoloGame, ProgressAfterQuittingChangesNothing) {
    auto fixture = soloFixture();
    // Only the photo answers are slowed to 3 seconds, and answers is a reference, so the edit
    // lands in the fixture itself. At kSlideMs + 600 the game data is in but the photos are not;
    // the 5 seconds after quitting then outlast them.
    for (auto& [key, answers] : fixture.items())
        if (key.rfind("GET photos/", 0) == 0) answers[0]["delayMs"] = 3000;
    GamePhone p("iphone4", fixture);
    p.start();
    p.app->utils->goTo(screens::kNewSoloGame);
    p.advance(kSlideMs + 600);
    ASSERT_TRUE(p.tapText("Quitter la partie"));
    ASSERT_TRUE(p.device.answerAlert("Quitter"));
    p.advance(5000);
    EXPECT_EQ(p.scene(), screens::kMenu);
}

TEST(NewSoloGame, RefusedGameDataAlertsAndGoesBack) {
    auto fixture = soloFixture();
    // The HTTP status is a plain 200 and the refusal is only in the body, so the screen has to
    // look at the content and not just at the status.
    fixture["GET api/game/data"] = {{{"status", 200}, {"body", {{"error", "KO"}}}}};
    GamePhone p("iphone4", fixture);
    p.start();
    p.app->utils->goTo(screens::kNewSoloGame);
    p.advance(kSlideMs + 600);
    auto alert = p.device.ui().currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Erreur");
    EXPECT_EQ(alert->text, "Une erreur s'est produite. Merci de réessayer dans quelques instants.");
    ASSERT_TRUE(p.device.answerAlert("OK"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kMenu);
}

TEST(NewSoloGame, RefusalArrivingAfterQuittingLeavesThePlayerOnTheMenu) {
    auto fixture = soloFixture();
    // The failure takes 3 seconds while the player quits about 600 ms after the slide, so it
    // arrives when the menu is already showing.
    fixture["GET api/game/data"] = {{{"transportError", true}, {"delayMs", 3000}}};
    GamePhone p("iphone4", fixture);
    p.start();
    p.app->utils->goTo(screens::kNewSoloGame);
    p.advance(kSlideMs + 600);
    ASSERT_TRUE(p.tapText("Quitter la partie"));
    ASSERT_TRUE(p.device.answerAlert("Quitter"));
    p.advance(4000);
    ASSERT_TRUE(p.device.ui().currentAlert());
    ASSERT_TRUE(p.device.answerAlert("OK"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kMenu);
    // Stepping back from this menu would land on another menu and the scene name could not tell
    // the difference. The whole stack is compared to show that OK moved nothing.
    EXPECT_EQ(p.app->utils->backStack(),
              (std::vector<std::string>{screens::kMenu, screens::kMenu}));
}

// ---------------------------------------------------------------- asker choice

TEST(ChoosePerson, FacesShowTheNextFourAskersFadeInAndAdvanceTheFeed) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    // The index moves as soon as the four are dealt, before the faces have faded in; the sound, in
    // contrast, waits for the end of the fade.
    EXPECT_EQ(p.game().currentQuestionsIndex, 5);
    EXPECT_EQ(p.played("sounds/apparition_4_videos.wav"), 0) << "the faces are still fading in";
    p.advance(kFacesShownMs);
    for (const char* name :
         {"Élodie Marchetti", "Bastien Laroque", "Yanis Delorme", "Aminata Sarr"})
        EXPECT_TRUE(p.visible(name)) << name;
    EXPECT_EQ(p.played("sounds/apparition_4_videos.wav"), 1);
    // The first face's photo is the downloaded file.
    const auto* photo = imageIn(p.byId("face1"), p.device.files().dir(engine::BaseDir::Temporary));
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->isLoaded());
}

TEST(ChoosePerson, AskerWithoutPhotoShowsTheNoPhotoImageEvenWhenAFileBearsItsName) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    // Geneviève Gagnon has no photo address; a file with her file name changes nothing.
    p.device.files().write("genevieve-gagnon.jpg", engine::BaseDir::Temporary, "x");
    // Finishing question 1 brings the second deal of four, in which she is the third face. Face 1
    // of the same deal has a photo and serves as the counter-check.
    p.playRoundOne(1, true);
    p.nextScreen();
    p.advance(kFacesShownMs);
    ASSERT_TRUE(p.visible("Geneviève Gagnon"));
    EXPECT_TRUE(imageIn(p.byId("face3"), views::kNoPhoto));
    EXPECT_FALSE(imageIn(p.byId("face1"), views::kNoPhoto));
}

TEST(ChoosePerson, TwoQuickTapsOpenOneScreenForTheFirstFace) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    p.advance(kFacesShownMs);
    ASSERT_TRUE(p.tapId("face2"));
    // No time passes between the two taps, so the second comes before the screen has changed. Its
    // result is not asserted because only the outcome matters: one screen, one sound and the first
    // asker's name.
    p.tapId("face3");
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kBet);
    EXPECT_TRUE(p.visible("Bastien Laroque"));
    EXPECT_FALSE(p.visible("Yanis Delorme"));
    EXPECT_EQ(p.played("sounds/video_choisie.wav"), 1);
}

// ---------------------------------------------------------------- bet and joker

TEST(BetScreen, JokerAfterTheAutomaticBetBringsBackTheSameAskersWithTheRefusedOneFaded) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    p.advance(kFacesShownMs);
    ASSERT_TRUE(p.tapId("face1"));
    p.advance(kSlideMs + 2000);  // the 5 blinks meanwhile
    ASSERT_TRUE(p.visible("Utilisez votre joker"));
    ASSERT_TRUE(p.tapText("Utilisez votre joker"));
    p.advance(kSlideMs);
    ASSERT_EQ(p.scene(), screens::kChoosePerson);
    EXPECT_TRUE(p.game().hasUsedJoker);
    // The index was 5 after the first deal. Dealing four new askers would have made it 9, so 5
    // shows that the feed was moved back by four before dealing.
    EXPECT_EQ(p.game().currentQuestionsIndex, 5) << "the same four questions were dealt again";
    EXPECT_DOUBLE_EQ(p.byId("face1")->alpha, 0.4);
    EXPECT_DOUBLE_EQ(p.byId("face2")->alpha, 1.0) << "shown at once after a joker";
    EXPECT_EQ(p.played("sounds/apparition_4_videos.wav"), 1) << "no sound after a joker";
    p.tapId("face1");
    // The wait is long on purpose: had the faded face reacted, the app would have left this screen
    // by then.
    p.advance(kSlideMs + 5000);
    EXPECT_EQ(p.scene(), screens::kChoosePerson) << "the refused face does not react";
    ASSERT_TRUE(p.tapId("face2"));
    p.advance(kSlideMs + kBetToAnswerMs);
    ASSERT_EQ(p.scene(), screens::kAnswerQuestion);
    EXPECT_TRUE(p.visible("La mise est de 5 points"));
    // Face 2 stands for the second entry of the feed, index 1, which proves that the second deal
    // kept the order of the first.
    EXPECT_TRUE(p.shownQuestion() == p.game().questions[1]);
    p.advance(kCountdownStartMs);
    ASSERT_TRUE(p.answer(true));
    // The score and the marks of an answer are in place 520 ms after the tap, which is why the
    // tests wait this long before reading them.
    p.advance(520);
    p.nextScreen();
    // Question 2 offers no joker any more, question 3 no 50/50.
    p.advance(kFacesShownMs);
    ASSERT_TRUE(p.tapId("face1"));
    p.advance(kSlideMs + 1000);
    EXPECT_FALSE(p.visible("Utilisez votre joker"));
    p.advance(kBetToAnswerMs);
    p.advance(kCountdownStartMs);
    ASSERT_TRUE(p.answer(true));
    p.advance(520);
    p.nextScreen();
    p.playRoundOne(1, true);
    // The 50/50 test finds this button on question 3 while the joker is unspent; here the joker is
    // gone and the button must be missing.
    EXPECT_FALSE(p.byId("fifty"));
    // 5 + 10 + 20: using the joker costs no points.
    EXPECT_EQ(p.game().score, 35);
}

// The joker has not been used in this game, so it is the question number alone that withholds it.
TEST(BetScreen, QuestionThreeOffersNoJoker) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    p.playRoundOne(1, true);
    p.nextScreen();
    p.playRoundOne(1, true);
    p.nextScreen();
    p.advance(kFacesShownMs);
    ASSERT_TRUE(p.tapId("face1"));
    p.advance(kSlideMs + 1000);
    ASSERT_EQ(p.scene(), screens::kBet);
    EXPECT_FALSE(p.visible("Utilisez votre joker"));
}

TEST(BetScreen, OfferListsTheUnusedBets) {
    struct Case {
        std::vector<int> available;
        const char* text;
    };
    // The cases shrink from four bets to one: commas between the first ones, "ou" before the last,
    // and neither when a single bet is left.
    const Case cases[] = {
        {{10, 20, 30, 40}, "Vous pouvez miser 10, 20, 30 ou 40 points"},
        {{20, 30, 40}, "Vous pouvez miser 20, 30 ou 40 points"},
        {{20, 40}, "Vous pouvez miser 20 ou 40 points"},
        {{40}, "Vous pouvez miser 40 points"},
    };
    for (const auto& c : cases) EXPECT_EQ(views::offerText(c.available), c.text) << c.text;
}

TEST(BetScreen, RoundTwoShowsTokenStatesAndOnlyUnusedBetsReact) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    auto& game = p.game();
    // Jumps into round two without playing round one. The bets are kept per round, and
    // setBetStatus is given no round, so the level is set before the statuses.
    game.level = 2;
    game.question = 3;
    game.setBetStatus(10, Game::betWon);
    game.setBetStatus(30, Game::betLost);
    p.app->utils->goTo(screens::kBet, engine::Effect::SlideRight,
                       Game::paramsOf(*game.nextQuestion()));
    p.advance(kSlideMs);
    // The label has a no-break space before the colon; an ordinary space in this string would not
    // match it.
    EXPECT_TRUE(p.visible("Thème de la question\u00a0:"));
    EXPECT_TRUE(p.visible("Vous pouvez miser 20 ou 40 points"));
    EXPECT_TRUE(imageIn(p.byId("bet10"), "images/divers/bet_off.png"));
    EXPECT_TRUE(imageIn(p.byId("bet30"), "images/divers/bet_lost.png"));
    p.tapId("bet30");
    p.tapId("bet10");
    // A live bet reaches the asker choice after 4.2 seconds plus the slide, so a reaction to
    // either tap would have time to begin before this check.
    p.advance(5000);
    EXPECT_EQ(p.scene(), screens::kBet) << "used bets do not react";
    ASSERT_TRUE(p.tapId("bet40"));
    p.advance(1200 + 3000 + kSlideMs);
    ASSERT_EQ(p.scene(), screens::kChoosePerson);
    // The index is 5 after the solo start and 6 once nextQuestion has taken the theme's question;
    // it goes back to 5 so that this question is among the four dealt, then reaches 9.
    EXPECT_EQ(game.currentQuestionsIndex, 9) << "moved back by one, then four dealt";
}

// ---------------------------------------------------------------- answer screen

TEST(AnswerScreen, RowsAppearOnePerSecondAndTheCountdownStartsAtSixAndAHalfSeconds) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    openAnswer(p, 1, 1, 0, 5);
    // With the slide spent in openAnswer, the clock now stands at 950 ms from goTo, just before
    // row A is due at 1000.
    p.advance(1000 - kSlideMs - 50);
    EXPECT_FALSE(p.byId("rowA"));
    // At 1350 ms row A is there and row B, due at 2000, is not.
    p.advance(400);
    EXPECT_TRUE(p.byId("rowA"));
    EXPECT_FALSE(p.byId("rowB"));
    // At 4350 ms the rows due at 1, 2, 3 and 4 seconds are all in, with one sound each.
    p.advance(3000);
    EXPECT_TRUE(p.byId("rowD"));
    EXPECT_EQ(p.played("sounds/apparition_des_lettres_abcd.wav"), 4);
    p.advance(6500 - 4350 - 100);
    EXPECT_FALSE(p.answer(true) && p.game().score != 0);
    // The clock goes from 6400 to 6600 ms and so crosses the start at 6500, where the countdown
    // shows its full 10 seconds.
    p.advance(200);
    EXPECT_TRUE(p.visible("10\""));
    p.advance(1000);
    EXPECT_TRUE(p.visible("9\""));
}

TEST(AnswerScreen, TimeRunningOutEndsOnZeroRevealsTheAnswerAndLosesTheBet) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    openAnswer(p, 1, 2, 5, 10);
    p.advance(6500 + 10000);
    EXPECT_TRUE(p.visible("0\""));
    // A lost bet takes nothing from the score in solo: the 5 points stay and only the bet's status
    // changes.
    EXPECT_EQ(p.game().score, 5);
    EXPECT_EQ(p.game().getBetStatus(10), Game::betLost);
    EXPECT_EQ(p.played("sounds/gain_perdu.wav"), 1);
    EXPECT_TRUE(imageIn(p.byId("bet10"), views::kLostBet));
    // The right answer comes first in the feed's data. Its row is looked up by text, so the test
    // does not depend on the letter it is shown under.
    auto correct = p.game().questions[0].answers[0];
    auto* row = p.text(correct)->parent();
    auto* highlight = dynamic_cast<engine::Rect*>(&row->child(1));
    ASSERT_TRUE(highlight);
    EXPECT_EQ(highlight->fill.color, views::kCorrectColor);
    EXPECT_TRUE(p.visible("Temps écoulé")) << "a time-out is said";
    EXPECT_FALSE(p.byId("scoreChange")) << "the score did not change";
    // The game moves on to the next question at the reveal, while the answer screen is still
    // showing.
    EXPECT_EQ(p.game().question, 3);
}

TEST(AnswerScreen, FiftyFiftyRemovesTwoWrongRowsRestartsTheCountdownAndHalvesTheBet) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    openAnswer(p, 1, 3, 15, 20);
    // This is 9600 ms from goTo, or 3.1 seconds into the countdown: 10 - 3 leaves 7 on display.
    p.advance(6500 + 3100 - kSlideMs);
    ASSERT_TRUE(p.visible("7\""));
    ASSERT_TRUE(p.tapId("fifty"));
    p.advance(600);
    EXPECT_TRUE(p.visible("10\"")) << "the countdown starts again from 10";
    EXPECT_TRUE(p.visible("La mise est de 10 points")) << "the line says what the token says";
    // The token keeps the id of the original bet, 20, even though it is now worth 10.
    EXPECT_EQ(
        p.byId("bet20") ? imageIn(p.byId("bet20"), "images/divers/bet_off.png") != nullptr : false,
        true);
    EXPECT_TRUE(p.visible("10"));
    int faded = 0;
    // Each comparison adds 0 or 1, which counts the removed rows; they are told apart by an alpha
    // below 0.6.
    for (const char* id : {"rowA", "rowB", "rowC", "rowD"}) faded += p.byId(id)->alpha < 0.6;
    EXPECT_EQ(faded, 2);
    // A removed row cannot be chosen.
    for (const char* id : {"rowA", "rowB", "rowC", "rowD"})
        if (p.byId(id)->alpha < 0.6) p.tapId(id);
    // This outlasts the 520 ms an answer takes to count. The right answer scoring afterwards shows
    // that the taps left the question open.
    p.advance(600);
    EXPECT_EQ(p.game().score, 15);
    ASSERT_TRUE(p.answer(true));
    p.advance(520);
    // 15 plus half of 20.
    EXPECT_EQ(p.game().score, 25);
    // The win is filed under the full bet of 20, not under 10. The level is already 2 here, so
    // round one's bets are read directly at index 0.
    EXPECT_EQ(p.game().availableBets[0][20], Game::betWon);
    EXPECT_EQ(p.game().level, 2) << "round two follows question 3";
}

TEST(AnswerScreen, QuittingDuringTheCountdownStopsEverything) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    openAnswer(p, 1, 1, 0, 5);
    p.advance(8000);
    ASSERT_TRUE(p.tapText("Quitter la partie"));
    ASSERT_TRUE(p.device.answerAlert("Quitter"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kMenu);
    // Counted once the menu is in place, so that sounds made while quitting do not spoil the
    // comparison.
    const auto playedBefore = p.device.audio().played().size();
    p.advance(20000);
    EXPECT_EQ(p.scene(), screens::kMenu);
    EXPECT_EQ(p.device.audio().played().size(), playedBefore);
    EXPECT_EQ(p.game().score, 0);
    // A countdown left running would have timed out within the 20 seconds, marking the bet lost
    // and moving on to question 2.
    EXPECT_EQ(p.game().question, 1);
    EXPECT_EQ(p.game().getBetStatus(5), Game::betAvailable);
    EXPECT_FALSE(p.device.ui().currentAlert());
}

TEST(AnswerScreen, RowsLookInactiveUntilTheyTakeTapsAndAnEarlyTapShakesTheRow) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    openAnswer(p, 1, 1, 0, 5);
    p.advance(2000);  // row A is shown, the countdown starts at 6.5 s
    auto* rowA = dynamic_cast<engine::Group*>(p.byId("rowA"));
    ASSERT_TRUE(rowA);
    // Child 2 of a row is its letter box. The lambda reads the paint at each call, so the same row
    // can be compared before and after the countdown starts.
    auto letterBox = [&](engine::Group& row) { return row.child(2).fillPaint().color; };
    EXPECT_NE(letterBox(*rowA), Colors::main()) << "drawn inactive before it takes taps";
    const double home = rowA->x;
    ASSERT_TRUE(p.tapId("rowA"));
    p.advance(100);
    EXPECT_NE(rowA->x, home) << "the early tap is felt: the row shakes";
    p.advance(400);
    // The comparison is exact: the shake must put the row back on its starting x, not merely near
    // it.
    EXPECT_EQ(rowA->x, home) << "and comes back to its place";
    EXPECT_EQ(p.game().getBetStatus(5), Game::betAvailable) << "an early tap answers nothing";
    // 2500 ms have passed since the slide; this brings the clock to 6550 ms from goTo, just after
    // the rows begin to take taps.
    p.advance(6500 - 2500 - kSlideMs + 50);
    EXPECT_EQ(letterBox(*rowA), Colors::main()) << "active once the countdown runs";
    EXPECT_EQ(chipOf(p, "bet5").rfind("images/divers/bet_on", 0), 0u) << "still at stake";
    ASSERT_TRUE(p.answer(true));
    p.advance(520);
    EXPECT_EQ(p.game().score, 5);
    EXPECT_TRUE(p.visible("+5")) << "the score's change is shown briefly";
    EXPECT_EQ(chipOf(p, "bet5").rfind(views::kUsedBet, 0), 0u)
        << "the won mark comes with the answer";
}

TEST(AnswerScreen, TheQuitQuestionHoldsTheSoloCountdownAndItsTimers) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    openAnswer(p, 1, 1, 0, 5);
    // 8600 ms from goTo, so 2.1 seconds of the countdown are used up and 8 is showing.
    p.advance(6500 - kSlideMs + 2100);  // two seconds of countdown gone
    ASSERT_TRUE(p.visible("8\""));
    ASSERT_TRUE(p.tapText("Quitter la partie"));
    ASSERT_TRUE(p.device.ui().currentAlert());
    p.advance(30000);  // far beyond the ten seconds
    EXPECT_EQ(p.scene(), screens::kAnswerQuestion);
    EXPECT_TRUE(p.visible("8\"")) << "the countdown waits";
    EXPECT_EQ(p.game().getBetStatus(5), Game::betAvailable) << "no time-out meanwhile";
    ASSERT_TRUE(p.device.answerAlert("Annuler"));
    p.advance(1000);
    EXPECT_TRUE(p.visible("7\"")) << "it goes on from where it stood";
    // 2.1 + 1 + 7 makes 10.1 seconds of running time, just past the end. The 30 seconds under the
    // alert do not count.
    p.advance(7000);
    EXPECT_EQ(p.game().getBetStatus(5), Game::betLost) << "then runs out as usual";
    EXPECT_EQ(p.scene(), screens::kAnswerQuestion);
    ASSERT_TRUE(p.tapText("Quitter la partie"));  // the 3-second pause waits as well
    p.advance(10000);
    EXPECT_EQ(p.scene(), screens::kAnswerQuestion);
    ASSERT_TRUE(p.device.answerAlert("Annuler"));
    // Only about 0.1 second of the pause had run before the alert, so a full 3 seconds after
    // "Annuler" is enough to finish it, plus the slide to the next askers.
    p.advance(3000 + kSlideMs);
    EXPECT_EQ(p.scene(), screens::kChoosePerson);
}

TEST(AnswerScreen, SoloFinalDoublesARightAnswerAndHalvesAWrongOneRoundedUp) {
    struct Case {
        int score;
        bool right;
        int expected;
    };
    // 35 doubles to 70; half of 35 is 17.5 and becomes 18; 0 stays 0. Each case gets its own
    // phone, so no score or alert carries over.
    for (const Case c : {Case{35, true, 70}, Case{35, false, 18}, Case{0, false, 0}}) {
        GamePhone p;
        p.start();
        p.startSoloGame();
        openAnswer(p, 3, 1, c.score, std::nullopt);
        EXPECT_FALSE(p.visible("La mise est de 5 points"));
        p.advance(6500);
        ASSERT_TRUE(p.answer(c.right));
        p.advance(520);
        EXPECT_EQ(p.game().score, c.expected) << c.score << (c.right ? " right" : " wrong");
        p.advance(3000);
        auto alert = p.device.ui().currentAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "Partie terminée");
    }
}

TEST(AnswerScreen, WithoutAQuestionOpensTheMainMenu) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    // No parameters are passed, so the screen has no question to show and must leave by itself.
    // The three slide times cover its opening and the move to the menu.
    p.app->utils->goTo(screens::kAnswerQuestion);
    p.advance(kSlideMs * 3);
    EXPECT_EQ(p.scene(), screens::kMenu);
}

// ---------------------------------------------------------------- round screens

TEST(RoundScreens, FinalTextGivesTheDoubleAndTheHalfRoundedUp) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    // 25 gives 50 when doubled and 12.5, shown as 13, when halved. Score and level are set before
    // goTo because the text is made from them.
    p.game().score = 25;
    p.game().level = 3;
    p.app->utils->goTo(screens::kMancheFinal);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("MANCHE FINALE"));
    EXPECT_TRUE(
        p.text("Si vous choisissez la bonne réponse,\nvos points sont multipliés par 2 = "
               "50pts\n\nSi c'est une mauvaise réponse,\nvos points sont divisés par 2 "
               "= 13pts"));
    EXPECT_EQ(p.played("sounds/jingle_findemanche.wav"), 1);
    // In a solo game the round waits for the player, so no automatic start is announced.
    EXPECT_FALSE(p.visible("Lancement dans 10\"..."));
    ASSERT_TRUE(p.tapText("COMMENCER"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kChoosePerson);
}

TEST(RoundScreens, SoloRoundTwoHasNoCountdownAndLeadsToTheFirstBet) {
    GamePhone p;
    p.start();
    p.startSoloGame();
    p.game().level = 2;
    p.app->utils->goTo(screens::kMancheDeux);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("DEUXIÈME MANCHE"));
    EXPECT_TRUE(p.visible("Vous voici arrivé à la deuxième manche de cette partie."));
    // Longer than a ten-second launch would take, so staying here shows that only the button
    // starts the round.
    p.advance(12000);
    EXPECT_EQ(p.scene(), screens::kMancheDeux);
    ASSERT_TRUE(p.tapText("COMMENCER"));
    p.advance(kSlideMs);
    // Round two begins with the bet and reaches the askers afterwards, unlike the final, whose
    // button leads straight to the asker choice.
    EXPECT_EQ(p.scene(), screens::kBet);
    EXPECT_TRUE(p.visible("Thème de la question\u00a0:"));
}

}  // namespace
}  // namespace quiz::gametest
