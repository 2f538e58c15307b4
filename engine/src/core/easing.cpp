// The standard Penner easing curves: pure functions of normalised time t in [0, 1].
// Each returns exactly 0 at t = 0 and exactly 1 at t = 1; t outside [0, 1] is clamped.
#include "engine/easing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine::easing {

namespace {
// Turns normalised time into eased progress with closed formulas that keep no state, so calls may
// come in any order. In a family the "in" curve starts slowly, the "out" curve is its mirror image
// 1 - in(1 - t), and "inOut" fits both shapes into the two halves, meeting at 0.5. Back and
// elastic curves leave [0, 1] between their ends, so callers must cope with values below 0 or
// above 1.
constexpr double kPi = std::numbers::pi;
constexpr double kBack = 1.70158;  // 10% overshoot
// Each half of the in-out curve is scaled to half height, which would halve the overshoot too; the
// larger constant, about 2.595, brings it back to roughly 10%.
constexpr double kBackInOut = kBack * 1.525;
double clamp01(double t) {
    return std::clamp(t, 0.0, 1.0);
}
}  // namespace

double linear(double t) {
    return clamp01(t);
}

double inQuad(double t) {
    t = clamp01(t);
    return t * t;
}
double outQuad(double t) {
    t = clamp01(t);
    return t * (2 - t);
}
double inOutQuad(double t) {
    t = clamp01(t);
    // The halves meet at 0.5, and t = 0.25 gives 0.125 while t = 0.75 gives 0.875.
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

double inCubic(double t) {
    t = clamp01(t);
    return t * t * t;
}
double outCubic(double t) {
    t = clamp01(t) - 1;
    return t * t * t + 1;
}
double inOutCubic(double t) {
    t = clamp01(t);
    return t < 0.5 ? 4 * t * t * t : 1 - 4 * (1 - t) * (1 - t) * (1 - t);
}

double inQuart(double t) {
    t = clamp01(t);
    return t * t * t * t;
}
double outQuart(double t) {
    t = clamp01(t) - 1;
    return 1 - t * t * t * t;
}
double inOutQuart(double t) {
    t = clamp01(t);
    double u = 1 - t;
    return t < 0.5 ? 8 * t * t * t * t : 1 - 8 * u * u * u * u;
}

double inSine(double t) {
    t = clamp01(t);
    // The cosine of the rounded pi / 2 is not exactly 0, so the end value is returned directly.
    if (t >= 1) return 1;
    return 1 - std::cos(t * kPi / 2);
}
double outSine(double t) {
    t = clamp01(t);
    if (t >= 1) return 1;
    return std::sin(t * kPi / 2);
}
double inOutSine(double t) {
    t = clamp01(t);
    if (t >= 1) return 1;
    return -(std::cos(kPi * t) - 1) / 2;
}

double inExpo(double t) {
    t = clamp01(t);
    // The formula gives 2^-10, about 0.001, at t = 0 and never reaches 0 by itself.
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return std::pow(2, 10 * (t - 1));
}
double outExpo(double t) {
    t = clamp01(t);
    if (t >= 1) return 1;
    if (t <= 0) return 0;
    return 1 - std::pow(2, -10 * t);
}
double inOutExpo(double t) {
    t = clamp01(t);
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return t < 0.5 ? std::pow(2, 20 * t - 10) / 2 : (2 - std::pow(2, -20 * t + 10)) / 2;
}

double inCirc(double t) {
    t = clamp01(t);
    return 1 - std::sqrt(1 - t * t);
}
double outCirc(double t) {
    t = clamp01(t) - 1;
    return std::sqrt(1 - t * t);
}
double inOutCirc(double t) {
    t = clamp01(t);
    if (t < 0.5) return (1 - std::sqrt(1 - 4 * t * t)) / 2;
    double u = 2 * t - 2;
    return (std::sqrt(1 - u * u) + 1) / 2;
}

double inBack(double t) {
    t = clamp01(t);
    if (t >= 1) return 1;
    // Negative until t = kBack / (kBack + 1), about 0.63; t = 0.5 gives about -0.088.
    return t * t * ((kBack + 1) * t - kBack);
}
double outBack(double t) {
    t = clamp01(t);
    if (t >= 1) return 1;
    if (t <= 0) return 0;  // the formula leaves a rounding error at 0
    double u = t - 1;
    return u * u * ((kBack + 1) * u + kBack) + 1;
}
double inOutBack(double t) {
    t = clamp01(t);
    if (t >= 1) return 1;
    if (t < 0.5) {
        double u = 2 * t;
        return u * u * ((kBackInOut + 1) * u - kBackInOut) / 2;
    }
    double u = 2 * t - 2;
    return (u * u * ((kBackInOut + 1) * u + kBackInOut) + 2) / 2;
}

double inElastic(double t) {
    t = clamp01(t);
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    constexpr double c = 2 * kPi / 3;
    return -std::pow(2, 10 * t - 10) * std::sin((t * 10 - 10.75) * c);
}
double outElastic(double t) {
    t = clamp01(t);
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    constexpr double c = 2 * kPi / 3;
    // A sine of period 0.3 in t that dies away around 1: t = 0.5 gives 2^-5 * 0.5 + 1 = 1.015625.
    return std::pow(2, -10 * t) * std::sin((t * 10 - 0.75) * c) + 1;
}
double inOutElastic(double t) {
    t = clamp01(t);
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    constexpr double c = 2 * kPi / 4.5;
    if (t < 0.5) return -(std::pow(2, 20 * t - 10) * std::sin((20 * t - 11.125) * c)) / 2;
    return std::pow(2, -20 * t + 10) * std::sin((20 * t - 11.125) * c) / 2 + 1;
}

double outBounce(double t) {
    t = clamp01(t);
    // n is d squared, so the first parabola reaches 1 at t = 1 / d. The later arcs are centred by
    // the shifts of t and bottom out at 0.75, 0.9375 and 0.984375; t = 0.5 falls in the second and
    // gives 0.765625.
    constexpr double n = 7.5625, d = 2.75;
    if (t < 1 / d) return n * t * t;
    if (t < 2 / d) {
        t -= 1.5 / d;
        return n * t * t + 0.75;
    }
    if (t < 2.5 / d) {
        t -= 2.25 / d;
        return n * t * t + 0.9375;
    }
    if (t >= 1) return 1;
    t -= 2.625 / d;
    return n * t * t + 0.984375;
}
double inBounce(double t) {
    return 1 - outBounce(1 - clamp01(t));
}
double inOutBounce(double t) {
    t = clamp01(t);
    // Each half runs a whole bounce at double speed and half height: t = 0.25 gives (1 - 0.765625)
    // / 2 = 0.1171875.
    return t < 0.5 ? (1 - outBounce(1 - 2 * t)) / 2 : (1 + outBounce(2 * t - 1)) / 2;
}

}  // namespace engine::easing
