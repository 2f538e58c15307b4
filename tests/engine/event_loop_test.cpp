// The event loop on a virtual clock: timer order, repeats, cancellation (from inside callbacks
// too), frames at exactly 60 per second, and timers and frames interleaved in time order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/event_loop.h"

namespace engine {
namespace {

// Drives an event loop by hand on a virtual clock, so time moves only through advanceTo() and
// results can be compared exactly. The loop reports the time of what it is about to run through
// the time hook, which sets the clock, so a callback reads its own due time. Tests record what ran
// in seen or in local lists and compare the whole sequence. Log lines are kept too, because an
// exception in a handler shows up only there.
class EventLoopTest : public ::testing::Test {
  protected:
    EventLoopTest() : loop(clock, log) {
        log.setSink([this](LogLevel, std::string_view line) { logged.emplace_back(line); });
        loop.setTimeHook([this](double t) { clock.setSinceLaunchMs(t); });
    }
    // The clock is set after the run and not before, so callbacks see their own due times while
    // the checks that follow see t.
    void advanceTo(double t) {
        loop.runUntil(t);
        clock.setSinceLaunchMs(t);
    }
    // Members are built in the order they are declared, and the loop receives the clock and the
    // log in its constructor, so both have to stand above it.
    VirtualClock clock;
    Log log;
    EventLoop loop;
    std::vector<std::string> logged;
    std::vector<std::string> seen;
};

TEST_F(EventLoopTest, TimersFireInDueOrderWithTheClockAtTheirTime) {
    std::vector<double> at;
    loop.performWithDelay(300, [&] { seen.push_back("c"), at.push_back(clock.sinceLaunchMs()); });
    loop.performWithDelay(100, [&] { seen.push_back("a"), at.push_back(clock.sinceLaunchMs()); });
    // Due at the same time as "a", so the order of creation decides between them; "c" was created
    // first but is due last.
    loop.performWithDelay(100, [&] { seen.push_back("b"), at.push_back(clock.sinceLaunchMs()); });
    advanceTo(299);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    advanceTo(1000);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(at, (std::vector<double>{100, 100, 300}));
}

TEST_F(EventLoopTest, RepeatingTimerFiresItsCountOneDelayApart) {
    std::vector<double> at;
    // The last argument is the number of firings; timers made without it fire once.
    TimerId id = loop.performWithDelay(
        1000, [&] { at.push_back(clock.sinceLaunchMs()); }, 3);
    advanceTo(10000);
    EXPECT_EQ(at, (std::vector<double>{1000, 2000, 3000}));
    EXPECT_FALSE(loop.isPending(id));
    EXPECT_FALSE(loop.cancel(id)) << "cancelling a timer that has fired for the last time";
}

TEST_F(EventLoopTest, ForeverTimerRunsUntilCancelled) {
    int n = 0;
    // A count of 0 means no end. By 105 it has fired at 10, 20 and so on up to 100, which makes 10
    // times; the next firing would be at 110.
    TimerId id = loop.performWithDelay(
        10, [&] { ++n; }, 0);
    advanceTo(105);
    EXPECT_EQ(n, 10);
    EXPECT_TRUE(loop.cancel(id));
    advanceTo(500);
    EXPECT_EQ(n, 10);
}

TEST_F(EventLoopTest, CancellingIsHarmlessForFiredUnknownOrCancelledTimers) {
    int n = 0;
    TimerId fired = loop.performWithDelay(10, [&] { ++n; });
    TimerId later = loop.performWithDelay(50, [&] { ++n; });
    advanceTo(20);
    EXPECT_FALSE(loop.cancel(fired));
    EXPECT_TRUE(loop.cancel(later));
    EXPECT_FALSE(loop.cancel(later));
    EXPECT_FALSE(loop.cancel(0));
    EXPECT_FALSE(loop.cancel(987654));
    advanceTo(100);
    EXPECT_EQ(n, 1);
}

TEST_F(EventLoopTest, TimerCanCancelItselfAndOthersFromItsCallback) {
    TimerId self = 0, other = 0;
    int selfRuns = 0, otherRuns = 0;
    bool cancelledLast = true;
    // The lambda captures self by reference because the id is known only once performWithDelay has
    // returned.
    self = loop.performWithDelay(
        100,
        [&] {
            ++selfRuns;
            if (selfRuns == 2) {
                // The timer still has three firings left, so it counts as pending while it runs.
                // The loop has to keep the running function alive after this, since the next check
                // still uses its captures.
                EXPECT_TRUE(loop.cancel(self));
            }
            // On the first run, at 100, the other timer is still waiting for 150 and is cancelled.
            // On the second run it is already gone and cancel gives false, which selfRuns > 1
            // allows for.
            EXPECT_TRUE(loop.cancel(other) || selfRuns > 1);
        },
        5);
    other = loop.performWithDelay(150, [&] { ++otherRuns; });
    TimerId last = 0;
    last = loop.performWithDelay(700, [&] { cancelledLast = loop.cancel(last); });
    advanceTo(1000);
    EXPECT_EQ(selfRuns, 2);
    EXPECT_EQ(otherRuns, 0);
    EXPECT_FALSE(cancelledLast) << "a timer on its last firing is no longer pending";
}

TEST_F(EventLoopTest, CancellingEveryTimerOfARegistryFromACallbackStopsThemAll) {
    std::vector<TimerId> registry;
    int fired = 0;
    registry.push_back(loop.performWithDelay(100, [&] {
        ++fired;
        for (TimerId id : registry) loop.cancel(id);  // the app's cancel-all, fired ones included
        registry.clear();
    }));
    // The first of these is due at 100, the same moment as the cancelling timer, so a timer that
    // is already due must be stopped as well.
    for (int i = 0; i < 3; ++i)
        registry.push_back(loop.performWithDelay(100 + i, [&] { ++fired; }));
    advanceTo(500);
    EXPECT_EQ(fired, 1);
}

TEST_F(EventLoopTest, TimersCreatedInsideTimersCountFromTheFiringTime) {
    std::vector<double> at;
    // The inner delays count from 100, when the outer timer fires, and not from the 1000 the loop
    // is heading for. A delay of 0 still fires within the same run.
    loop.performWithDelay(100, [&] {
        loop.performWithDelay(0, [&] { at.push_back(clock.sinceLaunchMs()); });
        loop.performWithDelay(50, [&] { at.push_back(clock.sinceLaunchMs()); });
    });
    advanceTo(1000);
    EXPECT_EQ(at, (std::vector<double>{100, 150}));
}

TEST_F(EventLoopTest, FramesRunAtExactlySixtyPerSecond) {
    std::vector<double> sinceLaunch;
    loop.addFrameListener([&](double) { sinceLaunch.push_back(clock.sinceLaunchMs()); });
    advanceTo(1000);
    // Frame 60 is due at 1000 itself, so the limit given to the loop is inclusive. Frames must not
    // be stepped by a rounded interval: at 17 ms each, 3600 of them would take 61200 ms instead of
    // 60000.
    ASSERT_EQ(sinceLaunch.size(), 60u);
    EXPECT_DOUBLE_EQ(sinceLaunch.front(), 1000.0 / 60);
    EXPECT_DOUBLE_EQ(sinceLaunch.back(), 1000.0);
    advanceTo(60000);
    EXPECT_EQ(loop.frameCount(), 3600u);
}

TEST_F(EventLoopTest, FrameListenerGetsTheWallClockTime) {
    double wall = 0;
    loop.addFrameListener([&](double w) { wall = w; });
    advanceTo(20);
    // The clock now stands at 20 but the frame ran at about 16.67, so the listener got a wall time
    // about 3.33 ms earlier than the present one.
    EXPECT_DOUBLE_EQ(wall, clock.wallMs() - 20 + 1000.0 / 60);
}

TEST_F(EventLoopTest, TimersAndFramesInterleaveInTimeOrder) {
    loop.addFrameListener(
        [&](double) { seen.push_back("frame@" + std::to_string(loop.frameCount())); });
    loop.performWithDelay(20, [&] { seen.push_back("t20"); });
    loop.performWithDelay(1000.0 / 60, [&] { seen.push_back("t16.7"); });  // same time as frame 1
    loop.performWithDelay(40, [&] { seen.push_back("t40"); });
    advanceTo(50);
    // The count already includes the running frame, so the first one reports 1. At equal times the
    // timer goes before the frame. Frames 2 and 3 fall at about 33.3 and at 50, the last one right
    // on the limit.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"t16.7", "frame@1", "t20", "frame@2", "t40", "frame@3"}));
}

TEST_F(EventLoopTest, FrameListenerCanRemoveItselfAndOthersDuringAFrame) {
    int a = 0, b = 0, c = 0;
    ListenerId idA = 0, idB = 0;
    idA = loop.addFrameListener([&](double) {
        ++a;
        loop.removeFrameListener(idA);
        loop.removeFrameListener(idB);
        loop.removeFrameListener(idB);  // twice: harmless
    });
    idB = loop.addFrameListener([&](double) { ++b; });
    loop.addFrameListener([&](double) { ++c; });
    advanceTo(100);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0) << "removed during the frame before its turn";
    // Frames fall at about 16.7, 33.3, 50, 66.7, 83.3 and 100. The removals during the first one
    // must not make the loop skip this listener.
    EXPECT_EQ(c, 6);
}

TEST_F(EventLoopTest, FrameHooksRunByOrderBeforeListeners) {
    loop.addFrameListener([&](double) { seen.push_back("listener"); });
    loop.addFrameHook(10, [&](double) { seen.push_back("hook10"); });
    // Added last but run first: the lower number wins, whatever the order of registration.
    loop.addFrameHook(-5, [&](double) { seen.push_back("hook-5"); });
    advanceTo(1000.0 / 60);
    EXPECT_EQ(seen, (std::vector<std::string>{"hook-5", "hook10", "listener"}));
}

TEST_F(EventLoopTest, PostedWorkRunsBeforeTheNextFrame) {
    loop.addFrameListener([&](double) { seen.push_back("frame"); });
    loop.post([&] {
        seen.push_back("posted");
        // Work posted by posted work joins the same round and does not wait until after the frame.
        loop.post([&] { seen.push_back("posted again"); });
    });
    advanceTo(1000.0 / 60);
    EXPECT_EQ(seen, (std::vector<std::string>{"posted", "posted again", "frame"}));
}

TEST_F(EventLoopTest, NextEventIsTheEarlierOfTimerAndFrame) {
    EXPECT_DOUBLE_EQ(loop.nextEventMs(), 1000.0 / 60);
    loop.performWithDelay(5, [] {});
    EXPECT_DOUBLE_EQ(loop.nextEventMs(), 5);
}

TEST_F(EventLoopTest, HandlerThatThrowsIsLoggedAndTheLoopGoesOn) {
    int after = 0;
    // The exception must not pass through runUntil, or the timer due at 20 would never run.
    loop.performWithDelay(10, [] { throw std::runtime_error("boom"); });
    loop.performWithDelay(20, [&] { ++after; });
    advanceTo(30);
    EXPECT_EQ(after, 1);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("boom"), std::string::npos);
}

TEST_F(EventLoopTest, RandomNumbersStayInRangeAndFollowTheSeed) {
    loop.seed(42);
    std::vector<int> first;
    for (int i = 0; i < 50; ++i) {
        int v = loop.randomInt(1, 6);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 6);
        first.push_back(v);
    }
    loop.seed(42);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(loop.randomInt(1, 6), first[i]);
    // Both bounds belong to the range, so a range of a single value is valid.
    EXPECT_EQ(loop.randomInt(3, 3), 3);
}

TEST(RealClock, MovesForwardWithSubMillisecondFractions) {
    RealClock c;
    double a = c.sinceLaunchMs();
    double w = c.wallMs();
    EXPECT_GE(a, 0);
    // The wall time is in milliseconds since the epoch; a value in seconds would be a thousand
    // times smaller and fail.
    EXPECT_GT(w, 1.6e12);
    double b = a;
    // Spins until the reading changes. The bound on the count keeps a clock that stands still from
    // hanging the test.
    for (int i = 0; i < 1000000 && b == a; ++i) b = c.sinceLaunchMs();
    EXPECT_GT(b, a);
    // A clock that counted whole milliseconds would jump by at least 1 here.
    EXPECT_LT(b - a, 1.0) << "successive readings differ by less than a millisecond";
}

}  // namespace
}  // namespace engine
