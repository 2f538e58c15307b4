// The companion plugin's watchdog wrapper and the development simulator's substitute (the
// device module is in device_plugin.cpp).
#include "shell/native_plugin.h"

#include <array>

#include "playalong/sync_manager.h"
#include "shell/app.h"
#include "shell/utils.h"

namespace quiz {

namespace {

constexpr double kDefaultWatchdogMs = 25000;

/// The development simulator has no microphone: it answers every recognition at once with the
/// next of four known broadcast positions.
class SimulatorPlugin : public NativePlugin {
  public:
    explicit SimulatorPlugin(App& app) : app_(app) {}
    void viewEvent(const std::string&) override {}
    void setFingerprint(const std::string& path) override {
        app_.device.log().info("simulator: fingerprint " + path);
    }
    void startRecognition() override {
        static constexpr std::array<const char*, 4> kTimecodes = {"00:10:20.21", "00:11:20.04",
                                                                  "00:19:44.11", "00:22:40.11"};
        app_.syncManager->millisecondsPerFrame = 40;
        const char* tc = kTimecodes[std::min<std::size_t>(calls_, kTimecodes.size() - 1)];
        ++calls_;
        double position = app_.utils->toMilliseconds(tc);
        app_.device.system().dispatchEvent("syncEvent", {{"timestamp", position}});
    }
    void stop() override {}

  private:
    App& app_;
    std::size_t calls_ = 0;
};

}  // namespace

void NativePlugin::sync(std::optional<double> watchdogMs) {
    if (!app_) {
        startRecognition();
        return;
    }
    if (watchdog_) app_->device.loop().cancel(watchdog_);
    watchdog_ = 0;
    startRecognition();
    watchdog_ =
        app_->utils->performWithDelay(watchdogMs.value_or(kDefaultWatchdogMs), [this] { stop(); });
}

std::unique_ptr<NativePlugin> makeSimulatorPlugin(App& app) {
    return std::make_unique<SimulatorPlugin>(app);
}

}  // namespace quiz
