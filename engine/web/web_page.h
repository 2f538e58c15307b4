// The state behind a browser device: the canvas's size and letterbox, the finger, the HTML
// input standing in for the focused field, and the page's visibility. Private to engine/web.
#pragma once
#include "engine/web_device.h"

namespace engine {

struct WebDevice::Page {
    WebOptions options;
    int canvasW = 0, canvasH = 0;  // device pixels
    int boxX = 0, boxY = 0, boxW = 0, boxH = 0;
    double scale = 1;  // canvas pixels per content unit
    double dpr = 1;    // canvas pixels per CSS pixel
    bool fingerDown = false;
    int fingerId = -1;
    bool hidden = false;
    bool backHeld = false;
    TextField* inputFor = nullptr;  // the field the HTML input stands for
    double lastPersistMs = 0;
    bool storeChanged = false;  // a stored value changed since the last persist
    // The fingerprint of the frame on the canvas: a still screen is neither drawn nor copied
    // again (a 1170x2532 frame is 11.8 MB to paint and hand to the canvas).
    std::uint64_t drawnSignature = 0;
    bool drawn = false;
    RetainedFrame frame;  // kept between frames: only the parts that changed are redrawn
};

}  // namespace engine
