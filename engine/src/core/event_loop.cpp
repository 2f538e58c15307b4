// The event loop of one device: timers in due order, frames at 60 per second, posted work.
// It never sleeps and never reads the clock to decide what is due beyond `runUntil`'s bound.
#include "engine/event_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace engine {

namespace {
std::uint32_t seedFromTime(double wallMs) {
    std::uint64_t bits = 0;
    static_assert(sizeof(bits) == sizeof(wallMs));
    std::memcpy(&bits, &wallMs, sizeof(bits));
    return static_cast<std::uint32_t>(bits ^ (bits >> 32));
}
}  // namespace

EventLoop::EventLoop(const Clock& clock, Log& log)
    : clock_(clock), log_(log), rng_(seedFromTime(clock.wallMs())) {}

TimerId EventLoop::performWithDelay(double delayMs, std::function<void()> fn, int iterations) {
    if (!(delayMs >= 0)) delayMs = 0;  // negative or NaN
    // A timer that repeats with no delay would never let time move on.
    if (iterations != 1 && delayMs < 1) delayMs = 1;
    TimerId id = nextId_++;
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    timers_.emplace(id, Timer{clock_.sinceLaunchMs() + delayMs, delayMs, iterations, shared});
    return id;
}

bool EventLoop::cancel(TimerId id) {
    return timers_.erase(id) > 0;
}

bool EventLoop::isPending(TimerId id) const {
    return timers_.count(id) > 0;
}

ListenerId EventLoop::addFrameListener(std::function<void(double wallMs)> fn) {
    ListenerId id = nextId_++;
    frameListeners_.push_back(
        {id, 0, std::make_shared<std::function<void(double)>>(std::move(fn))});
    return id;
}

void EventLoop::removeFrameListener(ListenerId id) {
    std::erase_if(frameListeners_, [id](const Listener& l) { return l.id == id; });
}

ListenerId EventLoop::addFrameHook(int order, std::function<void(double wallMs)> fn) {
    ListenerId id = nextId_++;
    Listener l{id, order, std::make_shared<std::function<void(double)>>(std::move(fn))};
    auto at = std::upper_bound(frameHooks_.begin(), frameHooks_.end(), order,
                               [](int o, const Listener& h) { return o < h.order; });
    frameHooks_.insert(at, std::move(l));
    return id;
}

void EventLoop::removeFrameHook(ListenerId id) {
    std::erase_if(frameHooks_, [id](const Listener& l) { return l.id == id; });
}

void EventLoop::post(std::function<void()> fn) {
    posted_.push_back(std::move(fn));
}

int EventLoop::randomInt(int lo, int hi) {
    if (lo > hi) std::swap(lo, hi);
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

bool EventLoop::runGuarded(const std::function<void()>& fn, const char* what) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        log_.error(std::string("uncaught error in ") + what + ": " + e.what());
    } catch (...) {
        log_.error(std::string("uncaught error in ") + what);
    }
    return false;
}

void EventLoop::runPosted() {
    while (!posted_.empty()) {
        auto batch = std::move(posted_);
        posted_.clear();
        for (auto& fn : batch) runGuarded(fn, "posted work");
    }
}

double EventLoop::nextEventMs() const {
    if (!posted_.empty()) return clock_.sinceLaunchMs();
    double next = frameTimeMs(nextFrame_);
    for (const auto& [id, t] : timers_) next = std::min(next, t.dueMs);
    return next;
}

double EventLoop::nextTimerMs() const {
    if (!posted_.empty()) return clock_.sinceLaunchMs();
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [id, t] : timers_) next = std::min(next, t.dueMs);
    return next;
}

int EventLoop::runUntil(double untilMs) {
    int ran = 0;
    for (;;) {
        runPosted();
        // The earliest timer; ties go to the one created first (lowest id, map order).
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (due == timers_.end() || it->second.dueMs < due->second.dueMs) due = it;
        double frameAt = frameTimeMs(nextFrame_);
        bool timerFirst = due != timers_.end() && due->second.dueMs <= frameAt;
        double at = timerFirst ? due->second.dueMs : frameAt;
        if (at > untilMs) break;
        if (timeHook_) timeHook_(at);
        ++ran;
        if (timerFirst) {
            auto fn = due->second.fn;  // keeps the function alive if the timer cancels itself
            Timer& t = due->second;
            if (t.remaining == 1) {
                timers_.erase(due);  // fired for the last time: cancelling it now is a no-op
            } else {
                if (t.remaining > 1) --t.remaining;
                t.dueMs += t.delayMs;
            }
            runGuarded(*fn, "timer");
        } else {
            ++nextFrame_;
            if (dropLateFrames_) {
                double now = clock_.sinceLaunchMs();
                while (frameTimeMs(nextFrame_) < now - kFrameMs) ++nextFrame_;
            }
            runFrame();
        }
    }
    runPosted();
    return ran;
}

void EventLoop::runFrame() {
    ++frames_;
    double wall = clock_.wallMs();
    // Copies, so that a handler may add or remove listeners (its own included) safely; a
    // listener removed during this frame is not called any more.
    auto stillThere = [](const std::vector<Listener>& list, ListenerId id) {
        return std::any_of(list.begin(), list.end(),
                           [id](const Listener& l) { return l.id == id; });
    };
    auto hooks = frameHooks_;
    for (auto& h : hooks)
        if (stillThere(frameHooks_, h.id)) runGuarded([&] { (*h.fn)(wall); }, "frame hook");
    auto listeners = frameListeners_;
    for (auto& l : listeners)
        if (stillThere(frameListeners_, l.id)) runGuarded([&] { (*l.fn)(wall); }, "frame listener");
}

}  // namespace engine
