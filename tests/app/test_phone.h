// The base of every test phone of the app's tests: one headless device (with a fake back-end
// when the test gives its answers), the app on it, and what a player does and sees through the
// engine's finder (texts, ids, taps). The fixtures of each area derive from it and add their
// own moves (a solo game's rounds, a duel's lobby, a form's fields).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/finder.h"
#include "engine/headless.h"
#include "engine/http.h"
#include "flow_fixture_files.h"
#include "shell/app.h"
#include "shell/app_modules.h"
#include "shell/screen_names.h"

namespace quiz::testing {

/// The back-end address the app is built with (its default setting): fixtures answer there.
inline constexpr const char* kBackendBase = "http://127.0.0.1:8480/";
/// The main menu's launch animation (up to 1500 + 2300 ms), with room to spare.
constexpr double kLaunchMs = 4500;
/// A change of screen (300 ms), with room to spare.
constexpr double kSlideMs = 400;
/// One frame of the device (60 per second).
constexpr double kFrameMs = 1000.0 / 60;

/// How a test phone is made.
struct PhoneSetup {
    engine::DeviceProfile profile = engine::DeviceProfile::named("iphone4");
    /// The fake back-end's answers ("METHOD path": [...]) at kBackendBase; absent: the
    /// device's own fake, which answers nothing.
    std::optional<engine::Json> fixture;
    std::string fixtureDir = fixtures::fixtureDir();  // where the answers' files are
    std::uint32_t seed = 0;                           // 0: the device's time-based seed
    std::optional<double> startWallMs;                // the wall clock at launch
    /// The end-to-end runs against a real server on loopback: the wall clock instead of the
    /// virtual one, and libcurl instead of the fake back-end (`http()` is then not there).
    bool realClock = false;
    bool realHttp = false;
};

class TestPhone {
  public:
    explicit TestPhone(PhoneSetup setup = {})
        : device(std::move(setup.profile), optionsFor(setup)) {
        device.log().setSink(
            [this](engine::LogLevel, std::string_view line) { logged.emplace_back(line); });
    }
    virtual ~TestPhone() { app.reset(); }  // the app before the device it runs on
    TestPhone(const TestPhone&) = delete;
    TestPhone& operator=(const TestPhone&) = delete;

    /// Creates the app and runs its start-up (the main menu opens with its animation).
    void startApp(Config config = {}) {
        app = std::make_unique<App>(device, std::move(config));
        app->start();
    }

    void advance(double ms) { device.advance(ms); }
    std::string scene() { return device.scenes().currentSceneName(); }
    std::string overlay() { return device.scenes().overlayName(); }

    /// The front-most visible object showing this text (or containing it), or null. Tests look
    /// in the whole tree, so that they can follow what slides in from off screen.
    engine::DisplayObject* text(const std::string& t, bool contains = false) {
        auto found = engine::visibleTexts(device, t, contains, engine::Where::InTree);
        return found.empty() ? nullptr : found.front();
    }
    bool visible(const std::string& t, bool contains = false) { return text(t, contains); }
    /// The front-most visible object with this id, or null.
    engine::DisplayObject* byId(const std::string& id) {
        auto found = engine::visibleIds(device, id, engine::Where::InTree);
        return found.empty() ? nullptr : found.front();
    }
    /// Taps the front-most visible text or id; false when none is shown or nothing took it.
    bool tapText(const std::string& t) {
        auto* o = text(t);
        return o && device.tap(*o);
    }
    bool tapId(const std::string& id) {
        auto* o = byId(id);
        return o && device.tap(*o);
    }

    /// The shown alert's title, text and buttons (empty when none).
    std::string alertTitle() {
        auto a = device.ui().currentAlert();
        return a ? a->title : std::string();
    }
    std::string alertText() {
        auto a = device.ui().currentAlert();
        return a ? a->text : std::string();
    }
    std::vector<std::string> alertButtons() {
        auto a = device.ui().currentAlert();
        return a ? a->buttons : std::vector<std::string>{};
    }

    /// Where screenshots go: $QZ_SCREENSHOT_DIR, else the test's temporary folder.
    static std::string screenshotPath(const std::string& name) {
        const char* dir = std::getenv("QZ_SCREENSHOT_DIR");
        std::filesystem::path base = dir && *dir ? dir : ::testing::TempDir();
        std::filesystem::create_directories(base);
        return (base / name).string();
    }

    engine::FakeHttp& http() { return *device.fakeHttp(); }
    /// Requests sent with this method to exactly this address.
    int requestsTo(const std::string& method, const std::string& url) {
        int n = 0;
        for (const auto& r : http().sent()) n += r.method == method && r.url == url;
        return n;
    }

    engine::Log httpLog;  // the fake back-end's (or libcurl's) own log; outlives the device
    engine::HeadlessDevice device;
    std::unique_ptr<App> app;
    std::vector<std::string> logged;  // the device's console lines

  private:
    engine::HeadlessOptions optionsFor(PhoneSetup& setup) {
        engine::HeadlessOptions o;
        o.seed = setup.seed;
        if (setup.startWallMs) o.startWallMs = *setup.startWallMs;
        o.realClock = setup.realClock;
        if (setup.realHttp) {
            httpLog.setSink([](engine::LogLevel, std::string_view) {});
            o.http = engine::makeCurlHttp(httpLog);
        } else if (setup.fixture) {
            httpLog.setMinLevel(engine::LogLevel::Error);
            o.http = std::make_unique<engine::FakeHttp>(
                kBackendBase, std::move(*setup.fixture), setup.fixtureDir,
                [this] { return device.clock().sinceLaunchMs(); }, httpLog);
        }
        return o;
    }
};

}  // namespace quiz::testing
