// The main menu's layout on an ordinary and on the tall phone, its buttons signed in and
// out, and the game-type screen: its column, its slide-in and where its buttons lead.
#include "menu_fixture.h"

namespace quiz::testing {
namespace {

// A helper that returns a value cannot use ASSERT, so a missing text is recorded as a failure and
// empty bounds let the remaining checks run.
engine::Bounds boundsOfText(AppFixture& f, const std::string& text) {
    auto* o = f.findText(text);
    EXPECT_NE(o, nullptr) << text;
    return o ? o->bounds() : engine::Bounds{};
}

// The button group holding a text.
engine::Bounds buttonOf(AppFixture& f, const std::string& text) {
    // The text is a child of its button's group, so the parent's bounds are those of the whole
    // button.
    auto* o = f.findText(text);
    EXPECT_NE(o, nullptr) << text;
    return o && o->parent() ? o->parent()->bounds() : engine::Bounds{};
}

// ---------------------------------------------------------------- the menu's layout

class MenuLayout : public ::testing::TestWithParam<const char*>, public AppFixture {
  protected:
    MenuLayout() : AppFixture(GetParam()) {}
};

// Works down the screen and measures most pieces against the one above or against the app's
// dimensions, so the same checks hold on both phone heights. Everything is read after the launch
// animation, when scales and positions are final.
TEST_P(MenuLayout, LogosScheduleAndThreeEqualButtonsDownToTheBottomBar) {
    launchSettled();
    const auto& d = app->dim;
    auto* menu = device.scenes().getScene(screens::kMenu);
    ASSERT_NE(menu, nullptr);
    std::vector<engine::DisplayObject*> images;
    AppFixture::collect(menu->view(), engine::ObjectType::Image, images);
    engine::DisplayObject *telvia = nullptr, *logo = nullptr;
    for (auto* i : images) {
        if (i->imageFile() == "images/logo/telvia.png") telvia = i;
        if (i->imageFile() == "images/logo/quizo.png") logo = i;
    }
    ASSERT_TRUE(telvia && logo);

    // The broadcaster's logo in the top bar's left corner, on its usable strip.
    auto t = telvia->bounds();
    EXPECT_NEAR(t.width(), 39, 1e-9);
    // The usable strip leaves 2 free above and below the logo: a strip of 30 gives a height of 26.
    // The bar's height minus the strip's is the part of the bar above the strip, so where the two
    // are equal the logo starts at y = 2.
    EXPECT_NEAR(t.height(), d.realActionbarHeight - 4, 1e-9);
    EXPECT_NEAR((t.xMin + t.xMax) / 2, 32, 1e-9);
    EXPECT_NEAR(t.yMin, d.actionbarHeight - d.realActionbarHeight + 2, 1e-9);
    EXPECT_GT(menu->view().indexOf(*telvia), menu->view().indexOf(app->topBar->group()));
    EXPECT_EQ(app->topBar->group().parent(), &menu->view()) << "the menu holds the top bar";

    // The app's logo, centred, resting 30 below the bar.
    auto l = logo->bounds();
    EXPECT_NEAR(l.yMin, d.actionbarHeight + 30, 1e-9);
    EXPECT_NEAR(l.height(), 107, 1e-9);
    EXPECT_NEAR((l.xMin + l.xMax) / 2, d.centerX, 1e-9);

    // The schedule: two black lines, centred, below the logo.
    auto s1 = boundsOfText(*this, "Du lundi au vendredi");
    auto s2 = boundsOfText(*this, "à 18h20 sur Telvia UN");
    EXPECT_GE(s1.yMin, l.yMax);
    // The second line may touch the first but not overlap it; the tiny tolerance only absorbs
    // rounding.
    EXPECT_GE(s2.yMin, s1.yMax - 1e-9);
    EXPECT_NEAR((s1.xMin + s1.xMax) / 2, d.centerX, 1e-9);
    EXPECT_NEAR((s2.xMin + s2.xMax) / 2, d.centerX, 1e-9);
    auto* line = findText("Du lundi au vendredi");
    EXPECT_EQ(line->fillPaint().color.r, 0);
    EXPECT_EQ(line->fillPaint().color.a, 1);
    // The cast is unchecked and relies on the object having been found by its text.
    EXPECT_DOUBLE_EQ(static_cast<engine::Text*>(line)->fontSize(), 24);
    EXPECT_LE(s1.width(), d.screenWidth) << "the schedule fits the screen";

    // Three buttons of equal height (at most 60), screenWidth - 26 wide, 12 apart, centred
    // between the schedule and the bottom bar with room above and below.
    auto b1 = buttonOf(*this, "JOUER");
    auto b2 = buttonOf(*this, "PROPOSER UNE QUESTION");
    auto b3 = buttonOf(*this, "MA POSITION");
    for (const auto& b : {b1, b2, b3}) {
        EXPECT_NEAR(b.width(), d.screenWidth - 26, 1e-9);
        EXPECT_NEAR((b.xMin + b.xMax) / 2, d.centerX, 1e-9);
        // Comparing each height with the first button's keeps the three equal without fixing the
        // value, which the two checks below hold between 40 and 60.
        EXPECT_NEAR(b.height(), b1.height(), 1e-9);
    }
    EXPECT_LE(b1.height(), 60 + 1e-9) << "a button's height, not a slab";
    EXPECT_GT(b1.height(), 40);
    // The limit is 11 here and at the bottom bar, so the outer spaces may be slightly smaller than
    // the gaps of 12 between buttons.
    EXPECT_GE(b1.yMin, s2.yMax + 11) << "clear of the schedule";
    EXPECT_LE(b3.yMax, d.screenHeight - d.actionbarHeight - 11) << "clear of the bottom bar";
    // The space above the first button must equal the space below the last; a difference of up to
    // 1 is accepted.
    EXPECT_NEAR(b1.yMin - s2.yMax, d.screenHeight - d.actionbarHeight - b3.yMax, 1.0)
        << "centred in the space between";
    double gap1 = b2.yMin - b1.yMax, gap2 = b3.yMin - b2.yMax;
    EXPECT_NEAR(gap1, gap2, 1e-9);
    EXPECT_NEAR(gap1, 12, 1e-9);
    EXPECT_LE(boundsOfText(*this, "PROPOSER UNE QUESTION").width(), b2.width());
    // "MA POSITION" / "DANS LE CLASSEMENT" on two lines, 10 above and below the centre.
    auto r1 = boundsOfText(*this, "MA POSITION"), r2 = boundsOfText(*this, "DANS LE CLASSEMENT");
    double centre = (b3.yMin + b3.yMax) / 2;
    EXPECT_NEAR((r1.yMin + r1.yMax) / 2, centre - 10, 1e-9);
    EXPECT_NEAR((r2.yMin + r2.yMax) / 2, centre + 10, 1e-9);

    // The profile is part of the file name, as in menu_iphone4.png, so the two runs do not
    // overwrite each other's picture.
    EXPECT_TRUE(device.screenshot(screenshotPath(std::string("menu_") + GetParam() + ".png")));
}

INSTANTIATE_TEST_SUITE_P(OrdinaryAndTallPhone, MenuLayout, ::testing::Values("iphone4", "iphonex"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param);
                         });

// ---------------------------------------------------------------- the menu's buttons

constexpr const char* kPlayPrompt =
    "Vous ne pourrez jouer que des parties SOLO et elles ne seront pas prises en compte dans le "
    "classement. Voulez-vous vous connecter\u00a0?";
// The prompts are compared character for character, including the non-breaking space before the
// question mark; an ordinary space there would fail.
constexpr const char* kProposePrompt =
    "Vous ne pouvez poser une question que si vous êtes connecté. Voulez-vous vous "
    "connecter\u00a0?";

// One way through a menu button: who taps it, which prompt is expected, how it is answered and
// where that leads. When promptTitle is empty, promptText and answer are not read.
struct ButtonCase {
    const char* button;
    bool signedIn;
    const char* promptTitle;  // "" when none
    const char* promptText;
    const char* answer;   // the prompt's button pressed
    const char* reached;  // the screen shown afterwards
};

// Gives failure messages a readable case, for example "JOUER, signed out -> " followed by the
// screen's name.
void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.button << (c.signedIn ? ", signed in" : ", signed out") << " -> " << c.reached;
}

class MenuButtons : public ::testing::TestWithParam<ButtonCase>, public AppFixture {};

// The player's record is stored before launch because it is read at start-up; storing it
// afterwards would leave the player signed out.
TEST_P(MenuButtons, LeadWhereThePlayerIsAllowed) {
    const ButtonCase& c = GetParam();
    if (c.signedIn) storeSignedInUser();
    launchSettled();
    tapText(c.button);
    EXPECT_EQ(alertTitle(), c.promptTitle);
    // Tests the first character: an empty title starts with the terminating zero, so the whole
    // prompt part is skipped.
    if (*c.promptTitle) {
        EXPECT_EQ(alertText(), c.promptText);
        // The vectors are compared in order, so "Oui" has to come before "Non".
        EXPECT_EQ(device.ui().currentAlert()->buttons, (std::vector<std::string>{"Oui", "Non"}));
        answer(c.answer);
    }
    // answer() has already let a change of screen end; this wait serves the rows without a prompt,
    // whose change starts at the tap.
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), c.reached);
    std::vector<std::string> expected{screens::kMenu};
    // The conversion to std::string makes this compare characters, where two plain pointers would
    // compare addresses. A refused prompt that stays on the menu leaves a single entry on the
    // stack, any other outcome two.
    if (std::string(c.reached) != screens::kMenu) expected.push_back(c.reached);
    EXPECT_EQ(backStack(), expected) << "straight from the menu";
}

// "Non" does not mean the same for both prompts: after JOUER it still opens a solo game, after
// PROPOSER UNE QUESTION it stays on the menu. The ranking asks for no account, and its two rows
// tap one line each of the same button's label.
const ButtonCase kButtonCases[] = {
    {"JOUER", true, "", "", "", screens::kGameType},
    {"JOUER", false, "Jouer", kPlayPrompt, "Non", screens::kNewSoloGame},
    {"JOUER", false, "Jouer", kPlayPrompt, "Oui", screens::kLogin},
    {"PROPOSER UNE QUESTION", true, "", "", "", screens::kSubmitQuestion},
    {"PROPOSER UNE QUESTION", false, "Proposer une question", kProposePrompt, "Non",
     screens::kMenu},
    {"PROPOSER UNE QUESTION", false, "Proposer une question", kProposePrompt, "Oui",
     screens::kLogin},
    {"MA POSITION", true, "", "", "", screens::kLeaderboard},
    {"DANS LE CLASSEMENT", false, "", "", "", screens::kLeaderboard},
};

// Without a name generator GoogleTest numbers the cases from 0 to 7 in table order, so a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(SignedInAndOut, MenuButtons, ::testing::ValuesIn(kButtonCases));

TEST(MenuButtonsSlide, EveryButtonLeavesSlidingLeft) {
    AppFixture f;
    f.launchSettled();
    f.tapText("DANS LE CLASSEMENT");
    // Half of the 300 ms change, so the incoming screen has to be still on its way. The tap starts
    // the change directly, since the ranking raises no prompt even for this signed-out player.
    f.device.advance(150);
    auto* next = f.device.scenes().getScene(screens::kLeaderboard);
    ASSERT_NE(next, nullptr);
    EXPECT_GT(next->view().x, 0) << "the next screen comes in from the right";
}

// The nickname reaches the top bar from the stored record, which shows that start-up has read it.
// The second label is hidden on the top bar but shown on the bottom one.
TEST(MenuBars, TheMenuSetsTheBarsActions) {
    AppFixture f;
    f.storeSignedInUser("Zazou");
    f.launchSettled();
    EXPECT_EQ(f.app->topBar->mainLabel().text(), "Zazou");
    EXPECT_FALSE(f.app->topBar->secondLabel().isVisible);
    EXPECT_EQ(f.app->bottomBar->mainLabel().text(), "Version 5.8");
    EXPECT_TRUE(f.app->bottomBar->secondLabel().isVisible);
    EXPECT_EQ(f.app->bottomBar->secondLabel().text(), "Règlement");
}

// ---------------------------------------------------------------- the game-type screen

class GameType : public AppTest {
  protected:
    // Stops right at the tap without running the clock, so each test begins at the first moment of
    // the change of screen. A test that needs the resting layout must advance the device itself.
    void SetUp() override {
        storeSignedInUser("Zazou");
        launchSettled();
        tapText("JOUER");
    }
};

TEST_F(GameType, ButtonsSlideInFromBothSides) {
    auto* solo = findText("JOUER EN SOLO");
    auto* duel = findText("JOUER EN DUEL");
    ASSERT_TRUE(solo && duel);
    const auto& d = app->dim;
    // The buttons' groups start one screen width to either side of the origin, the solo button on
    // the left and the duel button on the right.
    EXPECT_DOUBLE_EQ(solo->parent()->x, -d.screenWidth);
    EXPECT_DOUBLE_EQ(duel->parent()->x, d.screenWidth);
    device.advance(250);
    EXPECT_GT(solo->parent()->x, -d.screenWidth);
    EXPECT_LT(duel->parent()->x, d.screenWidth);
    // Brings the total to 510 ms since the tap, by which time both slides must have ended exactly
    // on the centre.
    device.advance(260);
    EXPECT_DOUBLE_EQ(solo->parent()->x, d.centerX);
    EXPECT_DOUBLE_EQ(duel->parent()->x, d.centerX);
}

TEST_F(GameType, ItsColumnSpreadsBetweenTheBars) {
    // The extra 200 ms lets the buttons finish their own slide as well as the change of screen.
    device.advance(kTransitionSettledMs + 200);
    const auto& d = app->dim;
    auto* screen = device.scenes().currentScene();
    std::vector<engine::DisplayObject*> images;
    AppFixture::collect(screen->view(), engine::ObjectType::Image, images);
    // The logo is taken as images[0] below, so it must be the only image on this screen.
    ASSERT_EQ(images.size(), 1u);
    auto logo = images[0]->bounds();
    auto solo = buttonOf(*this, "JOUER EN SOLO");
    auto duel = buttonOf(*this, "JOUER EN DUEL");
    // Length screenHeight - 2 x bar, margins 40, centred: the column starts at the bar + 40.
    EXPECT_NEAR(logo.yMin, d.actionbarHeight + 40, 1e-9);
    EXPECT_NEAR(logo.height(), 107, 1e-9);
    // The free length is shared by weights 0.4 + 1 + 0.4 + 1 and the gaps' 0.8.
    double free = d.screenHeight - 2 * d.actionbarHeight - 80 - 107;
    double unit = free / 3.6;
    // The weights add up to 0.4 + 1 + 0.4 + 1 + 0.8 = 3.6, and the 0.8 is split over the four gaps
    // between the five items. On a screen 480 high with bars of 30, free is 480 - 60 - 80 - 107 =
    // 233, a button is about 64.7 high and a gap about 12.9.
    double gap = free * 0.8 / 3.6 / 4;
    EXPECT_NEAR(solo.height(), unit, 1e-9);
    EXPECT_NEAR(duel.height(), unit, 1e-9);
    EXPECT_NEAR(solo.width(), d.screenWidth - 40, 1e-9);
    // Each empty space pushes the next item down by half its share.
    EXPECT_NEAR(solo.yMin, logo.yMax + gap + 0.4 * unit / 2 + gap, 1e-9);
    // With those numbers the distance between the two buttons is 12.9 + 12.9 + 12.9, about 38.8.
    EXPECT_NEAR(duel.yMin, solo.yMax + gap + 0.4 * unit / 2 + gap, 1e-9);
}

TEST_F(GameType, KeepsTheMenusTopBarAndGoesBackWithTheBottomBar) {
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(app->topBar->mainLabel().text(), "Zazou");
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Revenir en arrière");
    EXPECT_FALSE(app->bottomBar->secondLabel().isVisible);
    tapBottomBarAt(15);
    // Seen halfway through the change, a negative x means that the menu is coming in from the
    // left, the opposite of going forward.
    device.advance(150);
    auto* menu = device.scenes().getScene(screens::kMenu);
    ASSERT_NE(menu, nullptr);
    EXPECT_LT(menu->view().x, 0) << "back slides right";
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_EQ(device.tweens().runningCount(), 0u) << "no launch animation";
}

TEST_F(GameType, SoloAndDuelLeadToTheirScreens) {
    device.advance(kTransitionSettledMs + 200);
    tapText("JOUER EN SOLO");
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kNewSoloGame);
    app->utils->goBack();
    // Waits longer than the change of screen alone, so that the duel button has time to slide in
    // before it is tapped.
    device.advance(kTransitionSettledMs + 500);
    tapText("JOUER EN DUEL");
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kLobby);
    // The solo screen is missing from the stack because goBack() removed it before the duel was
    // opened.
    EXPECT_EQ(backStack(),
              (std::vector<std::string>{screens::kMenu, screens::kGameType, screens::kLobby}));
}

// The flags are raised only once the menu has been left, because the menu clears them too. The way
// then leads over the leaderboard, a BlankScreen whose code touches neither flag, and back to the
// game-type screen.
TEST_F(GameType, StopsAnyGameOrPlayAlong) {
    device.advance(kTransitionSettledMs);
    app->game->isPlaying = true;
    app->syncManager->isPlaying = true;
    goTo(screens::kLeaderboard);
    goTo(screens::kGameType);
    EXPECT_FALSE(app->game->isPlaying);
    EXPECT_FALSE(app->syncManager->isPlaying);
}

}  // namespace
}  // namespace quiz::testing
