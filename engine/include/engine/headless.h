// The headless device: a whole phone without a window, for tests, flows and screenshots.
// Its clock is virtual unless asked otherwise: advance(ms) runs the frames (60 per second)
// and every timer due, in time order. Touches, keys, typed text, alert buttons,
// suspend/resume and web-page loads are injected by the test driver below.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/device.h"

namespace engine {

/// Options of a headless device.
struct HeadlessOptions {
    bool realClock = false;      // run on the wall clock (end-to-end runs with real network)
    std::unique_ptr<Http> http;  // null: a FakeHttp with an empty fixture
    std::string assetsDir;       // "": the source tree's assets folder
    std::string dataDir;         // "": a fresh temporary folder, removed afterwards
    std::uint32_t seed = 0;      // random seed; 0 keeps the time-based seed
    double startWallMs = 1766400000000.0;  // virtual clock's wall time at launch
};

/// A headless device and its test driver.
class HeadlessDevice : public Device {
  public:
    explicit HeadlessDevice(DeviceProfile profile, HeadlessOptions options = {});
    ~HeadlessDevice() override;

    /// Runs the device for `ms` of device time: every frame and timer due, in time order.
    /// On the real clock it runs the loop for that long in real time.
    void advance(double ms);

    /// Taps an object where a finger would (the finder's tapPoint: the centre of its part on
    /// screen) through the normal touch dispatch (began then ended), so that an alert or
    /// overlay in front blocks it as it would block a finger. Returns true when something
    /// consumed the touch.
    bool tap(const DisplayObject& object);
    bool tapAt(double x, double y);
    /// One touch phase at a content point.
    bool touch(TouchPhase phase, double x, double y, int touchId = 1);
    /// Presses at (x0, y0), moves in `steps` to (x1, y1), releases there.
    void drag(double x0, double y0, double x1, double y1, int steps = 5);
    /// Presses and releases a key ("back" for the Android back key). Returns true when the
    /// release was consumed.
    bool pressKey(const std::string& keyName);
    /// Focuses a field and types text into it (Began, then Editing).
    void typeText(TextField& field, const std::string& text);
    /// Presses the return key in a field (Submitted).
    void pressReturn(TextField& field);
    /// Presses a button of the shown alert by its text; false when none is shown or matches.
    bool answerAlert(const std::string& buttonText);
    /// Closes the shown alert another way.
    bool closeAlert();
    /// Suspends / resumes the app (system events).
    void suspend();
    void resume();
    /// Reports that a web view has finished loading its page.
    void finishWebViewLoad(WebView& view);

    /// Visible objects showing exactly this text (or containing it), front first, anywhere in
    /// the tree (engine/finder.h, Where::InTree).
    std::vector<DisplayObject*> findVisibleText(const std::string& text, bool contains = false);
    /// The fake HTTP client, when the device uses one (null otherwise).
    FakeHttp* fakeHttp() const { return fake_; }
    /// The virtual clock, null on the real clock.
    VirtualClock* virtualClock() const { return virtual_; }

  private:
    FakeHttp* fake_ = nullptr;
    VirtualClock* virtual_ = nullptr;
    [[maybe_unused]] bool real_ = false;  // kept for a future real-clock run mode
};

}  // namespace engine
