// Tweens on the virtual clock: values along the easing, delay, iterations, from, completion
// order, cancellation, and tweens whose object was removed or destroyed.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine {
namespace {

using TweenTest = testing::DeviceTest;

// Runs tweens on the device's virtual clock and compares property values at chosen moments with
// the ones worked out by hand. A test starts a tween with to() or from(), advances the clock by
// some milliseconds, and reads the object and the count of completions. Because advance() alone
// moves time, the values at a given moment are repeatable. Tweens that are cancelled, or whose
// object has gone, must end without calling their completion.
TEST_F(TweenTest, MovesPropertiesAlongTheEasingAndEndsExactly) {
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    bool done = false;
    device.tweens().to(
        r, {{"x", 100}, {"alpha", 0}},
        {.durationMs = 1000, .easing = easing::inQuad, .onComplete = [&] { done = true; }});
    device.advance(500);
    // Half the time squared is 0.25: x has gone a quarter of the way to 100, and alpha a quarter
    // of the way from 1 to 0.
    EXPECT_NEAR(r->x, 25, 1e-6);
    EXPECT_NEAR(r->alpha, 0.75, 1e-6);
    EXPECT_FALSE(done);
    device.advance(500);
    // Compared exactly, not nearly: the last step must leave the target value itself, free of
    // rounding.
    EXPECT_EQ(r->x, 100);
    EXPECT_EQ(r->alpha, 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(device.tweens().runningCount(), 0u);
}

TEST_F(TweenTest, DelayedTweenReadsItsStartValuesWhenItStarts) {
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    device.tweens().to(r, {{"x", 100}}, {.durationMs = 100, .delayMs = 200});
    device.advance(100);
    r->x = 50;  // moved by someone else during the delay
    device.advance(100);
    EXPECT_EQ(r->x, 50);
    device.advance(50);
    // The start value was read after the 200 ms delay, as 50. Half of the 100 ms run then gives 50
    // + 50 * 0.5 = 75; a start read at the call would give 50.
    EXPECT_NEAR(r->x, 75, 1e-6);
    device.advance(100);
    EXPECT_EQ(r->x, 100);
}

TEST_F(TweenTest, IterationsRestartFromTheStartValues) {
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    int completions = 0;
    device.tweens().to(r, {{"rotation", 360}},
                       {.durationMs = 400, .iterations = 3, .onComplete = [&] { ++completions; }});
    device.advance(500);
    // 500 ms is one full run of 400 and 100 of the next: 360 * 100 / 400 = 90.
    EXPECT_NEAR(r->rotation, 90, 1e-6) << "a quarter into the second run";
    // Stops at 1199 ms, just short of the 3 * 400 = 1200 that all runs take, so the completion
    // must not have come yet.
    device.advance(699);
    EXPECT_EQ(completions, 0);
    device.advance(20);
    EXPECT_EQ(r->rotation, 360);
    EXPECT_EQ(completions, 1);
    auto s = display().newRect(&stage(), 0, 0, 10, 10);
    // Zero iterations means no end: after 10000 ms, a hundred runs, the tween is still counted
    // until it is cancelled.
    TweenId forever = device.tweens().to(s, {{"alpha", 0}}, {.durationMs = 100, .iterations = 0});
    device.advance(10000);
    EXPECT_EQ(device.tweens().runningCount(), 1u);
    device.tweens().cancel(forever);
    EXPECT_EQ(device.tweens().runningCount(), 0u);
}

TEST_F(TweenTest, FromSetsTheValuesAtOnceAndAnimatesBack) {
    auto r = display().newRect(&stage(), 160, 240, 10, 10);
    device.tweens().from(r, {{"y", -100}, {"xScale", 3}}, {.durationMs = 200});
    EXPECT_EQ(r->y, -100);
    EXPECT_EQ(r->xScale, 3);
    device.advance(100);
    // Halfway from -100 back to the 240 that y had before the call: -100 + 340 / 2 = 70.
    EXPECT_NEAR(r->y, 70, 1.0);
    device.advance(120);
    EXPECT_EQ(r->y, 240);
    EXPECT_EQ(r->xScale, 1);
}

TEST_F(TweenTest, OvershootingEasingGoesPastTheTarget) {
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    device.tweens().to(r, {{"x", 100}}, {.durationMs = 1000, .easing = easing::outBack});
    double most = 0;
    for (int i = 0; i < 60; ++i) {
        device.advance(1000.0 / 60);
        // Keeps the peak, because the value comes back to 100 by the end and the overshoot can
        // only be seen on the way.
        most = std::max(most, r->x);
    }
    EXPECT_GT(most, 105);
    // Sixty steps of 1000 / 60 may add up to slightly less than 1000 ms; this carries the tween
    // surely past its end.
    device.advance(20);
    EXPECT_EQ(r->x, 100);
}

TEST_F(TweenTest, CancelledTweensStopWithoutCompletion) {
    auto a = display().newRect(&stage(), 0, 0, 10, 10);
    auto b = display().newRect(&stage(), 0, 0, 10, 10);
    int completions = 0;
    auto count = [&] { ++completions; };
    TweenId one = device.tweens().to(a, {{"x", 100}}, {.durationMs = 100, .onComplete = count});
    device.tweens().to(b, {{"x", 100}}, {.durationMs = 100, .onComplete = count});
    // A second tween on b, so that cancelFor() has to find more than one for the same object.
    device.tweens().to(b, {{"y", 100}}, {.durationMs = 100, .onComplete = count});
    device.advance(50);
    device.tweens().cancel(one);
    device.tweens().cancel(one);  // twice: harmless
    device.tweens().cancelFor(*b);
    device.advance(100);
    EXPECT_EQ(completions, 0);
    EXPECT_NEAR(a->x, 50, 1e-6) << "stays where it was";
    device.tweens().to(a, {{"x", 0}}, {.durationMs = 100, .onComplete = count});
    // Cancelled before the clock moves, so this tween ends without a completion even though it
    // never had a frame.
    device.tweens().cancelAll();
    device.advance(200);
    EXPECT_EQ(completions, 0);
}

TEST_F(TweenTest, TweenOnARemovedOrDestroyedObjectEndsSilentlyWithALogLine) {
    auto removed = display().newRect(&stage(), 0, 0, 10, 10);
    auto destroyed = display().newRect(&stage(), 0, 0, 10, 10);
    int completions = 0;
    device.tweens().to(removed, {{"x", 100}},
                       {.durationMs = 100, .onComplete = [&] { ++completions; }});
    device.tweens().to(destroyed, {{"x", 100}},
                       {.durationMs = 100, .onComplete = [&] { ++completions; }});
    device.advance(20);
    removed->removeSelf();
    destroyed->removeSelf();
    // The test drops its reference here but keeps the one to removed, so one tween finds its
    // object off the stage and the other finds it destroyed.
    destroyed.reset();
    device.advance(200);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(device.tweens().runningCount(), 0u);
    EXPECT_TRUE(loggedSomething("gone"));
    EXPECT_TRUE(loggedSomething("removed"));
}

TEST_F(TweenTest, UnknownPropertyIsSkippedWithALogLine) {
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    // The unknown name must not spoil the rest of the list: width still reaches 50.
    device.tweens().to(r, {{"colour", 1}, {"width", 50}}, {.durationMs = 100});
    device.advance(200);
    EXPECT_EQ(r->width(), 50);
    EXPECT_TRUE(loggedSomething("colour"));
}

TEST_F(TweenTest, CompletionRunsAfterTheFramesValuesAndMayStartTheNextTween) {
    auto a = display().newRect(&stage(), 0, 0, 10, 10);
    auto b = display().newRect(&stage(), 0, 0, 10, 10);
    double bSeenByA = -1;
    device.tweens().to(a, {{"x", 10}}, {.durationMs = 100, .onComplete = [&] {
                                            // a's tween was started first, so if completions ran
                                            // straight after each tween's own values, b->x would
                                            // still be short of 10 here.
                                            bSeenByA = b->x;
                                            // Started from inside a completion, so the running
                                            // list must stand being added to at that point.
                                            device.tweens().to(a, {{"x", 20}}, {.durationMs = 100});
                                        }});
    device.tweens().to(b, {{"x", 10}}, {.durationMs = 100});
    device.advance(110);
    EXPECT_EQ(bSeenByA, 10) << "b's value of the same frame was written first";
    device.advance(200);
    EXPECT_EQ(a->x, 20);
}

}  // namespace
}  // namespace engine
