// The browser device: one phone drawn into the page's canvas. The 320 x 480 content is drawn by
// the same software renderer as every other device, at the canvas's size in device pixels,
// letterboxed at the profile's proportions; pointer and touch events are the finger, a focused
// text field is a real HTML input laid over the canvas (the phone's keyboard, autofill and
// accents), HTTP goes through the browser's fetch, the rooms client through its WebSocket,
// sounds through Web Audio, files live in memory with the data folder kept in IndexedDB, and
// the page's visibility suspends and resumes the app. Built only with emscripten.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/device.h"

namespace engine {

/// Options of a browser device.
struct WebOptions {
    std::string assetsDir = "/assets";  // packaged with the page
    std::string dataDir = "/data";      // kept in IndexedDB between visits
    std::string canvasSelector = "#screen";
};

/// A device in a web page. Construct once the data folder is loaded (WebDevice::mountData),
/// start the app, then run(): frames follow the page's animation frames.
class WebDevice : public Device {
  public:
    WebDevice(DeviceProfile profile, WebOptions options = {});
    ~WebDevice() override;

    /// Mounts the data folder on IndexedDB and loads what an earlier visit kept; `ready` runs
    /// once it is there (the app starts from it).
    static void mountData(const std::string& dataDir, std::function<void()> ready);

    /// Hands the loop to the browser's animation frames (returns at once).
    void run();
    /// Writes the data folder back to IndexedDB now (also done by itself after changes and
    /// when the page is hidden).
    void persist();

    /// engine-internal: the page's events (engine/web). `phase`: 0 down, 1 move, 2 up,
    /// 3 cancelled; coordinates in CSS pixels from the canvas's top-left corner.
    void pointer(int phase, int pointerId, double x, double y);
    void visibility(bool hidden);
    void back();
    void typed(const std::string& value);
    void pressedReturn();

    /// Where a point of the content is on the page, in CSS pixels from the canvas's top-left
    /// corner (where a finger must touch to reach it).
    Point contentToCss(Point content) const;

    /// engine-internal: the page's state (engine/web).
    struct Page;

  private:
    void frame();
    void drawFrame();
    void syncInput();
    Point cssToContent(double x, double y) const;
    std::unique_ptr<Page> page_;
};

/// The browser's HTTP client (fetch). Only http:// and https:// addresses are fetched.
std::unique_ptr<Http> makeFetchHttp(Log& log);

}  // namespace engine
