// The desktop window device: one phone shown in a real SDL window. The 320 x 480 content is
// drawn by the same software renderer as the headless device, at the window's own pixel size,
// letterboxed at the device profile's proportions. The mouse is the finger, the keyboard types
// into the focused text field (Escape, or Backspace outside a field, is the Android back key),
// sounds go through SDL_mixer, minimising the window suspends the app, web pages open in the
// system's browser, files are real and HTTP goes through libcurl.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/device.h"

namespace engine {

/// Options of a window device.
struct SdlOptions {
    std::string assetsDir;  // "": the source tree's assets folder
    std::string dataDir;    // holds tmp/ and documents/; "": a fresh folder, removed
    std::string title = "Quizoria";
    int windowHeightPx = 0;  // 0: about 85% of the usable height of the desktop
    bool sound = true;       // false: a silent audio (nothing reaches the speakers)
    std::string browserCommand = "xdg-open";  // run with the page's address as its argument
};

/// What one presented frame cost, for benchmarks.
struct FrameReport {
    std::uint64_t frame = 0;   // frame number of the device's loop
    double costMs = 0;         // loop work (timers, frame listeners) + drawing + presenting
    double renderMs = 0;       // of which drawing the content into pixels
    double sinceLaunchMs = 0;  // when it was presented
};

/// A device in a desktop window. Construct, check isOpen(), start the app, then run(). One
/// window device per process: destroying it shuts SDL down.
class SdlDevice : public Device {
  public:
    SdlDevice(DeviceProfile profile, SdlOptions options = {});
    ~SdlDevice() override;

    /// True when the window could be opened (else the reason was logged).
    bool isOpen() const;
    /// Runs the window at 60 frames per second on the real clock until it is closed, the app
    /// asks the system to close it, or close() is called. Returns 0.
    int run();
    /// Ends run() after the current turn of the loop.
    void close();

    /// Saves the window's pixels, as presented at the next frame, as a PNG file; `done` hears
    /// whether it was written.
    void screenshotWindow(const std::string& path, std::function<void(bool written)> done = {});
    /// Clicks the window at a content point through the window's own input path (a press,
    /// then a release at the next turn of the loop), as a mouse would.
    void clickAt(double contentX, double contentY);
    /// Keys a script can press on the window's keyboard.
    enum class Key { Escape, Backspace, Return };
    /// Presses and releases a key through the window's own keyboard path, as a keyboard would.
    void pressKey(Key key);
    /// Types text through the window's own text input path, as a keyboard would.
    void typeText(const std::string& text);
    /// Called after every presented frame with its cost.
    void setFrameObserver(std::function<void(const FrameReport&)> observer);

    /// Size of the window's drawing area in pixels, and the pixels per content unit there.
    int windowPixelWidth() const;
    int windowPixelHeight() const;
    double windowContentScale() const;
    /// Where a content point is in the window's pixels (as in screenshotWindow's picture).
    Point contentToWindowPixel(Point content) const;

    /// Opens an http:// or https:// address in the system's browser (one argument, never a
    /// shell); false for any other address or when the browser cannot be started (logged).
    bool openInBrowser(const std::string& url);

    /// engine-internal: the window's state (engine/sdl).
    struct Window;

  private:
    std::unique_ptr<Window> win_;
};

}  // namespace engine
