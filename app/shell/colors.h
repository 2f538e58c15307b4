// The app's five colours.
#pragma once
#include "engine/geometry.h"

namespace quiz {

struct Colors {
    static engine::Color black() { return {0, 0, 0, 1}; }
    static engine::Color white() { return {1, 1, 1, 1}; }
    /// The app's orange: action bars, separator bars, highlighted rows and texts.
    static engine::Color main() { return {0.93f, 0.39f, 0.03f, 1}; }
    static engine::Color blue() { return {0.16f, 0.5f, 0.73f, 1}; }
    static engine::Color red() { return {0.91f, 0.3f, 0.24f, 1}; }
};

}  // namespace quiz
