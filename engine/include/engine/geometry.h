// Small value types shared by the whole engine: colours, points and bounding boxes.
// Coordinates are content units (the 320 x 480 logical area), y grows downwards.
#pragma once
#include <algorithm>

namespace engine {

/// A colour; each component is a fraction of full intensity (0..1), a is opacity.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    /// Builds a colour from 0..255 components.
    static Color rgb255(int r8, int g8, int b8, float alpha = 1) {
        return {r8 / 255.0f, g8 / 255.0f, b8 / 255.0f, alpha};
    }
    bool operator==(const Color&) const = default;
};

/// A point in content units.
struct Point {
    double x = 0, y = 0;
};

/// An axis-aligned box in content units; edges are inclusive.
struct Bounds {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    double width() const { return xMax - xMin; }
    double height() const { return yMax - yMin; }
    /// True when (x, y) lies on or inside the edges.
    bool contains(double x, double y) const {
        return x >= xMin && x <= xMax && y >= yMin && y <= yMax;
    }
    /// True when the two boxes overlap or touch.
    bool intersects(const Bounds& o) const {
        return xMin <= o.xMax && o.xMin <= xMax && yMin <= o.yMax && o.yMin <= yMax;
    }
    /// The smallest box holding both.
    Bounds united(const Bounds& o) const {
        return {std::min(xMin, o.xMin), std::min(yMin, o.yMin), std::max(xMax, o.xMax),
                std::max(yMax, o.yMax)};
    }
};

}  // namespace engine
