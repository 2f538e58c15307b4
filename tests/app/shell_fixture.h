// The app on a headless phone for the shell's tests: a device of a chosen profile, platform
// and environment, an optional stored user record, the app started on it, and a bare test
// screen whose life-cycle moments a test can hook.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/screen.h"
#include "test_phone.h"

namespace quiz::shelltest {

/// A change of screen (300 ms) with room to spare.
constexpr double kTransitionDoneMs = testing::kSlideMs;
/// The main menu's launch animation (up to 1500 + 2300 ms) with room to spare.
constexpr double kLaunchDoneMs = testing::kLaunchMs;

/// What phone the app is launched on.
struct Phone {
    std::string profile = "iphone4";
    std::optional<std::string> platform;  // the profile's when absent
    std::string environment = "device";
};

inline engine::DeviceProfile profileOf(const Phone& phone) {
    auto p = engine::DeviceProfile::named(phone.profile);
    if (phone.platform) p.platform = *phone.platform;
    p.environment = phone.environment;
    return p;
}

inline engine::DeviceProfile sizedProfile(int w, int h) {
    engine::DeviceProfile p;
    p.name = std::to_string(w) + "x" + std::to_string(h);
    p.pixelWidth = w;
    p.pixelHeight = h;
    return p;
}

/// A bare screen: counts its builds and lets the test run code in its moments.
class TestScreen : public Screen {
  public:
    using Screen::Screen;
    std::function<void(TestScreen&, const engine::Json&)> onCreate, onShowWill;
    void create(const engine::Json& params) override {
        if (onCreate) onCreate(*this, params);
    }
    void show(engine::Phase phase, const engine::Json& params) override {
        if (phase == engine::Phase::Will && onShowWill) onShowWill(*this, params);
    }
};

/// One device with the app on it.
class ShellPhone : public testing::TestPhone {
  public:
    explicit ShellPhone(const Phone& phone = {}) : ShellPhone(profileOf(phone)) {}
    explicit ShellPhone(engine::DeviceProfile profile) : TestPhone({std::move(profile)}) {}

    /// Writes the stored user record read at start-up.
    void storeUser(const engine::Json& record) { device.store().set("user", record); }

    /// Runs start-up (the main menu opens with its launch animation).
    void start() { startApp(); }
    void startSettled() {
        start();
        device.advance(kLaunchDoneMs);
    }

    /// Registers a bare test screen under a name; `setup` hooks it at each build.
    void registerTestScreen(const std::string& name, std::function<void(TestScreen&)> setup = {}) {
        device.scenes().registerScene(name, [this, setup] {
            auto s = std::make_unique<TestScreen>(*app);
            if (setup) setup(*s);
            return s;
        });
    }

    /// goTo, then lets the change end.
    void goTo(const std::string& name) {
        app->utils->goTo(name);
        device.advance(kTransitionDoneMs);
    }
    const std::vector<std::string>& backStack() { return app->utils->backStack(); }

    /// Requests sent to exactly this address.
    int sentTo(const std::string& url) {
        int n = 0;
        for (const auto& r : http().sent()) n += r.url == url;
        return n;
    }
};

}  // namespace quiz::shelltest
