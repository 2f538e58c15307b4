// Easing curves: every curve starts at 0 and ends at 1 exactly; back and elastic overshoot,
// bounce stays within [0, 1]; the in-out curves pass through the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/easing.h"

namespace engine {
namespace {

// Samples the easing functions, which map progress t to the share of the way covered, and checks
// them by their properties and by a few known values. allCurves() is the table that the general
// tests walk. Two of those tests pick curves by the text of the name, so a name has to match its
// function. minOf and maxOf scan a curve to find how far it leaves the range 0 to 1.
struct Curve {
    const char* name;
    Easing f;
};

// The table is built on the first call and the same one is returned after that. A curve added here
// joins the general tests at once, but the monotonic test keeps a list of its own.
const std::vector<Curve>& allCurves() {
    using namespace easing;
    static const std::vector<Curve> curves = {
        {"linear", linear},
        {"inQuad", inQuad},
        {"outQuad", outQuad},
        {"inOutQuad", inOutQuad},
        {"inCubic", inCubic},
        {"outCubic", outCubic},
        {"inOutCubic", inOutCubic},
        {"inQuart", inQuart},
        {"outQuart", outQuart},
        {"inOutQuart", inOutQuart},
        {"inSine", inSine},
        {"outSine", outSine},
        {"inOutSine", inOutSine},
        {"inExpo", inExpo},
        {"outExpo", outExpo},
        {"inOutExpo", inOutExpo},
        {"inCirc", inCirc},
        {"outCirc", outCirc},
        {"inOutCirc", inOutCirc},
        {"inBack", inBack},
        {"outBack", outBack},
        {"inOutBack", inOutBack},
        {"inElastic", inElastic},
        {"outElastic", outElastic},
        {"inOutElastic", inOutElastic},
        {"inBounce", inBounce},
        {"outBounce", outBounce},
        {"inOutBounce", inOutBounce},
    };
    return curves;
}

TEST(Easing, EveryCurveStartsAtZeroAndEndsAtOneExactly) {
    for (const Curve& c : allCurves()) {
        // No tolerance here, since an animation has to land exactly on its target. A bare formula
        // can miss: 2^(10t - 10) for inExpo gives about 0.001 at t = 0, so such ends need handling
        // of their own.
        EXPECT_EQ(c.f(0), 0.0) << c.name;
        EXPECT_EQ(c.f(1), 1.0) << c.name;
        EXPECT_EQ(c.f(-0.5), 0.0) << c.name << " clamps t below 0";
        EXPECT_EQ(c.f(1.5), 1.0) << c.name << " clamps t above 1";
    }
}

TEST(Easing, InOutCurvesPassThroughTheMiddle) {
    for (const Curve& c : allCurves()) {
        std::string n = c.name;
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a starts-with test.
        if (n.rfind("inOut", 0) != 0) continue;
        EXPECT_NEAR(c.f(0.5), 0.5, 1e-9) << n;
    }
}

TEST(Easing, CurvesThatDoNotOvershootStayWithinZeroAndOne) {
    for (const Curve& c : allCurves()) {
        std::string n = c.name;
        // These two families leave the range by design; the bounce curves are not skipped.
        if (n.find("Back") != std::string::npos || n.find("Elastic") != std::string::npos) continue;
        for (int i = 0; i <= 1000; ++i) {
            double v = c.f(i / 1000.0);
            ASSERT_GE(v, -1e-12) << n << " at " << i;
            ASSERT_LE(v, 1 + 1e-12) << n << " at " << i;
        }
    }
}

// Takes the lowest of 1001 samples that lie 0.001 apart. The true extreme may fall between two
// samples, so limits tested against it need a little slack.
double minOf(Easing f) {
    double m = 1e9;
    for (int i = 0; i <= 1000; ++i) m = std::min(m, f(i / 1000.0));
    return m;
}
double maxOf(Easing f) {
    double m = -1e9;
    for (int i = 0; i <= 1000; ++i) m = std::max(m, f(i / 1000.0));
    return m;
}

TEST(Easing, BackAndElasticOvershoot) {
    using namespace easing;
    EXPECT_LT(minOf(inBack), -0.09) << "inBack pulls back about 10% first";
    EXPECT_GT(maxOf(outBack), 1.09) << "outBack goes about 10% past the end";
    // The in-out curves leave the range at both ends, so each is checked below 0 and above 1.
    EXPECT_LT(minOf(inOutBack), -0.05);
    EXPECT_GT(maxOf(inOutBack), 1.05);
    EXPECT_LT(minOf(inElastic), -0.2);
    EXPECT_GT(maxOf(outElastic), 1.2);
    EXPECT_LT(minOf(inOutElastic), -0.05);
    EXPECT_GT(maxOf(inOutElastic), 1.05);
}

TEST(Easing, KnownValuesOfThePennerCurves) {
    using namespace easing;
    // Pins the formulas themselves, which the property tests could not tell from similar curves.
    // For inBack, 0.25 * (2.70158 * 0.5 - 1.70158) = -0.0876975. For outBounce, 0.5 lies in the
    // second arc: 7.5625 * (0.5 - 1.5 / 2.75)^2 + 0.75 = 0.765625.
    struct Row {
        const char* name;
        Easing f;
        double t, expected;
    } rows[] = {
        {"inQuad", inQuad, 0.5, 0.25},
        {"outQuad", outQuad, 0.5, 0.75},
        {"inCubic", inCubic, 0.5, 0.125},
        {"outCubic", outCubic, 0.5, 0.875},
        {"inQuart", inQuart, 0.5, 0.0625},
        {"outQuart", outQuart, 0.5, 0.9375},
        {"inSine", inSine, 0.5, 1 - std::sqrt(0.5)},
        {"outSine", outSine, 0.5, std::sqrt(0.5)},
        {"inExpo", inExpo, 0.5, 1.0 / 32},
        {"outExpo", outExpo, 0.5, 1 - 1.0 / 32},
        {"inCirc", inCirc, 0.5, 1 - std::sqrt(0.75)},
        {"outBounce", outBounce, 0.5, 0.765625},
        {"inBack", inBack, 0.5, -0.0876975},
        {"linear", linear, 0.3, 0.3},
    };
    for (const Row& r : rows) EXPECT_NEAR(r.f(r.t), r.expected, 1e-6) << r.name;
}

TEST(Easing, MonotonicCurvesNeverGoBack) {
    using namespace easing;
    // Back, elastic and bounce curves are absent because they turn round on the way.
    for (Easing f : {linear, inQuad, outQuad, inOutQuad, inCubic, outCubic, inOutCubic, inQuart,
                     outQuart, inOutQuart, inSine, outSine, inOutSine, inExpo, outExpo, inOutExpo,
                     inCirc, outCirc, inOutCirc}) {
        double prev = f(0);
        for (int i = 1; i <= 1000; ++i) {
            double v = f(i / 1000.0);
            // Flat stretches are allowed, and the small margin absorbs rounding between
            // neighbouring samples.
            ASSERT_GE(v, prev - 1e-12);
            prev = v;
        }
    }
}

}  // namespace
}  // namespace engine
