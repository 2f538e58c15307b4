// The machine's real clock.
#include "engine/clock.h"

namespace engine {

// Reads the wall clock once at launch and adds steady time to it afterwards, so wallMs() doesn't
// jump when the system time is changed during a run.
RealClock::RealClock() : launch_(std::chrono::steady_clock::now()) {
    using namespace std::chrono;
    launchWallMs_ = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double RealClock::sinceLaunchMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launch_)
        .count();
}

double RealClock::wallMs() const {
    return launchWallMs_ + sinceLaunchMs();
}

}  // namespace engine
