// The state behind a window device: the SDL window (drawn through its surface), the letterbox, the
// mouse finger, the browser children, and the pending screenshot requests. Private to engine/sdl.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/sdl_device.h"

namespace engine {

struct SdlDevice::Window {
    SdlOptions options;
    SDL_Window* window = nullptr;
    SDL_Rect box{0, 0, 0, 0};  // where the content is drawn, in the surface's pixels
    double scale = 1;          // surface pixels per content unit
    double pointScale = 1;     // output pixels per window point (HiDPI)
    bool running = false;
    bool minimised = false;
    bool mouseDown = false;
    bool textInput = false;
    bool backHeld = false;  // the back key's press was sent, its release not yet
    std::vector<int> browserChildren;
    struct Shot {
        std::string path;
        std::function<void(bool)> done;
    };
    std::vector<Shot> shots;
    // The drawn content, kept from frame to frame: a frame repaints and uploads only the parts
    // that changed (a countdown's bar and digits, not the whole window).
    RetainedFrame frame;
    // A frame is drawn only when what it shows has changed (or the window needs its pixels
    // again): a still screen costs no drawing.
    bool redraw = true;
    bool presentWhole = true;  // the window needs all its pixels again (exposed, resized)
    SDL_Surface* presentedSurface = nullptr;
    SDL_Rect presentedBox{0, 0, 0, 0};
    std::uint64_t drawnSignature = 0;
    int stillFrames = 0;  // frames in a row that drew nothing
    std::function<void(const FrameReport&)> observer;
    // Synthetic clicks wait one turn between press and release, as a real click does.
    std::vector<SDL_Event> pendingRelease;

    /// Draws the content, uploads it and presents the window (taking pending screenshots);
    /// `renderMs` hears how long the drawing took.
    void present(SdlDevice& device, double& renderMs);
};

}  // namespace engine
