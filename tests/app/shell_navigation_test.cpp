// Navigation with the back stack, the clean-up of a screen being left, and the registry of
// cancellable timers.
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

// Starts each test on the settled main menu with two bare screens registered. builds counts how
// often each was constructed and params keeps the record its latest create received; both live in
// the fixture, so they can be read after the screen itself has been removed.
class Navigation : public ::testing::Test {
  protected:
    void SetUp() override {
        phone.startSettled();
        for (const char* name : {"test_a", "test_b"}) {
            // name is captured by value, as the loop variable is gone by the time a screen is
            // built.
            phone.registerTestScreen(name, [this, name](TestScreen& s) {
                ++builds[name];
                s.onCreate = [this, name](TestScreen&, const engine::Json& p) { params[name] = p; };
            });
        }
    }
    ShellPhone phone;
    std::map<std::string, int> builds;
    std::map<std::string, engine::Json> params;
};

TEST_F(Navigation, GoBackOnABackStackOfOneReturnsFalseAndStays) {
    ASSERT_EQ(phone.backStack(), std::vector<std::string>{screens::kMenu});
    EXPECT_FALSE(phone.app->utils->goBack());
    // Gives a change that was started by mistake the time to show.
    phone.device.advance(kTransitionDoneMs);
    EXPECT_EQ(phone.scene(), screens::kMenu);
    EXPECT_EQ(phone.backStack(), std::vector<std::string>{screens::kMenu});
}

TEST_F(Navigation, GoToAppendsAndGoBackReturnsToThePreviousEntry) {
    EXPECT_TRUE(phone.app->utils->goTo("test_a"));
    phone.device.advance(kTransitionDoneMs);
    phone.goTo("test_b");
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, "test_a", "test_b"}));
    EXPECT_TRUE(phone.app->utils->goBack());
    phone.device.advance(kTransitionDoneMs);
    EXPECT_EQ(phone.scene(), "test_a");
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, "test_a"}));
}

// By default clearing keeps the first entry, the menu, and goTo appends without looking for
// duplicates: [menu, a, b] becomes [menu], then [menu, menu].
TEST_F(Navigation, ClearBackStackThenGoToTheMenuHoldsTheMenuTwice) {
    phone.goTo("test_a");
    phone.goTo("test_b");
    phone.app->utils->clearBackStack();
    phone.app->utils->goTo(screens::kMenu, engine::Effect::SlideRight);
    phone.device.advance(kTransitionDoneMs);
    EXPECT_EQ(phone.scene(), screens::kMenu);
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
}

TEST_F(Navigation, ClearBackStackKeepsTheFirstEntries) {
    phone.goTo("test_a");
    phone.goTo("test_b");
    phone.app->utils->clearBackStack(2);
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, "test_a"}));
}

TEST_F(Navigation, GoToSlidesLeftAndGoBackSlidesRightIn300Ms) {
    // Calls goTo on utils, since the fixture's own goTo would run the change to its end. 150 ms is
    // half of the 300 ms slide, and 160 more go just past its end.
    phone.app->utils->goTo("test_a");
    phone.device.advance(150);
    auto* a = phone.device.scenes().getScene("test_a");
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->view().x, 0);  // coming in from the right
    EXPECT_LT(a->view().x, phone.app->dim.screenWidth);
    phone.device.advance(160);
    EXPECT_FALSE(phone.device.scenes().isTransitioning());

    phone.app->utils->goTo("test_b");
    phone.device.advance(kTransitionDoneMs);
    phone.app->utils->goBack();
    phone.device.advance(150);
    // Fetched again: test_a was removed when test_b took its place, so the earlier pointer no
    // longer refers to a screen.
    a = phone.device.scenes().getScene("test_a");
    ASSERT_NE(a, nullptr);
    EXPECT_LT(a->view().x, 0);  // coming back in from the left
    phone.device.advance(160);
    EXPECT_FALSE(phone.device.scenes().isTransitioning());
}

TEST_F(Navigation, NoEffectChangesScreenAtOnce) {
    phone.app->utils->goTo("test_a", engine::Effect::None);
    // Checked without advancing the clock, so the change must be complete when goTo returns.
    EXPECT_FALSE(phone.device.scenes().isTransitioning());
    EXPECT_EQ(phone.scene(), "test_a");
}

TEST_F(Navigation, AScreenAlwaysGetsAParameterRecord) {
    phone.goTo("test_a");
    EXPECT_TRUE(params["test_a"].is_object());
    EXPECT_TRUE(params["test_a"].empty());
    // An explicit null must reach the screen as an empty record too. If create had not run, params
    // would give a null here and the check would fail.
    phone.app->utils->goTo("test_b", {}, nullptr);
    phone.device.advance(kTransitionDoneMs);
    EXPECT_TRUE(params["test_b"].is_object());
    phone.app->utils->goBack({}, engine::Json{{"joker", true}});
    phone.device.advance(kTransitionDoneMs);
    // The record given to goBack replaces the empty one of the first visit, because the screen is
    // built again and its create runs a second time.
    EXPECT_EQ(params["test_a"], (engine::Json{{"joker", true}}));
}

TEST_F(Navigation, GoToGivesTheTopBarBackAndEndsAnySquashOfTheBars) {
    auto& root = *phone.app->rootLayer;
    auto& top = phone.app->topBar->group();
    auto& bottom = phone.app->bottomBar->group();
    // Index 0 is the back of the layer. goTo has to bring the bar to the last index, in front of
    // everything else, and set both bars to full height.
    root.insert(0, phone.app->topBar->groupPtr());
    top.yScale = bottom.yScale = 0.001;
    phone.goTo("test_a");
    EXPECT_EQ(top.parent(), &root);
    EXPECT_EQ(root.indexOf(top), static_cast<int>(root.numChildren()) - 1);
    EXPECT_DOUBLE_EQ(top.yScale, 1);
    EXPECT_DOUBLE_EQ(bottom.yScale, 1);

    phone.goTo("test_b");
    // The same disorder before goBack, which must leave both the scale and the position as they
    // are.
    top.yScale = bottom.yScale = 0.5;
    root.insert(0, phone.app->topBar->groupPtr());
    phone.app->utils->goBack();
    phone.device.advance(kTransitionDoneMs);
    EXPECT_DOUBLE_EQ(top.yScale, 0.5);  // going back leaves the bars alone
    EXPECT_DOUBLE_EQ(bottom.yScale, 0.5);
    EXPECT_EQ(root.indexOf(top), 0);
}

TEST_F(Navigation, ALeftScreenIsEmptiedRemovedAndBuiltAnewAtItsNextVisit) {
    phone.goTo("test_a");
    // A shared pointer keeps the view alive after its screen is removed, so that its children can
    // still be counted.
    auto view = phone.device.scenes().getScene("test_a")->viewPtr();
    // Gives the view a child; otherwise the count of 0 below could not show that it was emptied.
    phone.device.display().newRect(view.get(), 10, 10, 5, 5);
    phone.goTo("test_b");
    EXPECT_EQ(phone.device.scenes().getScene("test_a"), nullptr);
    EXPECT_EQ(view->numChildren(), 0u);
    EXPECT_FALSE(phone.app->utils->isSceneDestroyed());
    phone.app->utils->goBack();
    phone.device.advance(kTransitionDoneMs);
    EXPECT_EQ(builds["test_a"], 2);
}

// The old timers must be cancelled before the new screen's create runs. If it happened later, the
// timers set in create or in the Will phase would be lost with them and newTimers would not reach
// 2.
TEST_F(Navigation, LeavingAScreenCancelsEveryRegistryTimerButNotTheNextScreensOwn) {
    int oldTimers = 0, newTimers = 0;
    phone.registerTestScreen("test_timers", [&](TestScreen& s) {
        s.onCreate = [&](TestScreen&, const engine::Json&) {
            phone.app->utils->performWithDelay(100, [&] { ++newTimers; });
        };
        s.onShowWill = [&](TestScreen&, const engine::Json&) {
            phone.app->utils->performWithDelay(100, [&] { ++newTimers; });
        };
    });
    phone.goTo("test_a");
    phone.app->utils->performWithDelay(100, [&] { ++oldTimers; });
    phone.app->utils->performWithDelay(
        100, [&] { ++oldTimers; }, 3);
    phone.app->utils->performWithDelay(1, [&] { ++oldTimers; });
    phone.device.advance(5);  // a fired timer stays in the registry, harmlessly
    ASSERT_EQ(oldTimers, 1);
    phone.app->utils->goTo("test_timers");
    phone.device.advance(1000);
    // Only the 1 ms timer fired, before the change. Left alone, the others would have added one
    // call at 100 ms and three at 100, 200 and 300 ms.
    EXPECT_EQ(oldTimers, 1);
    EXPECT_EQ(newTimers, 2);
}

TEST_F(Navigation, ARepeatedTimerFiresItsCountOneDelayApart) {
    std::vector<double> at;
    phone.app->utils->performWithDelay(
        250, [&] { at.push_back(phone.device.loop().sinceLaunchMs()); }, 3);
    double start = phone.device.loop().sinceLaunchMs();
    // Long enough for eight firings at 250 ms, so stopping at three shows that the count is kept.
    phone.device.advance(2000);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_NEAR(at[0] - start, 250, 1e-6);
    EXPECT_NEAR(at[2] - start, 750, 1e-6);
}

TEST_F(Navigation, CancelAllTimersEmptiesTheRegistry) {
    int fired = 0;
    phone.app->utils->performWithDelay(100, [&] { ++fired; });
    phone.app->utils->cancelAllTimers();
    phone.app->utils->cancelAllTimers();  // twice is harmless
    phone.app->utils->performWithDelay(100, [&] { ++fired; });
    phone.device.advance(200);
    // Only the timer set after the cancelling fires, so the registry can be used again once
    // emptied.
    EXPECT_EQ(fired, 1);
}

TEST_F(Navigation, LeavingAScreenCancelsEveryAnimation) {
    phone.goTo("test_a");
    // Placed in the root layer and not in the screen's view, so it outlives test_a and only a
    // cancelled animation can stop it.
    auto rect = phone.device.display().newRect(phone.app->rootLayer.get(), 0, 0, 10, 10);
    engine::TweenOptions o;
    o.durationMs = 1000;
    bool done = false;
    o.onComplete = [&] { done = true; };
    phone.device.tweens().to(rect, {{"x", 100}}, o);
    phone.device.advance(100);
    phone.goTo("test_b");
    phone.device.advance(2000);
    // A cancelled animation does not run its onComplete, and the rectangle stays where it had got
    // to, short of 100.
    EXPECT_FALSE(done);
    EXPECT_LT(rect->x, 100);
}

}  // namespace
}  // namespace quiz::shelltest
