// One device: builds and wires its parts (clock, loop, graphics, stage, tweens, native UI,
// scenes, network, files, store, audio), runs their per-frame work in a fixed order, and
// routes touches and keys. The kinds of device (headless, window) only differ in their parts.
#include "engine/device.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "device/silent_audio.h"

namespace engine {

namespace fs = std::filesystem;

// A device turns its pixel size into content units, builds its parts so that each finds the ones
// it needs, and hangs the network, tween and scene work on the loop as frame hooks. Touches are
// stamped with the device time and their start point, then offered to the native UI layer and the
// stage; keys go to a shown alert or to the system listeners. Destruction takes the parts down in
// a deliberate order.
DisplayMetrics DisplayMetrics::forScreen(int pixelWidth, int pixelHeight, double contentWidth,
                                         double contentHeight) {
    DisplayMetrics m;
    // At least one pixel each way keeps the scale above zero, since it is a divisor below.
    m.pixelWidth = std::max(1, pixelWidth);
    m.pixelHeight = std::max(1, pixelHeight);
    m.contentWidth = contentWidth > 0 ? contentWidth : 320;
    m.contentHeight = contentHeight > 0 ? contentHeight : 480;
    // The smaller ratio makes the whole content area fit, and the other direction shows extra
    // space. For 1125 x 2436 pixels and 320 x 480 units the ratios are about 3.52 and 5.08, so the
    // visible area is 320 x 692.9 units.
    m.contentScale = std::min(m.pixelWidth / m.contentWidth, m.pixelHeight / m.contentHeight);
    m.visibleWidth = m.pixelWidth / m.contentScale;
    m.visibleHeight = m.pixelHeight / m.contentScale;
    return m;
}

namespace {
std::string freshDataDir(Log& log) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qz-device-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp writes the unique name over the X characters in place, so it needs a writable,
    // null-terminated buffer.
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        log.error("cannot create a data folder from " + pattern);
        return {};
    }
    return buf.data();
}
}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list. The
// metrics read the profile, so they have to come before system_, which takes it over by move.
Device::Device(DeviceProfile profile, DeviceParts parts)
    : clock_(parts.clock ? std::move(parts.clock) : std::make_unique<RealClock>()),
      assetsDir_(parts.assetsDir.empty() ? std::string(QZ_ASSETS_DIR) : parts.assetsDir),
      dataDir_(parts.dataDir),
      metrics_(DisplayMetrics::forScreen(profile.pixelWidth, profile.pixelHeight)),
      system_(std::move(profile)),
      display_(*this),
      tweens_(*this) {
    if (dataDir_.empty()) {
        dataDir_ = freshDataDir(log_);
        // Only a folder made here is deleted with the device; one passed in by the caller is left
        // in place.
        ownsDataDir_ = !dataDir_.empty();
    }
    loop_ = std::make_unique<EventLoop>(*clock_, log_);
    graphics_ = std::make_unique<Graphics>(assetsDir_, log_);
    stage_ = std::make_shared<Stage>(*this);
    ui_ = std::make_unique<NativeUi>(*this);
    ui_->setVisibleArea(metrics_.visibleWidth, metrics_.visibleHeight);
    scenes_ = std::make_unique<SceneManager>(*this);
    scenes_->setSlideArea(metrics_.visibleWidth, metrics_.visibleHeight);
    http_ = parts.http
                ? std::move(parts.http)
                : std::make_unique<FakeHttp>(
                      "", Json::object(), "", [this] { return clock_->sinceLaunchMs(); }, log_);
    files_ = std::make_unique<Files>(assetsDir_, dataDir_ + "/tmp", dataDir_ + "/documents", log_);
    store_ = std::make_unique<KeyValueStore>(dataDir_ + "/documents/store", log_);
    audio_ = parts.audio ? std::move(parts.audio) : std::make_unique<SilentAudio>(assetsDir_, log_);
    social_ = makeDesktopSocialLogin(*loop_, log_);
    camera_ = makeDesktopCamera(*loop_, log_);

    loop_->addFrameHook(kHttpPollHookOrder, [this](double) { http_->poll(); });
    // The hook's argument is ignored in favour of the device clock, because tween start times are
    // taken from that clock and have to be comparable.
    loop_->addFrameHook(kTweensHookOrder,
                        [this](double) { tweens_.update(clock_->sinceLaunchMs()); });
    loop_->addFrameHook(kScenesHookOrder,
                        [this](double) { scenes_->update(clock_->sinceLaunchMs()); });
}

Device::~Device() {
    // Screens first, while everything they may reach still exists; then the trees.
    tweens_.cancelAll();
    scenes_.reset();
    stage_->removeAll();
    ui_.reset();
    http_.reset();
    stage_.reset();
    if (ownsDataDir_) {
        std::error_code ec;
        // A failure goes into ec and is ignored, so no filesystem error is thrown out of the
        // destructor.
        fs::remove_all(dataDir_, ec);
    }
}

bool Device::injectTouch(TouchEvent e) {
    e.timeMs = clock_->sinceLaunchMs();
    // A new Began with the same id replaces the old start point.
    if (e.phase == TouchPhase::Began) touchStarts_[e.touchId] = {e.x, e.y};
    auto start = touchStarts_.find(e.touchId);
    if (start != touchStarts_.end()) {
        e.xStart = start->second.x;
        e.yStart = start->second.y;
    } else {
        // A touch with no recorded Began counts its own position as its start.
        e.xStart = e.x;
        e.yStart = e.y;
    }
    // The start point is already copied into the event, so the last event of a touch still carries
    // it.
    if (e.phase == TouchPhase::Ended || e.phase == TouchPhase::Cancelled)
        touchStarts_.erase(e.touchId);
    // A touch that has a focus goes straight to the stage, even if the native UI layer lies over
    // that point. Otherwise the layer is asked first, and the stage hears the touch only if the
    // layer did not take it.
    if (stage_->focus(e.touchId)) return stage_->dispatchTouch(e);
    if (stage_->dispatchTouchTo(ui_->overlayLayer(), e)) return true;
    return stage_->dispatchTouch(e);
}

bool Device::injectKey(const KeyEvent& e) {
    // The back key closes a shown alert (on release); the app does not hear that key press.
    if (e.keyName == "back" && ui_->currentAlert()) {
        // The press is swallowed but leaves the alert open. Closing it on the press could let the
        // matching release through to the app's key listeners.
        if (e.phase == KeyPhase::Up) ui_->closeAlert();
        return true;
    }
    return system_.dispatchKeyEvent(e);
}

Pixels Device::renderScreen() {
    std::vector<const DisplayObject*> roots{stage_.get(), &ui_->overlayLayer()};
    return graphics_->render(roots, metrics_.pixelWidth, metrics_.pixelHeight,
                             metrics_.contentScale);
}

bool Device::screenshot(const std::string& path) {
    return graphics_->writePng(renderScreen(), path);
}

std::unique_ptr<AudioCaptureSource> Device::openMicrophone() {
    // Without a factory the result is null, so callers have to check it.
    return microphoneFactory_ ? microphoneFactory_() : nullptr;
}

}  // namespace engine
