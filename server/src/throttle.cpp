// Sliding-window lock-out counters.
#include "server/throttle.hpp"

namespace qz::server {

// Counts events per key and locks a key for lockMs once maxEvents fall within one window. With
// shared counters set, events go there, and the local table takes over for a call in which they
// throw.
Throttle::Throttle(int maxEvents, std::int64_t windowMs, std::int64_t lockMs, std::size_t maxKeys)
    : maxEvents_(maxEvents), windowMs_(windowMs), lockMs_(lockMs), maxKeys_(maxKeys) {}

// Takes no lock while the other methods read these fields, so call it before threads use the
// throttle.
void Throttle::share(std::shared_ptr<SharedCounters> counters, std::string name) {
    shared_ = std::move(counters);
    sharedName_ = std::move(name);
}

bool Throttle::blocked(const std::string& key, std::int64_t nowMs) {
    if (shared_) {
        try {
            // The local table is asked too: it may hold a lock recorded while the shared counters
            // were failing.
            return shared_->blocked(sharedName_ + ":" + key, nowMs) || blockedHere(key, nowMs);
        } catch (const std::exception&) {
        }
    }
    return blockedHere(key, nowMs);
}

void Throttle::record(const std::string& key, std::int64_t nowMs) {
    if (shared_) {
        try {
            shared_->record(sharedName_ + ":" + key, nowMs, maxEvents_, windowMs_, lockMs_);
            return;
        } catch (const std::exception&) {
        }
    }
    recordHere(key, nowMs);
}

bool Throttle::blockedHere(const std::string& key, std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    return found != entries_.end() && found->second.lockedUntilMs > nowMs;
}

void Throttle::recordHere(const std::string& key, std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    // Pruning must come before the entry is looked up, as it may erase that very key.
    if (entries_.size() >= maxKeys_) prune(nowMs);
    Entry& entry = entries_[key];
    if (nowMs - entry.windowStartMs >= windowMs_) {
        entry.count = 0;
        entry.windowStartMs = nowMs;
    }
    // With maxEvents 5, the fifth event locks the key and resets the count, so the next lock takes
    // five more.
    if (++entry.count >= maxEvents_) {
        entry.lockedUntilMs = nowMs + lockMs_;
        entry.count = 0;
        entry.windowStartMs = nowMs;
    }
}

void Throttle::clear(const std::string& key) {
    if (shared_) {
        try {
            shared_->clear(sharedName_ + ":" + key);
        } catch (const std::exception&) {
        }
    }
    // Cleared here even when the shared clear succeeded, because blocked() consults both.
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

// The caller holds mutex_. The first pass drops keys neither locked nor inside their window.
void Throttle::prune(std::int64_t nowMs) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const bool stale =
            it->second.lockedUntilMs <= nowMs && nowMs - it->second.windowStartMs >= windowMs_;
        it = stale ? entries_.erase(it) : std::next(it);
    }
    // Under a flood of distinct keys keep the table bounded: forget the unlocked ones.
    if (entries_.size() >= maxKeys_) {
        // Counts in progress are lost here, but running locks stay, even if the table remains
        // full.
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.lockedUntilMs <= nowMs ? entries_.erase(it) : std::next(it);
    }
}

}  // namespace qz::server
