// The headless device and its test driver: a device on a virtual clock (or the real one) whose
// touches, keys, typed text, alert answers, system events and page loads come from the test.
// advance(ms) runs every frame and timer due in time order, with the clock at each one's time.
#include "engine/headless.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/finder.h"

namespace engine {

namespace {
DeviceParts partsFor(HeadlessOptions& o) {
    DeviceParts p;
    if (o.realClock)
        p.clock = std::make_unique<RealClock>();
    else
        p.clock = std::make_unique<VirtualClock>(o.startWallMs);
    p.http = std::move(o.http);
    p.assetsDir = o.assetsDir;
    p.dataDir = o.dataDir;
    return p;
}
}  // namespace

HeadlessDevice::HeadlessDevice(DeviceProfile profile, HeadlessOptions options)
    : Device(std::move(profile), partsFor(options)), real_(options.realClock) {
    virtual_ = dynamic_cast<VirtualClock*>(clock_.get());
    fake_ = dynamic_cast<FakeHttp*>(http_.get());
    if (options.seed != 0) loop_->seed(options.seed);
    // Scripted social log-in and camera; tests replace or script them.
    social_ = std::make_unique<FakeSocialLogin>(*loop_);
    camera_ = std::make_unique<FakeCamera>(*loop_, *graphics_, dataDir_ + "/camera");
    if (virtual_) {
        VirtualClock* vc = virtual_;
        loop_->setTimeHook([vc](double t) { vc->setSinceLaunchMs(t); });
    } else {
        loop_->setDropLateFrames(true);
    }
}

HeadlessDevice::~HeadlessDevice() = default;

void HeadlessDevice::advance(double ms) {
    if (!(ms > 0)) ms = 0;
    if (virtual_) {
        double until = virtual_->sinceLaunchMs() + ms;
        loop_->runUntil(until);
        virtual_->setSinceLaunchMs(until);
        return;
    }
    using namespace std::chrono;
    double until = clock_->sinceLaunchMs() + ms;
    for (;;) {
        double now = clock_->sinceLaunchMs();
        loop_->runUntil(now);
        if (now >= until) break;
        // Sleeps until the next event, at most a few ms so network answers are not held back.
        double wait = std::min({loop_->nextEventMs() - now, until - now, 4.0});
        if (wait > 0) std::this_thread::sleep_for(duration<double, std::milli>(wait));
    }
}

bool HeadlessDevice::touch(TouchPhase phase, double x, double y, int touchId) {
    TouchEvent e;
    e.phase = phase;
    e.x = x;
    e.y = y;
    e.touchId = touchId;
    return injectTouch(e);
}

bool HeadlessDevice::tapAt(double x, double y) {
    bool began = touch(TouchPhase::Began, x, y);
    bool ended = touch(TouchPhase::Ended, x, y);
    return began || ended;
}

bool HeadlessDevice::tap(const DisplayObject& object) {
    Point p = tapPoint(*this, object);
    return tapAt(p.x, p.y);
}

void HeadlessDevice::drag(double x0, double y0, double x1, double y1, int steps) {
    steps = std::max(1, steps);
    touch(TouchPhase::Began, x0, y0);
    for (int i = 1; i <= steps; ++i) {
        double f = static_cast<double>(i) / steps;
        touch(TouchPhase::Moved, x0 + (x1 - x0) * f, y0 + (y1 - y0) * f);
    }
    touch(TouchPhase::Ended, x1, y1);
}

bool HeadlessDevice::pressKey(const std::string& keyName) {
    injectKey(KeyEvent{keyName, KeyPhase::Down});
    return injectKey(KeyEvent{keyName, KeyPhase::Up});
}

void HeadlessDevice::typeText(TextField& field, const std::string& text) {
    ui_->typeText(field, text);
}

void HeadlessDevice::pressReturn(TextField& field) {
    ui_->pressReturn(field);
}

bool HeadlessDevice::answerAlert(const std::string& buttonText) {
    return ui_->pressAlertButton(buttonText);
}

bool HeadlessDevice::closeAlert() {
    return ui_->closeAlert();
}

void HeadlessDevice::suspend() {
    system_.dispatchSystemEvent(SystemEventType::ApplicationSuspend);
}

void HeadlessDevice::resume() {
    system_.dispatchSystemEvent(SystemEventType::ApplicationResume);
}

void HeadlessDevice::finishWebViewLoad(WebView& view) {
    view.reportLoadedInternal(view.url());
}

std::vector<DisplayObject*> HeadlessDevice::findVisibleText(const std::string& text,
                                                            bool contains) {
    return visibleTexts(*this, text, contains, Where::InTree);
}

}  // namespace engine
