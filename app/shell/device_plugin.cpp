// The companion plugin's device module: each screen view becomes an audience-measurement hit,
// and each recognition listens to the device's microphone and matches what it hears against
// the episode's fingerprint file, answering with the app-wide event "syncEvent".
#include <memory>
#include <optional>

#include "engine/audio_sync.h"
#include "shell/app.h"
#include "shell/native_plugin.h"

namespace quiz {

namespace {

/// How long one recognition listens before it reports that nothing was recognised: shorter
/// than the shortest watchdog (25000 ms), so a failure is reported and `onSync` asks again.
constexpr double kListenMs = 20000;
/// Where the recogniser's turn comes in each frame: after the network poll, before tweens.
constexpr int kRecognizerHookOrder = 0;

class DevicePlugin : public NativePlugin {
  public:
    explicit DevicePlugin(App& app) : app_(app) {}
    ~DevicePlugin() override {
        if (hook_) app_.device.loop().removeFrameHook(hook_);
    }

    void init() override {}

    void viewEvent(const std::string& name) override {
        engine::HttpRequest request;
        std::string platform = app_.device.system().platform() == "android" ? "android" : "ios";
        request.url = app_.config.audienceBase + "cgi-bin/ivw/CP/apps/quizoria/" + platform +
                      "/universal?view=" + engine::urlEscape(name);
        request.timeoutSec = 10;
        app_.device.http().request(std::move(request), [](const engine::HttpEvent&) {});
    }

    // Loads the file now; an unreadable one leaves no fingerprint, so that recognitions report
    // "nothing recognised" rather than match against the previous episode.
    void setFingerprint(const std::string& path) override {
        stop();
        engine::AudioFingerprint loaded;
        const std::string error = engine::AudioFingerprint::load(path, loaded);
        if (!error.empty()) {
            app_.device.log().error("nativePlugin: " + error);
            hasFingerprint_ = false;
            pending_.reset();
            return;
        }
        app_.device.log().info("nativePlugin: fingerprint " + path);
        hasFingerprint_ = true;
        if (recognizer_) {
            recognizer_->setFingerprint(std::move(loaded));
            pending_.reset();
        } else {
            pending_ = std::move(loaded);
        }
    }

    bool hasFingerprint() const override { return hasFingerprint_; }

    void startRecognition() override {
        ++generation_;
        if (!hasFingerprint_) {
            app_.device.log().warning("nativePlugin: no fingerprint, nothing to recognise");
            reportNothingRecognised();
            return;
        }
        if (!recognizer_ && !makeRecognizer()) {
            app_.device.log().warning("nativePlugin: this device has no microphone");
            reportNothingRecognised();
            return;
        }
        const std::string error = recognizer_->start(kListenMs);
        if (!error.empty()) {
            app_.device.log().error("nativePlugin: cannot listen: " + error);
            reportNothingRecognised();
        }
    }

    void stop() override {
        ++generation_;  // a failure report still on its way is dropped
        if (recognizer_) recognizer_->stop();
    }

  private:
    // The recogniser on the device's microphone, polled every frame. On a virtual clock the
    // match runs inside the frame: device time cannot move while it runs, so the outcome is
    // exact and does not depend on the speed of the machine.
    bool makeRecognizer() {
        std::unique_ptr<engine::AudioCaptureSource> microphone = app_.device.openMicrophone();
        if (!microphone) return false;
        engine::EventLoop& loop = app_.device.loop();
        engine::AudioSyncOptions options;
        options.analysisThread =
            dynamic_cast<const engine::VirtualClock*>(&app_.device.clock()) == nullptr;
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
        // A page built without threads cannot start one: each frame does about two
        // milliseconds of the match (steps of under a millisecond each), so the page keeps
        // drawing while it listens; the answer comes a few tenths of a second later.
        options.analysisThread = false;
        options.analysisInSlices = true;
#endif
        recognizer_ = std::make_unique<engine::AudioSyncRecognizer>(
            std::move(microphone), [&loop] { return loop.sinceLaunchMs(); }, options);
        recognizer_->onResult([this](const engine::AudioSyncResult& result) {
            // Raised from the frame hook, on the event thread: the position is the one the
            // broadcast has reached right now.
            engine::Json event = engine::Json::object();
            if (result.recognised) event["timestamp"] = result.positionMs;
            app_.device.system().dispatchEvent("syncEvent", event);
        });
        if (pending_) recognizer_->setFingerprint(std::move(*pending_));
        pending_.reset();
        hook_ = loop.addFrameHook(kRecognizerHookOrder, [this](double) { recognizer_->poll(); });
        return true;
    }

    // "syncEvent" without a position at the next turn of the loop, unless a stop or another
    // recognition comes first.
    void reportNothingRecognised() {
        std::weak_ptr<bool> alive = alive_;
        const unsigned long long generation = generation_;
        app_.device.loop().post([this, alive, generation] {
            if (alive.expired() || generation != generation_) return;
            app_.device.system().dispatchEvent("syncEvent", engine::Json::object());
        });
    }

    App& app_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool hasFingerprint_ = false;
    std::optional<engine::AudioFingerprint> pending_;  // loaded before the recogniser exists
    std::unique_ptr<engine::AudioSyncRecognizer> recognizer_;
    engine::ListenerId hook_ = 0;
    unsigned long long generation_ = 0;
};

}  // namespace

std::unique_ptr<NativePlugin> makeDevicePlugin(App& app) {
    return std::make_unique<DevicePlugin>(app);
}

}  // namespace quiz
