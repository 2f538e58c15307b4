// One running phone: its clock, event loop, display tree, scene manager, tweens, native UI,
// network, files, audio and system. Several devices can live in one process; nothing of a
// device is global. Each device's modules are reached through it.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/audio.h"
#include "engine/audio_capture.h"
#include "engine/camera.h"
#include "engine/clock.h"
#include "engine/display.h"
#include "engine/event_loop.h"
#include "engine/files.h"
#include "engine/graphics.h"
#include "engine/http.h"
#include "engine/log.h"
#include "engine/native_ui.h"
#include "engine/scene.h"
#include "engine/social_login.h"
#include "engine/system.h"
#include "engine/tween.h"

namespace engine {

/// How the 320 x 480 content maps onto the screen: scaled uniformly to fit (letterbox),
/// aligned to the top-left corner. The visible area is larger than the content along one
/// axis when the screen's proportions differ from 2:3.
struct DisplayMetrics {
    int pixelWidth = 640, pixelHeight = 960;
    double contentWidth = 320, contentHeight = 480;
    double contentScale = 2;                         // pixels per content unit
    double visibleWidth = 320, visibleHeight = 480;  // content units, not rounded
    /// Computes the metrics of a screen for a content area.
    static DisplayMetrics forScreen(int pixelWidth, int pixelHeight, double contentWidth = 320,
                                    double contentHeight = 480);
};

/// What every device is made of.
struct DeviceParts {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Http> http;    // null: a FakeHttp with an empty fixture
    std::unique_ptr<Audio> audio;  // null: a silent audio that records what was played
    std::string assetsDir;         // "": the source tree's assets folder
    std::string dataDir;           // holds tmp/ and documents/; "": a fresh folder, removed
                                   // when the device is destroyed
};

/// One device. Frames run, in this order: network poll, extra frame hooks, tweens, the scene
/// manager's transition, then the app's frame listeners. The device's own frame hooks have
/// the orders below; extra hooks (EventLoop::addFrameHook) take an order between them.
class Device {
  public:
    static constexpr int kHttpPollHookOrder = -1000;
    static constexpr int kTweensHookOrder = 1000;
    static constexpr int kScenesHookOrder = 2000;

    Device(DeviceProfile profile, DeviceParts parts);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Clock& clock() const { return *clock_; }
    EventLoop& loop() { return *loop_; }
    Log& log() { return log_; }
    Stage& stage() { return *stage_; }
    Display& display() { return display_; }
    Tweens& tweens() { return tweens_; }
    SceneManager& scenes() { return *scenes_; }
    NativeUi& ui() { return *ui_; }
    Http& http() { return *http_; }
    Files& files() { return *files_; }
    KeyValueStore& store() { return *store_; }
    Audio& audio() { return *audio_; }
    System& system() { return system_; }
    Graphics& graphics() { return *graphics_; }
    /// The social log-in service (the desktop one unless replaced; a fake on headless devices).
    SocialLogin& social() { return *social_; }
    /// The camera (the desktop one unless replaced; a fake on headless devices).
    Camera& camera() { return *camera_; }
    /// Replaces the social log-in service or the camera (tests, the desktop runner's options).
    void setSocial(std::unique_ptr<SocialLogin> social) { social_ = std::move(social); }
    void setCamera(std::unique_ptr<Camera> camera) { camera_ = std::move(camera); }
    /// Makes openMicrophone use factory (the window device gives an SDL capture, tests a
    /// recording fed as if heard); an empty factory leaves the device without a microphone.
    void setMicrophoneFactory(std::function<std::unique_ptr<AudioCaptureSource>()> factory) {
        microphoneFactory_ = std::move(factory);
    }
    /// A new, closed capture source for the microphone; null when the device has none.
    std::unique_ptr<AudioCaptureSource> openMicrophone();
    const DisplayMetrics& metrics() const { return metrics_; }
    const std::string& assetsDir() const { return assetsDir_; }

    /// Delivers a touch in content coordinates: to the focused object when the touch has one,
    /// else to the native UI layer, then the stage. Fills in the start point and the time.
    bool injectTouch(TouchEvent e);
    /// Delivers a key event: to the native UI first (the back key closes an open alert), then
    /// the app's key listeners. Returns true when consumed.
    bool injectKey(const KeyEvent& e);
    /// Draws the stage and the native UI into a picture of the screen's pixel size.
    Pixels renderScreen();
    /// Draws the screen into a PNG file.
    bool screenshot(const std::string& path);

  protected:
    std::unique_ptr<Clock> clock_;
    Log log_;
    std::string assetsDir_, dataDir_;
    bool ownsDataDir_ = false;
    DisplayMetrics metrics_;
    System system_;
    std::unique_ptr<EventLoop> loop_;
    std::unique_ptr<Graphics> graphics_;
    std::shared_ptr<Stage> stage_;
    Display display_;
    Tweens tweens_;
    std::unique_ptr<NativeUi> ui_;
    std::unique_ptr<SceneManager> scenes_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<Files> files_;
    std::unique_ptr<KeyValueStore> store_;
    std::unique_ptr<Audio> audio_;
    std::unique_ptr<SocialLogin> social_;
    std::unique_ptr<Camera> camera_;
    std::map<int, Point> touchStarts_;  // where each touch in progress began
    std::function<std::unique_ptr<AudioCaptureSource>()> microphoneFactory_;
};

}  // namespace engine
