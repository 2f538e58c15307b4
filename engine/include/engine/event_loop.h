// One device's event thread: timers, per-frame listeners, posted work and random numbers.
// Everything of a device runs here, one handler at a time; nothing in it is thread-safe.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/clock.h"
#include "engine/log.h"

namespace engine {

/// Identifies a timer; 0 is never a valid timer.
using TimerId = std::uint64_t;
/// Identifies a per-frame listener or any other registered listener; 0 is never valid.
using ListenerId = std::uint64_t;

/// The event loop: fires timers in due order and runs frames at 60 per second.
class EventLoop {
  public:
    static constexpr double kFrameMs = 1000.0 / 60.0;

    EventLoop(const Clock& clock, Log& log);

    /// Starts a timer that fires `fn` after `delayMs`; with `iterations` > 1 it fires that many
    /// times, one delay apart; 0 or negative repeats forever. Returns its id.
    TimerId performWithDelay(double delayMs, std::function<void()> fn, int iterations = 1);
    /// Cancels a timer. Returns false (and changes nothing) when it already fired for the last
    /// time, was cancelled or never existed.
    bool cancel(TimerId id);
    /// True while the timer still has firings left.
    bool isPending(TimerId id) const;

    /// Adds a listener called once per frame with the frame's wall-clock time in ms.
    ListenerId addFrameListener(std::function<void(double wallMs)> fn);
    /// Removes a frame listener; harmless when it is already gone (even from inside a frame).
    void removeFrameListener(ListenerId id);

    /// Runs `fn` on the event thread at the next turn of the loop (before the next frame).
    void post(std::function<void()> fn);

    /// Wall-clock time in ms since the Unix epoch, with sub-millisecond fraction.
    double nowMs() const { return clock_.wallMs(); }
    /// Time since the device was launched, in ms.
    double sinceLaunchMs() const { return clock_.sinceLaunchMs(); }
    /// Whole seconds since the Unix epoch.
    std::int64_t unixSeconds() const { return static_cast<std::int64_t>(nowMs() / 1000.0); }

    /// The device's random generator, seeded from the time at launch.
    std::mt19937& random() { return rng_; }
    /// Reseeds the random generator.
    void seed(std::uint32_t s) { rng_.seed(s); }
    /// A uniformly drawn whole number in [lo, hi].
    int randomInt(int lo, int hi);

    // ---- driving the loop (devices call these, apps never do) ----

    /// Runs posted work, then every timer due and every frame due up to `sinceLaunchMs`, in
    /// time order; on a virtual clock the caller moves the clock to each event's time through
    /// `setTimeHook`. Returns the number of handlers run.
    int runUntil(double sinceLaunchMs);
    /// Time since launch of the next due event (timer or frame), for virtual-time devices.
    double nextEventMs() const;
    /// Time since launch of the next timer or posted work (infinity when there is none): a
    /// device whose screen stands still may sleep until then.
    double nextTimerMs() const;
    /// True while some per-frame listener runs (it may change the screen at any frame).
    bool hasFrameListeners() const { return !frameListeners_.empty(); }
    /// Called before each event with its due time, so a virtual clock can jump to it.
    void setTimeHook(std::function<void(double sinceLaunchMs)> hook) {
        timeHook_ = std::move(hook);
    }
    /// Adds work the device itself runs at the start of every frame, before the listeners
    /// (network polling, tweens, scene transitions). Lower `order` runs first.
    ListenerId addFrameHook(int order, std::function<void(double wallMs)> fn);
    void removeFrameHook(ListenerId id);
    /// Number of frames run so far.
    std::uint64_t frameCount() const { return frames_; }
    /// On a real clock: when the loop fell more than a frame behind, skip the missed frames
    /// instead of running them in a burst (off by default: a virtual clock runs every frame).
    void setDropLateFrames(bool drop) { dropLateFrames_ = drop; }

    /// Frames run at launch + n x kFrameMs (n = 1, 2, ...). A timer and a frame due at the
    /// same time: the timer runs first; timers due at the same time run in creation order.
    /// A handler that throws is logged and the loop goes on.

  private:
    struct Timer {
        double dueMs;
        double delayMs;
        int remaining;  // <= 0 means forever
        std::shared_ptr<std::function<void()>> fn;
    };
    struct Listener {
        ListenerId id;
        int order;
        std::shared_ptr<std::function<void(double)>> fn;
    };
    void runFrame();
    void runPosted();
    bool runGuarded(const std::function<void()>& fn, const char* what);
    double frameTimeMs(std::uint64_t n) const { return static_cast<double>(n) * 1000.0 / 60.0; }

    const Clock& clock_;
    Log& log_;
    std::mt19937 rng_;
    std::uint64_t nextId_ = 1;
    std::map<TimerId, Timer> timers_;
    std::vector<Listener> frameListeners_;
    std::vector<Listener> frameHooks_;  // sorted by order, then by id
    std::vector<std::function<void()>> posted_;
    std::function<void(double)> timeHook_;
    std::uint64_t nextFrame_ = 1;  // index of the next frame to run
    std::uint64_t frames_ = 0;
    bool dropLateFrames_ = false;
};

}  // namespace engine
