// The native companion plugin: screen views for the audience measurement and the
// recognition of the broadcast's sound. The development simulator has a substitute.
#pragma once
#include <memory>
#include <optional>
#include <string>

namespace quiz {

struct App;

class NativePlugin {
  public:
    virtual ~NativePlugin() = default;
    /// Called once at start-up, before any other operation (not in the simulator).
    virtual void init() {}
    /// Records a screen view (no result, no failure).
    virtual void viewEvent(const std::string& name) = 0;
    /// Later recognitions match against this fingerprint file.
    virtual void setFingerprint(const std::string& path) = 0;
    /// Whether the last fingerprint given could be read (a plugin that cannot tell: true).
    virtual bool hasFingerprint() const { return true; }
    /// Starts one recognition; the outcome arrives later as the app-wide event "syncEvent"
    /// with `timestamp` in ms. The app calls it only through the watchdog wrapper below.
    virtual void startRecognition() = 0;
    /// Ends a running recognition; harmless when none runs.
    virtual void stop() = 0;

    /// The wrapper installed at start-up: cancels the previous watchdog, starts a recognition
    /// and arms a cancellable watchdog (25000 ms by default) that calls stop.
    void sync(std::optional<double> watchdogMs = {});
    /// Installs the wrapper (start-up step); before it, sync starts a recognition alone.
    void installWatchdog(App& app) { app_ = &app; }

  private:
    App* app_ = nullptr;
    unsigned long long watchdog_ = 0;
};

/// The development simulator's substitute (timecodes "00:10:20.21", "00:11:20.04",
/// "00:19:44.11", then "00:22:40.11" for every later call).
std::unique_ptr<NativePlugin> makeSimulatorPlugin(App& app);
/// The device module: view events as audience-measurement hits; recognition from the
/// microphone.
std::unique_ptr<NativePlugin> makeDevicePlugin(App& app);

}  // namespace quiz
