// The action bars: what each action shows and what a tap on the bar does, signed in and out,
// on both bars; the second label's own handler; the tall phone's touch strip.
#include <optional>

#include "menu_fixture.h"

namespace quiz::testing {
namespace {

enum class Bar { Top, Bottom };

// What a tap on the bar leads to.
enum class Outcome { Nothing, Login, Logout, RulesPage, GoBack, QuitConfirmation };

// One row: set `action` on `bar`, then check the labels and tap. An empty `secondLabelText` is not
// compared even when the label is shown, which is how the rank row leaves its text open.
struct ActionCase {
    const char* label;  // for messages
    Bar bar;
    std::optional<std::string> action;
    bool signedIn;
    std::string mainLabel;
    Outcome onTap;
    std::optional<bool> secondLabelShown;  // nullopt: unchanged
    std::string secondLabelText;           // checked when shown
};

// GoogleTest finds this function by the argument's type and uses it to print the parameter, so a
// failing row is named by its label rather than by its raw bytes.
void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.label;
}

class BarsActionTable : public ::testing::TestWithParam<ActionCase>, public AppFixture {};

TEST_P(BarsActionTable, ShowsItsLabelAndDoesItsActionWhenTapped) {
    const ActionCase& c = GetParam();
    // Has to come before the launch, because the app reads the stored user when it starts. The
    // nickname is then the text expected on the main label.
    if (c.signedIn) storeSignedInUser("Zazou");
    launchSettled();
    // A screen to go back to, and a second label in a known state.
    goTo(screens::kLeaderboard);
    ActionBar& bar = c.bar == Bar::Top ? *app->topBar : *app->bottomBar;
    // Makes the second label visible on whichever bar is tested, so a row that expects it hidden
    // can tell that the action hid it.
    bar.showTopLabel(true);
    bool shownBefore = bar.secondLabel().isVisible;

    bar.setAction(c.action);
    EXPECT_EQ(bar.mainLabel().text(), c.mainLabel) << c.label;
    // With nullopt the label must be as it was before `setAction`; otherwise the row's own value
    // counts. "login" therefore leaves it alone, while "goBack" must hide it.
    EXPECT_EQ(bar.secondLabel().isVisible, c.secondLabelShown.value_or(shownBefore)) << c.label;
    if (c.secondLabelShown.value_or(false) && !c.secondLabelText.empty()) {
        EXPECT_EQ(bar.secondLabel().text(), c.secondLabelText) << c.label;
    }

    // Tap the bar away from its labels, in the middle of its touch zone.
    auto zone = bar.touchZone().bounds();
    // The middle of the zone, not of the bar: on a phone whose zone runs from 30 to 60 this would
    // be 45. The horizontal centre keeps clear of the labels at the two ends.
    device.tapAt(app->dim.centerX, (zone.yMin + zone.yMax) / 2);
    switch (c.onTap) {
        case Outcome::Nothing:
            // Looks for an alert at once, then waits as long as a screen change takes, so that a
            // late change would be noticed too.
            EXPECT_EQ(alertTitle(), "") << c.label;
            device.advance(kTransitionSettledMs);
            EXPECT_EQ(scene(), screens::kLeaderboard) << c.label;
            break;
        case Outcome::Login:
            device.advance(kTransitionSettledMs);
            EXPECT_EQ(scene(), screens::kLogin) << c.label;
            break;
        case Outcome::Logout:
            // The sign-out asks first, so the tap gives an alert and no change of screen; no time
            // needs to pass for it.
            EXPECT_EQ(alertTitle(), "Déconnexion") << c.label;
            break;
        case Outcome::RulesPage:
            device.advance(kTransitionSettledMs);
            EXPECT_EQ(scene(), screens::kWebView) << c.label;
            break;
        case Outcome::GoBack:
            device.advance(kTransitionSettledMs);
            // The leaderboard was opened from the menu, so the menu is where going back must lead.
            EXPECT_EQ(scene(), screens::kMenu) << c.label;
            break;
        case Outcome::QuitConfirmation:
            EXPECT_EQ(alertTitle(), "Quitter la partie") << c.label;
            EXPECT_EQ(alertText(), "Êtes-vous sûr de vouloir quitter la partie\u00a0?") << c.label;
            break;
    }
}

// The same action may differ by bar: a signed-in tap on "login" offers to sign out at the top but
// does nothing at the bottom. An absent action and an unknown name both show the sign-in state and
// take no tap.
const ActionCase kActionCases[] = {
    {"top login signed out", Bar::Top, "login", false, "Se connecter", Outcome::Login, {}, ""},
    {"top login signed in", Bar::Top, "login", true, "Zazou", Outcome::Logout, {}, ""},
    {"bottom login signed in", Bar::Bottom, "login", true, "Zazou", Outcome::Nothing, {}, ""},
    {"bottom login signed out",
     Bar::Bottom,
     "login",
     false,
     "Se connecter",
     Outcome::Login,
     {},
     ""},
    {"bottom showVersion", Bar::Bottom, "showVersion", false, "Version 5.8", Outcome::RulesPage,
     true, "Règlement"},
    {"bottom showRank", Bar::Bottom, "showRank", true, "Quitter la partie",
     Outcome::QuitConfirmation, true, ""},
    {"bottom goBack", Bar::Bottom, "goBack", false, "Revenir en arrière", Outcome::GoBack, false,
     ""},
    {"top goBack", Bar::Top, "goBack", true, "Revenir en arrière", Outcome::GoBack, false, ""},
    {"bottom quitGame", Bar::Bottom, "quitGame", false, "Quitter la partie",
     Outcome::QuitConfirmation, false, ""},
    {"bottom showMultiplayerRules", Bar::Bottom, "showMultiplayerRules", true, "Revenir en arrière",
     Outcome::GoBack, true, "Comment jouer\u00a0?"},
    {"top absent signed in", Bar::Top, std::nullopt, true, "Zazou", Outcome::Nothing, {}, ""},
    {"top absent signed out",
     Bar::Top,
     std::nullopt,
     false,
     "Non connecté",
     Outcome::Nothing,
     {},
     ""},
    {"bottom unknown name",
     Bar::Bottom,
     "somethingElse",
     false,
     "Non connecté",
     Outcome::Nothing,
     {},
     ""},
};

// Turns each row of the table into a test of its own, with a fresh app, so no row depends on what
// an earlier one left behind.
INSTANTIATE_TEST_SUITE_P(EveryAction, BarsActionTable, ::testing::ValuesIn(kActionCases));

class Bars : public AppTest {};

TEST_F(Bars, ANewActionReplacesThePreviousHandler) {
    launchSettled();
    goTo(screens::kLeaderboard);
    app->bottomBar->setAction("quitGame");
    app->bottomBar->setAction("goBack");
    EXPECT_EQ(app->bottomBar->touchZone().hasTouchListeners(), true);
    // The distance counts from the lower edge of the screen. If both handlers were still attached,
    // this one tap would raise the quit alert as well as go back.
    tapBottomBarAt(15);
    EXPECT_EQ(alertTitle(), "") << "the quit confirmation's handler is gone";
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
    // An absent action takes the listener off the zone; it does not leave one that does nothing.
    app->bottomBar->setAction(std::nullopt);
    EXPECT_FALSE(app->bottomBar->touchZone().hasTouchListeners());
}

TEST_F(Bars, TheRulesPageOpensSlidingUpWithItsTitleAndAddress) {
    launchSettled();
    // No action is set first: after the launch the bottom bar already shows the version and opens
    // the rules.
    tapBottomBarAt(15);
    device.advance(150);  // half-way through the change
    auto* page = device.scenes().getScene(screens::kWebView);
    ASSERT_NE(page, nullptr);
    // A positive `y` half-way, with `x` at 0, means the page is still below its final place and
    // moves vertically, not from the side.
    EXPECT_GT(page->view().y, 0) << "the page comes up from below";
    EXPECT_EQ(page->view().x, 0);
    device.advance(kTransitionSettledMs);
    auto* web = findInScene<engine::WebView>(engine::ObjectType::WebView);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->url(), Config{}.rulesBase + "quizo/webviews/reglement.html");
}

TEST_F(Bars, ATapOnReglementGoesThroughToTheBar) {
    launchSettled();
    // With "showVersion" the label has no handler of its own, so the tap has to reach the touch
    // zone, which opens the page.
    tapText("Règlement");
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kWebView);
}

TEST_F(Bars, Comment_jouerOpensTheDuelRulesWithoutLeavingTheScreen) {
    storeSignedInUser();
    launchSettled();
    goTo(screens::kLobby);
    app->bottomBar->setAction("showMultiplayerRules");
    // Here the label does have a handler, and it must keep the tap to itself: passed on to the
    // bar, the same tap would also go back and leave the lobby.
    tapText("Comment jouer\u00a0?");
    EXPECT_EQ(device.scenes().overlayName(), screens::kRulesOverlay);
    device.advance(200);
    auto* overlay = device.scenes().overlay();
    ASSERT_NE(overlay, nullptr);
    // The fade is applied to the group that holds the overlay, so the opacity is read from the
    // parent of its view. After 200 of the 400 ms it must lie strictly between 0 and 1.
    EXPECT_GT(overlay->view().parent()->alpha, 0) << "fading in";
    EXPECT_LT(overlay->view().parent()->alpha, 1) << "fading in over 400 ms";
    device.advance(300);
    EXPECT_EQ(scene(), screens::kLobby);
    // An overlay is not a screen: it adds no entry to the back stack, so going back later still
    // leads from the lobby to the menu.
    EXPECT_EQ(backStack(), (std::vector<std::string>{screens::kMenu, screens::kLobby}));

    device.scenes().hideOverlay();
    EXPECT_EQ(scene(), screens::kLobby);

    // The rest of the bar goes back.
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
}

TEST_F(Bars, TheDuelRulesHandlerLeavesWithItsText) {
    launchSettled();
    goTo(screens::kLobby);
    auto& bar = *app->bottomBar;
    bar.setAction("showMultiplayerRules");
    // The rank replaces the text: tapping it must no longer open the duel rules.
    app->game->rank = 3;
    bar.updateRank();
    bar.setAction("showRank");
    // The rank uses the same label object as the duel rules link, so changing the text is not
    // enough: the old listener has to be removed with it.
    EXPECT_FALSE(bar.secondLabel().hasTouchListeners());
    // The same after "showVersion" and after the label is hidden.
    bar.setAction("showMultiplayerRules");
    // Shows that the listener is back before the next action is set, so the check after it really
    // sees a removal.
    EXPECT_TRUE(bar.secondLabel().hasTouchListeners());
    bar.setAction("showVersion");
    EXPECT_FALSE(bar.secondLabel().hasTouchListeners());
    bar.setAction("showMultiplayerRules");
    bar.setAction("goBack");
    EXPECT_FALSE(bar.secondLabel().hasTouchListeners());
}

TEST_F(Bars, TheBottomBarsSecondLabelSitsAtItsRightEnd) {
    launchSettled();
    auto& label = app->bottomBar->secondLabel();
    EXPECT_EQ(label.text(), "Règlement");
    EXPECT_DOUBLE_EQ(label.bounds().xMax, app->dim.screenWidth - 10);
    EXPECT_DOUBLE_EQ(label.fontSize(), 17);
    auto& main = app->bottomBar->mainLabel();
    EXPECT_DOUBLE_EQ(main.bounds().xMin, 10);
    auto zone = app->bottomBar->touchZone().bounds();
    // The two centres come from separate divisions, so they are compared with a tiny tolerance
    // rather than exactly.
    EXPECT_NEAR((label.bounds().yMin + label.bounds().yMax) / 2, (zone.yMin + zone.yMax) / 2, 1e-9);
}

TEST_F(Bars, LongProgressAndRankTextsShrinkToLeaveRoomForTheMainLabel) {
    launchSettled();
    // True when the two labels do not overlap sideways, whichever comes first: the main label is
    // at the left on the bottom bar and at the right on the top one.
    auto apart = [](ActionBar& bar) {
        auto a = bar.mainLabel().bounds(), b = bar.secondLabel().bounds();
        return a.xMax <= b.xMin || b.xMax <= a.xMin;
    };
    auto& bottom = *app->bottomBar;
    app->game->rank = 3;
    bottom.setAction("showRank");
    bottom.updateRank();
    EXPECT_EQ(bottom.secondLabel().text(), "Rang provisoire\u00a0: 3e");
    EXPECT_TRUE(apart(bottom));
    // 17 is the normal size of the label, so anything smaller proves it shrank. The next line also
    // asks for a gap of at least 8 units, which `apart` alone would not.
    EXPECT_LT(bottom.secondLabel().fontSize(), 17);
    EXPECT_GE(bottom.secondLabel().bounds().xMin, bottom.mainLabel().bounds().xMax + 8);

    auto& top = *app->topBar;
    app->game->level = 1;
    app->game->question = 2;
    app->game->score = 15;
    // Sets both flags to true. The opponent's turn adds "(adv)", which gives the long text this
    // check needs.
    app->syncManager->isPlaying = app->syncManager->isOpponentTurn = true;
    top.updateLevelAndScore();
    EXPECT_EQ(top.secondLabel().text(), "Manche 1 Question 2 (adv)");
    EXPECT_TRUE(apart(top));

    // Short texts keep the bar's size.
    app->syncManager->isOpponentTurn = false;
    app->game->level = 3;
    // The size must be worked out again for each text. If it were only ever reduced, the shorter
    // text would keep the small size of the one before.
    top.updateLevelAndScore();
    EXPECT_DOUBLE_EQ(top.secondLabel().fontSize(), 17);
    bottom.setAction("showVersion");
    EXPECT_DOUBLE_EQ(bottom.secondLabel().fontSize(), 17);
}

TEST_F(Bars, ShowTopLabelShowsChampsRequisUnderTheBarAtTheRight) {
    launchSettled();
    auto& top = *app->topBar;
    top.showTopLabel(true);
    EXPECT_TRUE(top.secondLabel().isVisible);
    EXPECT_EQ(top.secondLabel().text(), "* champs requis");
    EXPECT_DOUBLE_EQ(top.secondLabel().fontSize(), 12);
    EXPECT_DOUBLE_EQ(top.secondLabel().bounds().xMax, app->dim.screenWidth - 10);
    // Vertical positions grow downwards, so a top edge at or beyond the bar's height puts the
    // label below the bar.
    EXPECT_GE(top.secondLabel().bounds().yMin, app->dim.actionbarHeight) << "out of the bar";
    EXPECT_DOUBLE_EQ(top.mainLabel().bounds().xMax, app->dim.screenWidth - 10);
    top.showTopLabel(false);
    EXPECT_FALSE(top.secondLabel().isVisible);
}

TEST_F(Bars, TheBarsPlayNoSound) {
    launchSettled();
    // Counted after the launch, so a sound played while starting up would not disturb the
    // comparison.
    auto playedBefore = device.audio().played().size();
    tapBottomBarAt(15);
    EXPECT_EQ(device.audio().played().size(), playedBefore);
}

// ---------------------------------------------------------------- the tall phone

class BarsOnTheTallPhone : public ::testing::Test, public AppFixture {
  protected:
    BarsOnTheTallPhone() : AppFixture("iphonex") {}
};

TEST_F(BarsOnTheTallPhone, OnlyTheStripNextToTheScreenTakesTouches) {
    launchSettled();
    ASSERT_TRUE(app->dim.oniPhoneX);
    // The taps below rely on this height: of the 60 units, the half at the screen's edge is dead
    // and the half next to the content takes touches. 15 falls in the first and 45 in the second.
    ASSERT_EQ(app->dim.actionbarHeight, 60);
    // Signed out, the top bar opens the login screen: not from its upper 30 units.
    tapTopBarAt(15);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
    tapTopBarAt(45);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kLogin);
    // The login screen was opened from the menu, so that is where this action should lead.
    app->bottomBar->setAction("goBack");
    // The bottom bar goes back: its lower 30 units do nothing, its upper 30 do.
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kLogin);
    tapBottomBarAt(45);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
}

TEST_F(BarsOnTheTallPhone, TheStripIsInvisibleButTouchableAndCarriesTheLabels) {
    launchSettled();
    auto& zone = app->topBar->touchZone();
    auto b = zone.bounds();
    EXPECT_DOUBLE_EQ(b.yMin, 30);
    EXPECT_DOUBLE_EQ(b.yMax, 60);
    EXPECT_DOUBLE_EQ(b.width(), app->dim.screenWidth);
    // Almost transparent but not zero: the strip is there to take touches, not to be seen.
    EXPECT_NEAR(zone.fillPaint().color.a, 0.01, 1e-6);
    auto label = app->topBar->mainLabel().bounds();
    // The label is centred in the strip, (30 + 60) / 2 = 45, and not in the whole bar, whose
    // middle would be 30.
    EXPECT_NEAR((label.yMin + label.yMax) / 2, 45, 1e-9);
    auto bottom = app->bottomBar->touchZone().bounds();
    // The mirror image of the top strip: on a screen 640 units high it would run from 580 to 610,
    // leaving the lowest 30 units without touches.
    EXPECT_DOUBLE_EQ(bottom.yMin, app->dim.screenHeight - 60);
    EXPECT_DOUBLE_EQ(bottom.yMax, app->dim.screenHeight - 30);
}

}  // namespace
}  // namespace quiz::testing
