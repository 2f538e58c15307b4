// Input of the window device: SDL events become touches, keys, typed text and system events;
// the browser's child processes are reaped. Private to engine/sdl.
#pragma once
#include <SDL.h>

#include "sdl/sdl_window.h"

namespace engine {

/// Handles one SDL event of the window.
void handleSdlEvent(SdlDevice& device, SdlDevice::Window& w, const SDL_Event& ev);
/// Releases the synthetic clicks pressed at the previous turn of the loop.
void releasePendingClicks(SdlDevice::Window& w);
/// Starts SDL's text input while a field has the keyboard focus, stops it otherwise.
void updateTextInput(SdlDevice& device, SdlDevice::Window& w);
/// Collects browser processes that have ended; with `all`, stops waiting for the others.
void reapBrowserChildren(SdlDevice::Window& w, bool all);

}  // namespace engine
