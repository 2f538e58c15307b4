// Property animations of one device: each tween moves numeric properties of one object from
// their start values to targets with an easing of normalised time, once per frame, and calls
// its completion after the frame's values are written. Timing follows the device clock.
#include "engine/tween.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/device.h"
#include "engine/display.h"

namespace engine {

namespace {
// Both ways of starting a tween drop unknown properties, then queue an entry that update moves
// forward on each call. A tween made by to reads its start values once its delay is over; one made
// by from writes them at once and moves back to the values it found. Entries hold their object
// weakly, so a tween does not keep it alive. Within update, values are written first, finished
// entries are erased next, and completions run last.
std::vector<std::pair<std::string, double>> knownProps(Device& device, const DisplayObject& target,
                                                       TweenProps props) {
    std::vector<std::pair<std::string, double>> out;
    for (auto& [name, value] : props) {
        if (!target.getNumber(name)) {
            device.log().warning("tween: a " + std::string(typeName(target.type())) +
                                 " has no number property \"" + name + "\"; skipped");
            continue;
        }
        out.emplace_back(std::move(name), value);
    }
    return out;
}
}  // namespace

TweenId Tweens::to(const std::shared_ptr<DisplayObject>& target, TweenProps props,
                   TweenOptions options) {
    if (!target) {
        device_.log().warning("tween on no object: ignored");
        return 0;
    }
    Running r;
    r.id = nextId_++;
    r.target = target;
    // If no property is left, the tween still runs without tracks and calls its completion at the
    // end of its duration.
    for (auto& [name, value] : knownProps(device_, *target, std::move(props)))
        r.tracks.push_back(Track{name, 0, value, false});  // start values read when it starts
    r.startMs = device_.clock().sinceLaunchMs() + std::max(0.0, options.delayMs);
    r.options = std::move(options);
    running_.push_back(std::move(r));
    return running_.back().id;
}

TweenId Tweens::from(const std::shared_ptr<DisplayObject>& target, TweenProps props,
                     TweenOptions options) {
    if (!target) {
        device_.log().warning("tween on no object: ignored");
        return 0;
    }
    Running r;
    r.id = nextId_++;
    r.target = target;
    for (auto& [name, value] : knownProps(device_, *target, std::move(props))) {
        double original = *target->getNumber(name);
        // The start value is written now, not at the first update, so the object already shows it
        // during the delay. The original has to be read first because it becomes the target.
        target->setNumber(name, value);
        // Marking the track as started keeps update from reading the start value again.
        r.tracks.push_back(Track{name, value, original, true});
    }
    r.startMs = device_.clock().sinceLaunchMs() + std::max(0.0, options.delayMs);
    r.options = std::move(options);
    running_.push_back(std::move(r));
    return running_.back().id;
}

void Tweens::cancel(TweenId id) {
    // The properties stay where the last frame left them and onComplete is not called. A
    // completion that update has already collected still runs.
    std::erase_if(running_, [id](const Running& r) { return r.id == id; });
}

void Tweens::cancelAll() {
    running_.clear();
}

void Tweens::cancelFor(const DisplayObject& target) {
    std::erase_if(running_, [&](const Running& r) {
        auto t = r.target.lock();
        // Entries whose object no longer exists are dropped in the same pass.
        return !t || t.get() == &target;
    });
}

std::size_t Tweens::runningCount() const {
    return running_.size();
}

void Tweens::update(double nowMs) {
    std::vector<std::function<void()>> completions;
    auto step = [&](Running& r) -> bool {  // true when the tween is over
        auto target = r.target.lock();
        if (!target) {
            device_.log().info("tween " + std::to_string(r.id) + " ended: its object is gone");
            return true;
        }
        // The stage is exempt because it is shown without having a parent. This test comes before
        // the delay test, so a detached object ends its tween even while it is waiting, and
        // without a completion.
        if (!target->parent() && &device_.stage() != target.get()) {
            device_.log().info("tween " + std::to_string(r.id) +
                               " ended: its object was removed from the display");
            return true;
        }
        if (nowMs < r.startMs) return false;  // still in its delay
        for (Track& t : r.tracks) {
            if (!t.started) {
                // Reading after the delay picks up changes made to the object while the tween was
                // waiting.
                t.from = target->getNumber(t.name).value_or(0);
                t.started = true;
            }
        }
        double duration = r.options.durationMs;
        int iterations = r.options.iterations;
        double elapsed = nowMs - r.startMs;
        double t;
        // A zero or negative duration goes straight to the end and avoids the division below.
        if (duration <= 0) {
            t = 1;
        } else {
            // Whole iterations are counted, so a slow frame can pass several. With duration 100, 3
            // iterations and start 1000, an update at 1250 gives whole = 2, moves the start to
            // 1200 and leaves t = 0.5. At 1300 one more is whole, 2 + 1 reaches 3, and the tween
            // ends. An iteration count of zero or less repeats forever.
            auto whole = static_cast<long long>(std::floor(elapsed / duration));
            if (iterations > 0 && r.iterationsDone + whole >= iterations) {
                t = 1;
            } else {
                r.iterationsDone += static_cast<int>(whole);
                r.startMs += static_cast<double>(whole) * duration;
                t = (nowMs - r.startMs) / duration;
            }
        }
        if (t >= 1) {
            for (const Track& tr : r.tracks) target->setNumber(tr.name, tr.to);  // exact end
            if (iterations > 0) {
                if (r.options.onComplete) completions.push_back(std::move(r.options.onComplete));
                return true;
            }
            return false;  // a zero-length tween repeating forever stays at its end
        }
        // Without an easing the motion is linear: from 10 to 30 at t = 0.25 gives 15. The factor
        // is not clamped, so an easing may go past the target on the way.
        double k = r.options.easing ? r.options.easing(t) : t;
        for (const Track& tr : r.tracks)
            target->setNumber(tr.name, tr.from + (tr.to - tr.from) * k);
        return false;
    };
    // Ids are gathered here because erasing inside the loop would shift the entries being walked.
    std::vector<TweenId> over;
    for (Running& r : running_)
        if (step(r)) over.push_back(r.id);
    if (!over.empty())
        std::erase_if(running_, [&](const Running& r) {
            return std::find(over.begin(), over.end(), r.id) != over.end();
        });
    // Completions may start or cancel tweens: they run once the list is settled.
    for (auto& fn : completions) fn();
}

}  // namespace engine
