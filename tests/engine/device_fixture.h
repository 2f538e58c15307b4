// A headless device on the virtual clock with its log captured, for the engine's tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/headless.h"

namespace engine::testing {

class DeviceTest : public ::testing::Test {
  protected:
    explicit DeviceTest(const std::string& profile = "iphone4")
        : device(DeviceProfile::named(profile)) {
        device.log().setSink(
            [this](LogLevel, std::string_view line) { logged.emplace_back(line); });
    }
    /// True when some logged line contains `part`.
    bool loggedSomething(const std::string& part) const {
        for (const auto& l : logged)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    Stage& stage() { return device.stage(); }
    Display& display() { return device.display(); }

    // Declared first so it outlives the device, whose teardown may still log.
    std::vector<std::string> logged;
    HeadlessDevice device;
};

}  // namespace engine::testing
