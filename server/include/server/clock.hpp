// Wall-clock source for the service: the real one, and a manual one that tests move by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qz::server {

/// Milliseconds since the Unix epoch.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
};

class SystemClock final : public Clock {
  public:
    std::int64_t nowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

/// A clock that only moves when told: throttling windows and link expiry are tested on it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::int64_t startMs = 1'700'000'000'000) : nowMs_(startMs) {}
    std::int64_t nowMs() const override { return nowMs_.load(); }
    void advanceMs(std::int64_t deltaMs) { nowMs_ += deltaMs; }

  private:
    std::atomic<std::int64_t> nowMs_;
};

}  // namespace qz::server
