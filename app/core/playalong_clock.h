// The play-along's clock: the broadcast position, carried forward by the device's own clock
// between two recognitions. Kept apart from the engine so its arithmetic needs no device.
#pragma once

namespace quiz::core {

/// The broadcast position (ms of the programme) as last set or brought up to date, and the
/// device time (ms) it was true at.
struct PlayAlongClock {
    double positionMs = 0;
    double updatedAtMs = 0;

    /// Carries the position forward by the device time elapsed since the last update.
    void advanceTo(double nowMs) {
        positionMs += nowMs - updatedAtMs;
        updatedAtMs = nowMs;
    }
    /// A position heard now (as a recognition gives it).
    void set(double position, double nowMs) {
        positionMs = position;
        updatedAtMs = nowMs;
    }
    /// The position the clock would read at `nowMs`, leaving it as it is.
    double at(double nowMs) const { return positionMs + (nowMs - updatedAtMs); }
};

}  // namespace quiz::core
