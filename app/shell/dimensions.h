// The screen metrics every screen lays out with, and the placement functions that read an
// object's edges or centre it, for anchors 0, 0.5 and 1.
#pragma once
#include <optional>

#include "engine/device.h"

namespace quiz {

struct Dimensions {
    /// True only for a screen of exactly 1125 x 2436 pixels (portrait).
    bool oniPhoneX = false;
    double screenWidth = 320, screenHeight = 480;  // visible area, rounded (halves up)
    double centerX = 160, centerY = 240;           // not rounded
    double actionbarHeight = 30;                   // 60 on the tall phone
    double realActionbarHeight = 30;               // usable strip of a bar, always 30

    /// Computes the metrics of a device's screen.
    static Dimensions compute(const engine::DisplayMetrics& metrics);

    /// Edges of an object from its position, anchor and on-screen (scaled) size; no value
    /// for an anchor other than 0, 0.5 or 1.
    std::optional<double> top(const engine::DisplayObject& o) const;
    std::optional<double> bottom(const engine::DisplayObject& o) const;
    std::optional<double> left(const engine::DisplayObject& o) const;
    std::optional<double> right(const engine::DisplayObject& o) const;
    /// Centres the object on centerX / centerY / both; does nothing for other anchors.
    void centerH(engine::DisplayObject& o) const;
    void centerV(engine::DisplayObject& o) const;
    void center(engine::DisplayObject& o) const;
};

}  // namespace quiz
