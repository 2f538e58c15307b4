// Screen metrics and the placement functions.
#include "shell/dimensions.h"

#include <cmath>

namespace quiz {

namespace {

// Halves go towards positive infinity: 320.5 gives 321 and -0.5 gives 0, where std::round would
// give -1.
double roundHalfUp(double v) {
    return std::floor(v + 0.5);
}

// The on-screen (scaled) extent of an object.
double scaledWidth(const engine::DisplayObject& o) {
    return o.bounds().width();
}
double scaledHeight(const engine::DisplayObject& o) {
    return o.bounds().height();
}

// Offset from the position to the low edge for a supported anchor.
std::optional<double> lowEdge(double pos, double anchor, double extent) {
    // The exact comparisons are dependable because 0, 0.5 and 1 have exact binary forms; an anchor
    // that is merely close to one of them gets no value.
    if (anchor == 0) return pos;
    if (anchor == 0.5) return pos - extent / 2;
    if (anchor == 1) return pos - extent;
    return std::nullopt;
}

// The inverse of lowEdge: the position that puts the middle of the extent on the centre. With
// centre 160, extent 100 and anchor 0 it gives 110, so the object spans 110 to 210.
std::optional<double> centredPosition(double centre, double anchor, double extent) {
    if (anchor == 0) return centre - extent / 2;
    if (anchor == 0.5) return centre;
    if (anchor == 1) return centre + extent / 2;
    return std::nullopt;
}

}  // namespace

Dimensions Dimensions::compute(const engine::DisplayMetrics& metrics) {
    Dimensions d;
    d.oniPhoneX = metrics.pixelWidth == 1125 && metrics.pixelHeight == 2436;
    d.screenWidth = roundHalfUp(metrics.visibleWidth);
    d.screenHeight = roundHalfUp(metrics.visibleHeight);
    // Halved after rounding, so the centre matches the rounded size: a width of 375 gives 187.5.
    d.centerX = d.screenWidth / 2;
    d.centerY = d.screenHeight / 2;
    d.actionbarHeight = d.oniPhoneX ? 60 : 30;
    d.realActionbarHeight = 30;
    return d;
}

std::optional<double> Dimensions::top(const engine::DisplayObject& o) const {
    return lowEdge(o.y, o.anchorY, scaledHeight(o));
}

// Built on top(), so the choice of supported anchors stays in lowEdge alone. With y 100, anchorY
// 0.5 and height 40, the top is 80 and the bottom 120.
std::optional<double> Dimensions::bottom(const engine::DisplayObject& o) const {
    auto t = top(o);
    if (!t) return std::nullopt;
    return *t + scaledHeight(o);
}

std::optional<double> Dimensions::left(const engine::DisplayObject& o) const {
    return lowEdge(o.x, o.anchorX, scaledWidth(o));
}

std::optional<double> Dimensions::right(const engine::DisplayObject& o) const {
    auto l = left(o);
    if (!l) return std::nullopt;
    return *l + scaledWidth(o);
}

void Dimensions::centerH(engine::DisplayObject& o) const {
    if (auto x = centredPosition(centerX, o.anchorX, scaledWidth(o))) o.x = *x;
}

void Dimensions::centerV(engine::DisplayObject& o) const {
    if (auto y = centredPosition(centerY, o.anchorY, scaledHeight(o))) o.y = *y;
}

void Dimensions::center(engine::DisplayObject& o) const {
    centerH(o);
    centerV(o);
}

}  // namespace quiz
