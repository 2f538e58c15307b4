// Steps run inside the real window, for tests and benchmarks: waits, taps on a text or an id
// through the window's own mouse input, keys and typed text through SDL's event queue,
// screenshots of the window, and an automatic player that plays a solo game to its end.
//
// One step a line, '#' starts a comment line; TARGET is "a text" (quoted when it has spaces)
// or #id:
//   wait MS                  waitFor TARGET [TIMEOUT_MS]     waitScene NAME [TIMEOUT_MS]
//   tap TARGET               tapAt X Y (content units)       key back|escape|backspace|return
//   type "TEXT"              screenshot PATH                 autoplay [TIMEOUT_MS]
//   waitExit [TIMEOUT_MS]   (the app asks the system to close it: the last step)
//   quit
// TARGET may also be field:LABEL, the text field with that label, placeholder or id.
#pragma once
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/sdl_device.h"
#include "flow/step.h"

namespace quiz::desktop {

/// A window script's step: the scripted drivers' one step model.
using ScriptStep = flow::Step;

/// Reads a script file; nullopt with `error` (naming the line) when it cannot be used.
std::optional<std::vector<ScriptStep>> loadWindowScript(const std::string& path,
                                                        std::string& error);

/// Runs the steps on the device's loop, one frame at a time.
class WindowScript {
  public:
    WindowScript(engine::SdlDevice& device, std::vector<ScriptStep> steps, std::ostream& out);
    ~WindowScript();
    WindowScript(const WindowScript&) = delete;
    WindowScript& operator=(const WindowScript&) = delete;
    /// Starts running at the next frame.
    void start();
    /// 0 when every step passed, 1 after a failed step, -1 while running.
    int result() const { return result_; }
    /// Tells the script that the window has closed (a waitExit step then passes).
    void windowClosed();

  private:
    void onFrame();
    bool stepDone(const ScriptStep& s, double now);
    bool autoplayTurn(double now);
    void fail(const std::string& why);
    void pass(const std::string& detail = {});

    engine::SdlDevice& device_;
    std::vector<ScriptStep> steps_;
    std::ostream& out_;
    std::size_t next_ = 0;
    double stepStartMs_ = -1;
    bool stepBusy_ = false;  // an asynchronous step (screenshot) has not finished yet
    int result_ = -1;
    engine::ListenerId frameListener_ = 0;
    struct Autoplay;
    std::unique_ptr<Autoplay> play_;
};

}  // namespace quiz::desktop
