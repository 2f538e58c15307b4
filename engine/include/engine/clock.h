// Where a device's time comes from: the wall clock or a virtual clock driven by tests.
// Every time in the engine is milliseconds as double, with sub-millisecond fractions.
#pragma once
#include <chrono>

namespace engine {

/// A source of time for one device.
class Clock {
  public:
    virtual ~Clock() = default;
    /// Wall-clock time in ms since the Unix epoch, with a fraction.
    virtual double wallMs() const = 0;
    /// Time in ms since the device was launched, with a fraction.
    virtual double sinceLaunchMs() const = 0;
};

/// The real clock of the machine.
class RealClock : public Clock {
  public:
    RealClock();
    double wallMs() const override;
    double sinceLaunchMs() const override;

  private:
    std::chrono::steady_clock::time_point launch_;
    double launchWallMs_ = 0;
};

/// A clock that only moves when told to: exact and fast for tests.
class VirtualClock : public Clock {
  public:
    /// Starts at launch time 0 with the given wall-clock time (ms since the epoch).
    explicit VirtualClock(double startWallMs = 1766400000000.0) : startWallMs_(startWallMs) {}
    double wallMs() const override { return startWallMs_ + nowMs_; }
    double sinceLaunchMs() const override { return nowMs_; }
    /// Sets the time since launch; time never goes backwards.
    void setSinceLaunchMs(double t) {
        if (t > nowMs_) nowMs_ = t;
    }

  private:
    double startWallMs_;
    double nowMs_ = 0;
};

}  // namespace engine
