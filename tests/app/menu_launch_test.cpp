// The main menu's launch animation: its moments after the platform's delay d, its easings'
// end points, a tap that leaves the menu before it has finished, and later visits that show
// the finished layout at once.
#include <cmath>

#include "menu_fixture.h"

namespace quiz::testing {
namespace {

// The menu's objects, found by what they show.
struct MenuParts {
    // Every pointer stays null until its object is found, so a test has to assert the ones it uses
    // before reading through them.
    engine::DisplayObject* telvia = nullptr;
    engine::DisplayObject* logo = nullptr;
    engine::DisplayObject* schedule = nullptr;  // the group of the two lines
    engine::DisplayObject* play = nullptr;      // the buttons' groups
    engine::DisplayObject* propose = nullptr;
    engine::DisplayObject* ranking = nullptr;
};

// Looks the menu up by name instead of taking the current screen, so it also works one millisecond
// after a tap, while a change of screen is running. Without a menu all six pointers come back
// null. The search goes through nested groups, which matters because the button labels sit inside
// their buttons.
MenuParts menuParts(AppFixture& f) {
    MenuParts p;
    auto* menu = f.device.scenes().getScene(screens::kMenu);
    if (!menu) return p;
    std::vector<engine::DisplayObject*> images, texts;
    AppFixture::collect(menu->view(), engine::ObjectType::Image, images);
    AppFixture::collect(menu->view(), engine::ObjectType::Text, texts);
    for (auto* i : images) {
        if (i->imageFile() == "images/logo/telvia.png") p.telvia = i;
        if (i->imageFile() == "images/logo/quizo.png") p.logo = i;
    }
    for (auto* t : texts) {
        const std::string s = t->displayedText();
        // The animation scales or moves the group and not its label, so the parent is kept.
        if (s == "Du lundi au vendredi") p.schedule = t->parent();
        if (s == "JOUER") p.play = t->parent();
        if (s == "PROPOSER UNE QUESTION") p.propose = t->parent();
        if (s == "MA POSITION") p.ranking = t->parent();
    }
    return p;
}

// Gives the place of an object in the drawing order of the menu's own view, a higher index being
// drawn in front. Comparing the broadcaster's logo with the top bar this way needs both to be in
// that view, which holds because the menu takes the top bar in while it shows. Without a menu the
// result is -1.
int indexInMenu(AppFixture& f, const engine::DisplayObject& o) {
    auto* menu = f.device.scenes().getScene(screens::kMenu);
    return menu ? menu->view().indexOf(o) : -1;
}

struct PlatformCase {
    const char* profile;
    double delayMs;  // d
};

// GoogleTest finds this overload by the argument's type and prints the profile name in its
// messages in place of the struct's raw bytes.
void PrintTo(const PlatformCase& c, std::ostream* os) {
    *os << c.profile;
}

class MenuLaunchAnimation : public ::testing::TestWithParam<PlatformCase>, public AppFixture {
  protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can already
    // choose the phone here.
    MenuLaunchAnimation() : AppFixture(GetParam().profile) {}
    /// Runs the device up to a time since launch.
    void at(double sinceLaunchMs) {
        // The clock already counts from launch, so only the difference is run: at(180) followed by
        // at(350) advances 170 ms. Times must therefore rise from one call to the next within a
        // test.
        device.advance(sinceLaunchMs - device.clock().sinceLaunchMs());
    }
};

// Samples the animation a little before and after its milestones, never exactly on one, so that
// the result does not hang on which side of it a frame falls. The times are relative to d, so the
// same checks serve both platforms.
TEST_P(MenuLaunchAnimation, StartsAfterThePlatformsDelay) {
    const double d = GetParam().delayMs;
    launch();
    const auto& dim = app->dim;
    MenuParts p = menuParts(*this);
    ASSERT_TRUE(p.telvia && p.logo && p.schedule && p.play && p.propose && p.ranking);
    auto& topBar = app->topBar->group();
    auto& bottomBar = app->bottomBar->group();
    EXPECT_EQ(device.audio().played(), std::vector<std::string>{"sounds/generique_fin.wav"});

    // Until d, everything waits squashed, shrunk or out of sight.
    at(d - 20);
    EXPECT_DOUBLE_EQ(topBar.yScale, 0.001);
    EXPECT_DOUBLE_EQ(bottomBar.yScale, 0.001);
    EXPECT_DOUBLE_EQ(p.logo->xScale, 0.001);
    EXPECT_DOUBLE_EQ(p.schedule->xScale, 0.001);
    // A lower edge at 0 touches the top of the screen, so nothing of the logo shows yet.
    EXPECT_DOUBLE_EQ(p.telvia->bounds().yMax, 0) << "just above the screen";
    // A button's x is its middle and its width is screenWidth - 26, so here its right edge lies at
    // -screenWidth / 2 - 13, well off the left side.
    EXPECT_DOUBLE_EQ(p.play->x, -dim.screenWidth);
    EXPECT_DOUBLE_EQ(p.ranking->x, -dim.screenWidth);
    // This button waits on the other side: half its width beyond screenWidth puts its left edge
    // exactly on the screen's right edge.
    EXPECT_DOUBLE_EQ(p.propose->x, dim.screenWidth + (dim.screenWidth - 26) / 2);

    // Then the bars grow from their outer edges, the logos come, the buttons slide back.
    at(d + 150);
    EXPECT_GT(topBar.yScale, 0.001);
    EXPECT_LT(topBar.yScale, 1.5);
    EXPECT_NEAR(topBar.yScale, bottomBar.yScale, 1e-12);
    // While the scale changes, the top bar's upper edge must stay at 0 and the bottom bar's lower
    // edge at the screen's height; a bar scaled about its middle would fail here.
    EXPECT_NEAR(app->topBar->touchZone().bounds().yMin, 0, 1e-9);
    EXPECT_NEAR(app->bottomBar->touchZone().bounds().yMax, dim.screenHeight, 1e-9);
    EXPECT_GT(p.telvia->y, -73);
    EXPECT_GT(p.logo->xScale, 0.001);
    EXPECT_GT(p.logo->rotation, 0);
    EXPECT_GT(p.play->x, -dim.screenWidth);
    EXPECT_LT(p.propose->x, dim.screenWidth + (dim.screenWidth - 26) / 2);
    EXPECT_LT(indexInMenu(*this, *p.telvia), indexInMenu(*this, topBar)) << "behind the bar";

    // Past its grow (cubic ease-in to 1.5), each bar settles with a spring.
    at(d + 310);
    EXPECT_GT(topBar.yScale, 1.0);

    // At d + 1000 the broadcaster's logo has landed and comes in front of the bar.
    at(d + 990);
    EXPECT_LT(indexInMenu(*this, *p.telvia), indexInMenu(*this, topBar));
    EXPECT_DOUBLE_EQ(p.schedule->xScale, 0.001);
    at(d + 1010);
    EXPECT_GT(indexInMenu(*this, *p.telvia), indexInMenu(*this, topBar)) << "in front of the bar";
    EXPECT_DOUBLE_EQ(p.play->x, dim.centerX) << "the buttons are back after 500 ms";

    // The schedule grows from d + 1200.
    at(d + 1190);
    EXPECT_DOUBLE_EQ(p.schedule->xScale, 0.001);
    at(d + 1230);
    EXPECT_GT(p.schedule->xScale, 0.001);

    // By d + 2300 everything is in place.
    at(d + 2320);
    EXPECT_DOUBLE_EQ(topBar.yScale, 1);
    EXPECT_DOUBLE_EQ(bottomBar.yScale, 1);
    EXPECT_DOUBLE_EQ(p.telvia->x, 32);
    // The logo is 26 high on a strip of 30, which leaves 2 above and 2 below; y is its top edge.
    EXPECT_DOUBLE_EQ(p.telvia->y, dim.actionbarHeight - 30 + 2);
    EXPECT_NEAR(p.telvia->bounds().width(), 39, 1e-9);
    EXPECT_NEAR(p.telvia->bounds().height(), 26, 1e-9);
    EXPECT_DOUBLE_EQ(p.logo->y, dim.actionbarHeight + 30);
    EXPECT_DOUBLE_EQ(p.logo->xScale, 1);
    EXPECT_DOUBLE_EQ(p.logo->yScale, 1);
    // The remainder accepts 360 as well as 0, since both leave the logo upright; the check at d +
    // 150 has already shown that it turns.
    EXPECT_DOUBLE_EQ(std::fmod(p.logo->rotation, 360), 0) << "one whole turn";
    EXPECT_DOUBLE_EQ(p.schedule->xScale, 1);
    EXPECT_DOUBLE_EQ(p.propose->x, dim.centerX);
    EXPECT_DOUBLE_EQ(p.ranking->x, dim.centerX);
    EXPECT_EQ(device.tweens().runningCount(), 0u);
    EXPECT_EQ(device.audio().played().size(), 1u) << "the music plays once";
}

TEST_P(MenuLaunchAnimation, ATapBeforeItEndsLeavesAtOnceWithTheBarsRestored) {
    const double d = GetParam().delayMs;
    storeSignedInUser();
    launch();
    at(d + 600);  // the buttons are back, the bars still springing
    // Makes sure that the tap really interrupts something: with a bar already at rest, the checks
    // below would pass without proving the restoration.
    ASSERT_NE(app->topBar->group().yScale, 1);
    tapText("JOUER");
    // The clock has not moved since the tap, so the scales must be reset by the tap's own handling
    // and not by a later frame.
    EXPECT_DOUBLE_EQ(app->topBar->group().yScale, 1);
    EXPECT_DOUBLE_EQ(app->bottomBar->group().yScale, 1);
    EXPECT_EQ(app->topBar->group().parent(), app->rootLayer.get()) << "the bar is given back";
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kGameType);
    // At d + 600 up to 1700 ms of the animation were left, so 3000 ms is enough for a forgotten
    // tween to show itself by moving a bar.
    device.advance(3000);
    EXPECT_DOUBLE_EQ(app->topBar->group().yScale, 1) << "no animation of the menu outlives it";
    EXPECT_DOUBLE_EQ(app->bottomBar->group().yScale, 1);
    EXPECT_EQ(device.tweens().runningCount(), 0u);
}

// The profile also becomes the test's name suffix, which GoogleTest limits to letters, digits and
// underscores.
const PlatformCase kPlatforms[] = {{"iphone4", 200}, {"android", 1500}};
INSTANTIATE_TEST_SUITE_P(BothPlatforms, MenuLaunchAnimation, ::testing::ValuesIn(kPlatforms),
                         [](const ::testing::TestParamInfo<PlatformCase>& p) {
                             return std::string(p.param.profile);
                         });

class MenuLaterVisit : public AppTest {};

TEST_F(MenuLaterVisit, ComingBackShowsTheFinishedLayoutAtOnceWithoutMusic) {
    storeSignedInUser();
    launchSettled();
    tapText("JOUER");
    device.advance(kTransitionSettledMs);
    ASSERT_EQ(scene(), screens::kGameType);
    // Both flags are raised by hand so that the checks below can tell that opening the menu clears
    // them.
    app->game->isPlaying = true;
    app->syncManager->isPlaying = true;
    tapBottomBarAt(15);  // "Revenir en arrière"
    // One millisecond is far too short for any of the animation, so a finished layout here means
    // that it was skipped.
    device.advance(1);
    MenuParts p = menuParts(*this);
    ASSERT_TRUE(p.telvia && p.logo && p.schedule);
    EXPECT_DOUBLE_EQ(p.telvia->x, 32);
    EXPECT_DOUBLE_EQ(p.telvia->y, 2);
    EXPECT_GT(indexInMenu(*this, *p.telvia), indexInMenu(*this, app->topBar->group()));
    EXPECT_DOUBLE_EQ(p.logo->y, app->dim.actionbarHeight + 30);
    EXPECT_DOUBLE_EQ(p.logo->xScale, 1);
    EXPECT_DOUBLE_EQ(p.schedule->xScale, 1);
    EXPECT_DOUBLE_EQ(app->topBar->group().yScale, 1);
    EXPECT_FALSE(app->game->isPlaying);
    EXPECT_FALSE(app->syncManager->isPlaying);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_EQ(device.audio().played().size(), 1u) << "the music of the launch only";
    // Going back must drop the game-type entry and not add a second menu on top.
    EXPECT_EQ(backStack(), std::vector<std::string>{screens::kMenu});
}

TEST_F(MenuLaterVisit, EachVisitReportsTheViewAccueil) {
    launchSettled();
    // Counts over all requests sent since the start of the app, so the figure adds up: 1 after
    // launch, 2 after the return.
    auto countHits = [this] {
        int n = 0;
        for (const auto& r : device.fakeHttp()->sent())
            if (r.url.find("view=accueil") != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(countHits(), 1);
    goTo(screens::kLeaderboard);
    // The leaderboard is a BlankScreen here and sets no bar action, so the test sets the one that
    // the tap below relies on.
    app->bottomBar->setAction("goBack");
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    ASSERT_EQ(scene(), screens::kMenu);
    EXPECT_EQ(countHits(), 2);
}

}  // namespace
}  // namespace quiz::testing
