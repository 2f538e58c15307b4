// Counts events per key in a sliding window and locks a key out once it has too many;
// used against password guessing (per account and per client address) and mail bombing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qz::server {

/// Counters kept outside the process, so that every node of a cluster counts the same
/// events (redis_throttle.cpp). Calls throw std::runtime_error when the counters are out of
/// reach; the throttle then counts on its own until they answer again.
class SharedCounters {
  public:
    virtual ~SharedCounters() = default;
    virtual bool blocked(const std::string& key, std::int64_t nowMs) = 0;
    virtual void record(const std::string& key, std::int64_t nowMs, int maxEvents,
                        std::int64_t windowMs, std::int64_t lockMs) = 0;
    virtual void clear(const std::string& key) = 0;
};

class Throttle {
  public:
    /// `maxEvents` within `windowMs` lock the key for `lockMs`.
    Throttle(int maxEvents, std::int64_t windowMs, std::int64_t lockMs,
             std::size_t maxKeys = 200'000);
    /// True while the key is locked out.
    bool blocked(const std::string& key, std::int64_t nowMs);
    /// Counts one event for the key.
    void record(const std::string& key, std::int64_t nowMs);
    /// Forgets the key (after a successful sign-in).
    void clear(const std::string& key);
    /// Keeps the counts in `counters` from now on, under keys starting with `name`.
    void share(std::shared_ptr<SharedCounters> counters, std::string name);

  private:
    struct Entry {
        int count = 0;
        std::int64_t windowStartMs = 0;
        std::int64_t lockedUntilMs = 0;
    };
    void prune(std::int64_t nowMs);
    bool blockedHere(const std::string& key, std::int64_t nowMs);
    void recordHere(const std::string& key, std::int64_t nowMs);

    std::shared_ptr<SharedCounters> shared_;
    std::string sharedName_;

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    int maxEvents_;
    std::int64_t windowMs_;
    std::int64_t lockMs_;
    std::size_t maxKeys_;
};

}  // namespace qz::server
