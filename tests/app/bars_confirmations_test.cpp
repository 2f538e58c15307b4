// The bars' confirmations (signing out, quitting the game) and the texts they write during a
// game: the round and question, the score, the play-along rank.
#include "menu_fixture.h"

namespace quiz::testing {
namespace {

constexpr const char* kLogoutText = "Êtes-vous sûr de vouloir vous déconnecter\u00a0?";
// Starts with a space because the duel and solo game screens show it joined straight onto
// kLogoutText, as DuringAGameItWarnsAndReturnsToTheMenu does.
constexpr const char* kLeaveGameText = " Vous quitterez la partie en cours.";

// Every test here starts on a settled launch with a signed-in user. The user is stored before the
// launch so that the app finds it when it starts, and the top bar then shows the nickname and
// offers signing out.
class BarsLogout : public AppTest {
  protected:
    void SetUp() override {
        storeSignedInUser("Zazou");
        launchSettled();
    }
    // Taps the top bar (signed in: the sign-out confirmation).
    void tapTopBar() { tapTopBarAt(app->dim.actionbarHeight - 15); }
};

TEST_F(BarsLogout, SigningOutOnTheGameTypeScreenGoesBackToTheMenuSlidingRight) {
    tapText("JOUER");
    device.advance(kTransitionSettledMs);
    ASSERT_EQ(scene(), screens::kGameType);
    EXPECT_EQ(app->topBar->mainLabel().text(), "Zazou");

    tapTopBar();
    EXPECT_EQ(alertTitle(), "Déconnexion");
    EXPECT_EQ(alertText(), kLogoutText);
    // Answered straight through the device, so that the clock can be stopped in the middle of the
    // slide below.
    ASSERT_TRUE(device.answerAlert("Oui"));
    EXPECT_FALSE(app->user->isConnected);
    // After 150 ms the transition is still running: the menu exists, but its x is still below 0,
    // which shows the direction it comes from. The later advance lets it finish.
    device.advance(150);
    auto* menu = device.scenes().getScene(screens::kMenu);
    ASSERT_NE(menu, nullptr);
    EXPECT_LT(menu->view().x, 0) << "the menu comes in from the left";
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_EQ(backStack(), std::vector<std::string>{screens::kMenu});
    EXPECT_EQ(app->topBar->mainLabel().text(), "Se connecter");
    // The default is true on purpose: if the stored user had no flag at all, the check would fail
    // instead of passing by accident.
    EXPECT_FALSE(device.store().get("user")->value("isConnected", true));
}

TEST_F(BarsLogout, SigningOutOnTheMenuStaysThere) {
    tapTopBar();
    ASSERT_EQ(alertText(), kLogoutText);
    // Signing out on the menu must not stack a second menu on the first, so the back stack keeps
    // its single entry.
    answer("Oui");
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_EQ(backStack(), std::vector<std::string>{screens::kMenu});
    EXPECT_EQ(app->topBar->mainLabel().text(), "Se connecter");
    // Now the bar offers signing in.
    tapTopBar();
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kLogin);
}

TEST_F(BarsLogout, NonChangesNothing) {
    tapTopBar();
    answer("Non");
    EXPECT_TRUE(app->user->isConnected);
    EXPECT_EQ(app->topBar->mainLabel().text(), "Zazou");
    EXPECT_EQ(scene(), screens::kMenu);
}

TEST_F(BarsLogout, DuringAGameItWarnsAndReturnsToTheMenu) {
    // The three game screens are tried one after another within one launch, so each pass has to
    // restore what the one before it changed.
    for (const char* gameScreen :
         {screens::kChoosePerson, screens::kBet, screens::kAnswerQuestion}) {
        SCOPED_TRACE(gameScreen);
        // The pass before ended signed out. The user is put back by setting the fields directly,
        // without going through the login screen.
        if (!app->user->isConnected) {
            app->user->isConnected = true;
            app->user->nickname = "Zazou";
        }
        goTo(screens::kGameType);
        goTo(gameScreen);
        // Puts the bar in its sign-out state by hand, so that the tap opens the confirmation on a
        // game screen too.
        app->topBar->setAction("login");
        tapTopBar();
        EXPECT_EQ(alertText(), std::string(kLogoutText) + kLeaveGameText);
        answer("Oui");
        EXPECT_EQ(scene(), screens::kMenu);
        // Leaving a game leaves the menu on the stack twice, unlike signing out on the game type
        // screen, which leaves it once.
        EXPECT_EQ(backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
        EXPECT_EQ(app->topBar->mainLabel().text(), "Se connecter");
        // Without this the entries of this pass would still be on the stack when the next one
        // checks for exactly two.
        app->utils->clearBackStack();
    }
}

// The leaderboard is reached outside a game, so the text must be kLogoutText alone, with nothing
// added about leaving a game.
TEST_F(BarsLogout, OnAnotherScreenItDoesNotWarn) {
    goTo(screens::kLeaderboard);
    app->topBar->setAction("login");
    tapTopBar();
    EXPECT_EQ(alertText(), kLogoutText);
    answer("Oui");
    EXPECT_EQ(scene(), screens::kMenu);
}

// ---------------------------------------------------------------- quitting the game

class BarsQuit : public AppTest {
  protected:
    // Walks from the menu to the new solo game, which gives a back stack of three entries, then
    // sets the bottom bar's action by hand so that a tap on it asks about quitting.
    void SetUp() override {
        launchSettled();
        goTo(screens::kGameType);
        goTo(screens::kNewSoloGame);
        app->bottomBar->setAction("quitGame");
    }
};

TEST_F(BarsQuit, QuitterLeavesTheBackStackWithTheMenuTwice) {
    tapBottomBarAt(15);
    ASSERT_EQ(alertTitle(), "Quitter la partie");
    ASSERT_EQ(device.ui().currentAlert()->buttons,
              (std::vector<std::string>{"Quitter", "Annuler"}));
    answer("Quitter");
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_EQ(backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
    // No screen is kept hidden: the menu alone is built.
    EXPECT_EQ(device.scenes().getScene(screens::kNewSoloGame), nullptr);
    // Both screens passed on the way must be gone, not just hidden; a null scene is the proof.
    EXPECT_EQ(device.scenes().getScene(screens::kGameType), nullptr);
    // The menu offers no way back.
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Version 5.8");
}

TEST_F(BarsQuit, QuitterSlidesRight) {
    tapBottomBarAt(15);
    // As in the sign-out test, the clock stops 150 ms into the slide, while the menu's x is still
    // negative.
    ASSERT_TRUE(device.answerAlert("Quitter"));
    device.advance(150);
    auto* menu = device.scenes().getScene(screens::kMenu);
    ASSERT_NE(menu, nullptr);
    EXPECT_LT(menu->view().x, 0);
}

TEST_F(BarsQuit, AnnulerChangesNothing) {
    tapBottomBarAt(15);
    answer("Annuler");
    EXPECT_EQ(scene(), screens::kNewSoloGame);
    EXPECT_EQ(backStack(), (std::vector<std::string>{screens::kMenu, screens::kGameType,
                                                     screens::kNewSoloGame}));
}

TEST_F(BarsQuit, QuittingADuelLeavesTheDuelService) {
    // Creates the duel client first. Quitting is then seen through isPlaying, which starts true
    // and must be false afterwards.
    app->ensureMultiplayer();
    app->game->isMulti = true;
    app->game->isPlaying = true;
    tapBottomBarAt(15);
    answer("Quitter");
    EXPECT_FALSE(app->game->isPlaying) << "the duel client was told to quit";
    EXPECT_EQ(backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
}

TEST_F(BarsQuit, ADuelFlagWithoutTheDuelClientStillQuits) {
    // The precondition of this test: isMulti is set while no duel client exists, so quitting must
    // get by with a null pointer.
    ASSERT_EQ(app->multiplayer, nullptr);
    app->game->isMulti = true;
    tapBottomBarAt(15);
    answer("Quitter");
    EXPECT_EQ(scene(), screens::kMenu);
}

// ---------------------------------------------------------------- texts during a game

class BarsTexts : public AppTest {
  protected:
    void SetUp() override { launchSettled(); }
};

TEST_F(BarsTexts, TheRankReadsAsAnOrdinal) {
    struct Row {
        int rank;
        const char* text;
    };
    // Rank 0 stands for no rank yet and gives dashes. The ending depends on the whole number, not
    // its last digit: 1 gives "1er" but 21 gives "21e".
    const Row rows[] = {{0, "---"},
                        {1, "Rang provisoire\u00a0: 1er"},
                        {2, "Rang provisoire\u00a0: 2e"},
                        {12, "Rang provisoire\u00a0: 12e"},
                        {21, "Rang provisoire\u00a0: 21e"}};
    auto& bar = *app->bottomBar;
    // The label has to be shown by this action first; updateRank only writes its text.
    bar.setAction("showRank");
    for (const Row& r : rows) {
        app->game->rank = r.rank;
        bar.updateRank();
        EXPECT_EQ(bar.secondLabel().text(), r.text) << "rank " << r.rank;
        EXPECT_TRUE(bar.secondLabel().isVisible);
    }
}

TEST_F(BarsTexts, UpdateRankLeavesTheLabelsVisibility) {
    auto& bar = *app->bottomBar;
    bar.setAction("quitGame");
    app->game->rank = 4;
    // Writes the text while the label is hidden. The rank must not appear under the quit action,
    // yet it must be ready when showRank reveals the label.
    bar.updateRank();
    EXPECT_FALSE(bar.secondLabel().isVisible);
    bar.setAction("showRank");
    EXPECT_TRUE(bar.secondLabel().isVisible);
    EXPECT_EQ(bar.secondLabel().text(), "Rang provisoire\u00a0: 4e");
}

TEST_F(BarsTexts, TheRoundAndQuestionAndScoreGoIntoTheTopBar) {
    struct Row {
        int level, question, score;
        bool playAlong, opponentTurn;
        const char* second;
        const char* main;
    };
    // Levels 3 and 4 both read as the final and drop the question number. "(adv)" needs both
    // flags: the last two rows set just one of them each and must get the plain text.
    const Row rows[] = {
        {1, 1, 0, false, false, "Manche 1 Question 1", "0 points"},
        {2, 3, 55, false, false, "Manche 2 Question 3", "55 points"},
        {3, 1, 80, false, false, "Manche finale", "80 points"},
        {4, 2, 80, false, false, "Manche finale", "80 points"},
        {2, 4, 30, true, true, "Manche 2 Question 4 (adv)", "30 points"},
        {3, 1, 30, true, true, "Manche finale (adv)", "30 points"},
        {1, 2, 10, true, false, "Manche 1 Question 2", "10 points"},
        {1, 2, 10, false, true, "Manche 1 Question 2", "10 points"},
    };
    auto& bar = *app->topBar;
    for (const Row& r : rows) {
        app->game->level = r.level;
        app->game->question = r.question;
        app->game->score = r.score;
        app->syncManager->isPlaying = r.playAlong;
        app->syncManager->isOpponentTurn = r.opponentTurn;
        bar.updateLevelAndScore();
        EXPECT_EQ(bar.secondLabel().text(), r.second) << "level " << r.level;
        EXPECT_EQ(bar.mainLabel().text(), r.main) << "level " << r.level;
        EXPECT_TRUE(bar.secondLabel().isVisible);
        // Full size unless the long opponent's-turn text needs room on this narrow phone.
        if (std::string(r.second).find("(adv)") == std::string::npos) {
            EXPECT_DOUBLE_EQ(bar.secondLabel().fontSize(), 17) << r.second;
        }
        // The right edge of the round text may touch the left edge of the score but not pass it,
        // so the two never overlap, even for the longest row.
        EXPECT_LE(bar.secondLabel().bounds().xMax, bar.mainLabel().bounds().xMin) << r.second;
    }
}

TEST_F(BarsTexts, TheRoundLabelIsCentredOnTheStripLikeTheMainLabel) {
    auto& bar = *app->topBar;
    bar.showTopLabel(true);
    app->game->level = 2;
    bar.updateLevelAndScore();
    auto second = bar.secondLabel().bounds(), main = bar.mainLabel().bounds();
    // Compares the vertical middles, not the tops, because the two labels may differ in height.
    EXPECT_NEAR((second.yMin + second.yMax) / 2, (main.yMin + main.yMax) / 2, 1e-9);
    EXPECT_DOUBLE_EQ(second.xMin, 10);
}

}  // namespace
}  // namespace quiz::testing
