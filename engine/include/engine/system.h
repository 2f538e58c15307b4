// Device facts and system events: the device profile, idle timer, status bar, exit request,
// suspend/resume, key events (with the Android back key) and app-wide named events.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/event_loop.h"
#include "engine/json.h"

namespace engine {

/// What phone a device is.
struct DeviceProfile {
    std::string name = "iphone4";
    int pixelWidth = 640, pixelHeight = 960;  // portrait
    std::string platform = "ios";             // "ios" or "android"
    std::string environment = "device";       // "device" or "simulator"
    std::string deviceId = "00000000-0000-4000-8000-000000000001";
    bool isSimulator() const { return environment == "simulator"; }
    /// Known profiles: "iphonex" (1125 x 2436, ios), "android" (1080 x 1920), "iphone4"
    /// (640 x 960, ios), "iphone5" (640 x 1136, ios), "phone" (a 2:3 phone, 640 x 960).
    static DeviceProfile named(const std::string& name);
};

/// System events.
enum class SystemEventType {
    ApplicationStart,
    ApplicationSuspend,
    ApplicationResume,
    ApplicationExit
};

/// Key phases.
enum class KeyPhase { Down, Up };

/// A key event. `keyName` is "back" for the Android back key, else the key's name.
struct KeyEvent {
    std::string keyName;
    KeyPhase phase = KeyPhase::Down;
};

/// The system side of one device.
class System {
  public:
    explicit System(DeviceProfile profile) : profile_(std::move(profile)) {}
    const DeviceProfile& profile() const { return profile_; }
    /// "android" or "ios".
    const std::string& platform() const { return profile_.platform; }

    /// When false the screen never dims or locks.
    void setIdleTimer(bool enabled) { idleTimer_ = enabled; }
    bool idleTimer() const { return idleTimer_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    bool statusBarHidden() const { return statusBarHidden_; }
    /// Asks the system to close the app.
    void requestExit() { exitRequested_ = true; }
    bool exitRequested() const { return exitRequested_; }

    /// Listeners of suspend/resume and other system events.
    ListenerId addSystemListener(std::function<void(SystemEventType)> fn);
    void removeSystemListener(ListenerId id);
    /// Listeners of key events; a listener returning true consumes the event (later
    /// listeners and the system's own handling do not see it). Last added runs first.
    ListenerId addKeyListener(std::function<bool(const KeyEvent&)> fn);
    void removeKeyListener(ListenerId id);
    /// App-wide named events (e.g. a plugin's result), with a JSON payload.
    ListenerId addEventListener(const std::string& name, std::function<void(const Json&)> fn);
    void removeEventListener(ListenerId id);

    // Raised by the device (and test drivers):
    void dispatchSystemEvent(SystemEventType type);
    /// Returns true when a listener consumed it.
    bool dispatchKeyEvent(const KeyEvent& e);
    void dispatchEvent(const std::string& name, const Json& payload);

  private:
    DeviceProfile profile_;
    bool idleTimer_ = true, statusBarHidden_ = false, exitRequested_ = false;
    ListenerId nextId_ = 1;
    std::vector<std::pair<ListenerId, std::function<void(SystemEventType)>>> systemListeners_;
    std::vector<std::pair<ListenerId, std::function<bool(const KeyEvent&)>>> keyListeners_;
    struct Named {
        ListenerId id;
        std::string name;
        std::function<void(const Json&)> fn;
    };
    std::vector<Named> eventListeners_;
};

}  // namespace engine
