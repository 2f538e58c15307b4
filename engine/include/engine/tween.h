// Property animations ("tweens"): a tween moves numeric properties of one display object
// from their values at its start to target values, over a duration, with an easing curve,
// after a delay, for a number of iterations, then calls its completion. Advanced once per
// frame from the device clock, so it follows time and not the frame count.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/easing.h"

namespace engine {

class DisplayObject;
class Device;

/// Identifies a tween; 0 is never valid.
using TweenId = std::uint64_t;

/// How a tween runs.
struct TweenOptions {
    double durationMs = 500;
    double delayMs = 0;
    /// Number of runs; each run starts again from the start values. 0 or less = forever.
    int iterations = 1;
    Easing easing = easing::linear;
    /// Called once after the last iteration (not when cancelled, not when the object is gone).
    std::function<void()> onComplete;
};

/// A property name and the value it animates to (or from, for Tweens::from).
using TweenProps = std::vector<std::pair<std::string, double>>;

/// The tween manager of one device.
class Tweens {
  public:
    explicit Tweens(Device& device) : device_(device) {}
    /// Animates the properties of `target` to the given values. A property the object does
    /// not have is logged and skipped. The tween holds the object weakly: if the object is
    /// destroyed, or removed from its group, the tween ends silently (a log line) at the next
    /// frame. A target with no parent at that frame counts as removed.
    TweenId to(const std::shared_ptr<DisplayObject>& target, TweenProps props,
               TweenOptions options);
    /// Sets the properties to the given values at once and animates them back to the values
    /// they had before.
    TweenId from(const std::shared_ptr<DisplayObject>& target, TweenProps props,
                 TweenOptions options);
    /// Cancels one tween (its completion is not called); harmless when it has ended.
    void cancel(TweenId id);
    /// Cancels every running tween of the device.
    void cancelAll();
    /// Cancels every tween of one object.
    void cancelFor(const DisplayObject& target);
    /// Number of tweens still running (delayed ones included).
    std::size_t runningCount() const;

    /// Advances every tween to the given device time (since launch); the device calls this once
    /// per frame. Completions run after the values of the frame have been written.
    void update(double sinceLaunchMs);

  private:
    struct Track {
        std::string name;
        double from = 0, to = 0;
        bool started = false;
    };
    struct Running {
        TweenId id;
        std::weak_ptr<DisplayObject> target;
        std::vector<Track> tracks;
        TweenOptions options;
        double startMs;  // time the current iteration began (after the delay)
        int iterationsDone = 0;
    };
    Device& device_;
    TweenId nextId_ = 1;
    std::vector<Running> running_;
};

}  // namespace engine
