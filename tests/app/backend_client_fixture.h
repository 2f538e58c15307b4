// The app started on a headless phone whose network is a scripted FakeHttp keyed below the
// back-end's base address, for the tests of the back-end client, the user record and the game
// record: outcome counting, the console log, the alerts, and restarts on the same data folder.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/headless.h"
#include "shell/app.h"
#include "shell/app_modules.h"

namespace quiz::testing {

/// A folder of its own under the test's temporary folder, removed at the end.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = ::testing::TempDir() + "qz-backend-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data())) path = made;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path;
};

/// What one back-end call ended in.
struct Outcomes {
    int successes = 0;
    int failures = 0;
    std::vector<std::string> messages;  // of the failure callback
    engine::Json data;                  // of the last success
    std::vector<engine::AlertInfo> alerts;
    int total() const { return successes + failures + static_cast<int>(alerts.size()); }
};

/// One app on one headless phone with a scripted network.
class BackendFixture {
  public:
    static constexpr const char* kBase = "http://127.0.0.1:8480/";
    static constexpr double kFrameMs = 1000.0 / 60;

    explicit BackendFixture(std::string dataDir = "") { boot(std::move(dataDir)); }
    virtual ~BackendFixture() { shutDown(); }

    /// Builds the device and runs start-up; the console lines are kept in `lines`.
    void boot(std::string dataDir = "") {
        engine::HeadlessOptions options;
        options.dataDir = std::move(dataDir);
        options.http = std::make_unique<engine::FakeHttp>(
            kBase, engine::Json::object(), "",
            [this] { return device ? device->clock().sinceLaunchMs() : 0.0; }, httpLog);
        device = std::make_unique<engine::HeadlessDevice>(engine::DeviceProfile::named("iphone4"),
                                                          std::move(options));
        device->log().setSink(
            [this](engine::LogLevel, std::string_view line) { lines.emplace_back(line); });
        http = device->fakeHttp();
        Config config;
        config.backendBase = kBase;
        app = std::make_unique<App>(*device, config);
        app->start();
        device->advance(kFrameMs);
    }
    /// The app and its device end, as when the phone is switched off.
    void shutDown() {
        app.reset();
        device.reset();
        http = nullptr;
    }
    /// Switches the phone off and on again on the same data folder.
    void restart(const std::string& dataDir) {
        shutDown();
        boot(dataDir);
    }

    /// Scripts the answers of "METHOD path" (path below the base address).
    void answer(const std::string& key, engine::Json answers) {
        if (!answers.is_array()) answers = engine::Json::array({answers});
        http->setAnswers(key, std::move(answers));
    }

    /// Runs the device for a while, then presses "OK" on every alert shown, recording each.
    void settle(Outcomes& out, double ms = 200) {
        device->advance(ms);
        for (int guard = 0; guard < 20; ++guard) {
            auto alert = device->ui().currentAlert();
            if (!alert) break;
            out.alerts.push_back(*alert);
            device->answerAlert(alert->buttons.empty() ? "OK" : alert->buttons.front());
            device->advance(kFrameMs);
        }
    }

    /// Callbacks that count into `out`.
    static Api::Success countSuccess(Outcomes& out) {
        return [&out](const engine::Json& data) {
            ++out.successes;
            out.data = data;
        };
    }
    static Api::Failure countFailure(Outcomes& out) {
        return [&out](const std::string& message) {
            ++out.failures;
            out.messages.push_back(message);
        };
    }

    /// Requests sent so far whose address holds `part`.
    int sentTo(const std::string& part) const {
        int n = 0;
        for (const auto& r : http->sent())
            if (r.url.find(part) != std::string::npos) ++n;
        return n;
    }

    engine::Log httpLog;  // the scripted network's own log; outlives the device
    std::vector<std::string> lines;
    std::unique_ptr<engine::HeadlessDevice> device;
    engine::FakeHttp* http = nullptr;
    std::unique_ptr<App> app;
};

}  // namespace quiz::testing
