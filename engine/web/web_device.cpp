// The browser device: the loop runs on the page's animation frames, each new frame is drawn by
// the software renderer at the canvas's device-pixel size and put into the canvas; the page's
// events come back through the qz_page_* entry points with the device they belong to.
#include "engine/web_device.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "engine/draw_signature.h"
#include "engine/utf8.h"
#include "web/web_audio.h"
#include "web/web_camera.h"
#include "web/web_microphone.h"
#include "web/web_page.h"

namespace engine {

namespace {

constexpr double kPersistEveryMs = 2000;

// The JavaScript below is laid out by hand: clang-format does not know its syntax.
// clang-format off

// Wires the canvas and the page to the device: pointer events (the first pointer is the
// finger), the page's visibility, the browser's back button (one history entry is kept ahead
// so "back" stays in the app), and the HTML input used for text fields.
EM_JS(void, qz_page_setup, (void* device, const char* selector), {
    const canvas = document.querySelector(UTF8ToString(selector));
    const page = {canvas : canvas, device : device};
    Module.qzPage = page;
    const at = (e) => {
        const r = canvas.getBoundingClientRect();
        return [ (e.clientX - r.left), (e.clientY - r.top) ];
    };
    const send = (phase, e) => {
        const [x, y] = at(e);
        _qz_page_pointer(device, phase, e.pointerId, x, y);
    };
    canvas.addEventListener("pointerdown", (e) => {
        canvas.setPointerCapture(e.pointerId);
        if (Module.qzAudioUnlock) Module.qzAudioUnlock();
        send(0, e);
        e.preventDefault();
    });
    canvas.addEventListener("pointermove", (e) => { send(1, e); e.preventDefault(); });
    canvas.addEventListener("pointerup", (e) => { send(2, e); e.preventDefault(); });
    canvas.addEventListener("pointercancel", (e) => { send(3, e); });
    document.addEventListener("visibilitychange",
                              () => _qz_page_visibility(device, document.hidden ? 1 : 0));
    window.addEventListener("pagehide", () => _qz_page_visibility(device, 1));
    history.pushState({qz : 1}, "");
    window.addEventListener("popstate", () => {
        history.pushState({qz : 1}, "");
        _qz_page_back(device);
    });
    window.addEventListener("keydown", (e) => {
        if (e.key === "Escape") _qz_page_back(device);
    });
    const input = document.createElement("input");
    input.id = "qz-input";
    input.autocomplete = "on";
    input.style.cssText = "position:absolute;display:none;border:none;outline:none;" +
                          "background:transparent;padding:0 4px;margin:0;box-sizing:border-box;" +
                          "font-family:sans-serif;font-weight:bold;z-index:2";
    canvas.parentNode.appendChild(input);
    input.addEventListener("input", () => {
        const s = allocateUTF8(input.value);
        _qz_page_input(device, s);
        _free(s);
    });
    input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
            e.preventDefault();
            _qz_page_return(device);
        }
    });
    page.input = input;
});

// Sizes the canvas's backing store to its CSS box times the device pixel ratio; writes the
// size and the ratio.
EM_JS(void, qz_page_measure, (int* w, int* h, double* dpr), {
    const c = Module.qzPage.canvas;
    const ratio = window.devicePixelRatio || 1;
    const r = c.getBoundingClientRect();
    const pw = Math.max(1, Math.round(r.width * ratio)), ph = Math.max(1, Math.round(r.height * ratio));
    if (c.width != pw || c.height != ph) {
        c.width = pw;
        c.height = ph;
        const g = c.getContext("2d");
        g.fillStyle = "#000";
        g.fillRect(0, 0, pw, ph);
    }
    HEAP32[w >> 2] = pw;
    HEAP32[h >> 2] = ph;
    HEAPF64[dpr >> 3] = ratio;
});

// Puts the part [dx, dx + dw) x [dy, dy + dh) of a w x h band of the frame into the canvas, the
// band's top-left corner at (x, y): only what changed is copied (a whole frame at DPR 3 is
// 11.8 MB).
EM_JS(void, qz_page_present,
      (const unsigned char* rgba, int w, int h, int x, int y, int dx, int dy, int dw, int dh), {
    if (!Module.qzFirstFrameMs) Module.qzFirstFrameMs = performance.now();
    const c = Module.qzPage.canvas;
    const g = c.getContext("2d");
    const img = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4), w, h);
    g.putImageData(img, x, y, dx, dy, dw, dh);
});

// Shows the HTML input over a field (CSS pixels), or hides it (w <= 0). `kind`: 0 text,
// 1 e-mail, 2 number, 3 password.
EM_JS(void, qz_page_input_show,
      (int show, double x, double y, double w, double h, double fontPx, int kind, const char* value,
       const char* placeholder, int refill),
      {
          const input = Module.qzPage.input;
          if (!show) {
              if (input.style.display != "none") {
                  input.blur();
                  input.style.display = "none";
              }
              return;
          }
          const c = Module.qzPage.canvas;
          input.style.left = (c.offsetLeft + x) + "px";
          input.style.top = (c.offsetTop + y) + "px";
          input.style.width = w + "px";
          input.style.height = h + "px";
          input.style.fontSize = fontPx + "px";
          input.type = [ "text", "email", "text", "password" ][kind] || "text";
          input.inputMode = [ "text", "email", "numeric", "text" ][kind] || "text";
          input.autocomplete = kind == 1 ? "email" : kind == 3 ? "current-password" : "on";
          input.placeholder = UTF8ToString(placeholder);
          if (refill) input.value = UTF8ToString(value);
          if (input.style.display == "none") {
              input.style.display = "block";
              input.focus();
          }
      });

EM_JS(void, qz_page_open_url, (const char* url), { window.open(UTF8ToString(url), "_blank"); });

// Module.qzKept counts the writes to IndexedDB that completed (the page can tell when what the
// app wrote is safe).
EM_JS(void, qz_page_persist, (const char* dir), {
    FS.syncfs(false, (err) => {
        if (err) console.warn("the data folder cannot be kept: " + err);
        else Module.qzKept = (Module.qzKept || 0) + 1;
    });
});

EM_JS(void, qz_page_mount, (const char* dir, void* ready), {
    const d = UTF8ToString(dir);
    try {
        FS.mkdir(d);
    } catch (e) {
    }
    FS.mount(IDBFS, {}, d);
    FS.syncfs(true, (err) => {
        if (err) console.warn("the data folder cannot be loaded: " + err);
        _qz_page_mounted(ready);
    });
});

// The time the device's last frames took (ms; the loop, the drawing and the copy into the
// canvas), kept for the page's own measurements: Module.qzFrameTimes, the last 4000.
EM_JS(void, qz_page_frame_time, (double ms), {
    const t = Module.qzFrameTimes || (Module.qzFrameTimes = []);
    t.push(ms);
    if (t.length > 4000) t.splice(0, t.length - 4000);
});

// clang-format on

DeviceParts partsFor(const WebOptions& o) {
    DeviceParts p;
    p.clock = std::make_unique<RealClock>();
    p.assetsDir = o.assetsDir;
    p.dataDir = o.dataDir;
    p.audio = makeWebAudio(o.assetsDir);
    return p;
}

}  // namespace

WebDevice::WebDevice(DeviceProfile profile, WebOptions options)
    : Device(std::move(profile), partsFor(options)), page_(std::make_unique<Page>()) {
    page_->options = std::move(options);
    http_ = makeFetchHttp(log_);
    loop_->setDropLateFrames(true);
    setCamera(makeWebCamera(*loop_));
    setMicrophoneFactory([] { return makeWebMicrophone(); });
    // Pages open in a tab of their own; only web addresses are opened.
    ui_->openExternally = [](const std::string& url) {
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
        qz_page_open_url(url.c_str());
        return true;
    };
    store().onChanged = [page = page_.get()] { page->storeChanged = true; };
    qz_page_setup(this, page_->options.canvasSelector.c_str());
}

WebDevice::~WebDevice() = default;

void WebDevice::mountData(const std::string& dataDir, std::function<void()> ready) {
    qz_page_mount(dataDir.c_str(), new std::function<void()>(std::move(ready)));
}

void WebDevice::persist() {
    page_->lastPersistMs = clock_->sinceLaunchMs();
    page_->storeChanged = false;
    qz_page_persist(dataDir_.c_str());
}

void WebDevice::run() {
    emscripten_set_main_loop_arg([](void* d) { static_cast<WebDevice*>(d)->frame(); }, this, 0,
                                 false);
}

void WebDevice::frame() {
    const double started = emscripten_get_now();
    drawFrame();
    qz_page_frame_time(emscripten_get_now() - started);
}

void WebDevice::drawFrame() {
    Page& p = *page_;
    const double now = clock_->sinceLaunchMs();
    loop_->runUntil(now);
    if (p.hidden) return;
    syncInput();
    int cw = 0, ch = 0;
    double dpr = 1;
    qz_page_measure(&cw, &ch, &dpr);
    const bool resized = cw != p.canvasW || ch != p.canvasH;
    if (resized) {
        p.canvasW = cw;
        p.canvasH = ch;
        p.dpr = dpr;
        const DisplayMetrics& m = metrics();
        const double aspect = m.visibleWidth / m.visibleHeight;
        int bw = cw, bh = static_cast<int>(std::lround(cw / aspect));
        if (bh > ch) {
            bh = ch;
            bw = static_cast<int>(std::lround(ch * aspect));
        }
        p.boxW = std::max(1, bw);
        p.boxH = std::max(1, bh);
        p.boxX = (cw - p.boxW) / 2;
        p.boxY = (ch - p.boxH) / 2;
        p.scale = std::max(p.boxW / m.visibleWidth, p.boxH / m.visibleHeight);
    }
    std::vector<const DisplayObject*> roots{&stage(), &ui().overlayLayer()};
    const std::uint64_t signature = drawSignature(roots);
    if (resized || !p.drawn || signature != p.drawnSignature) {
        if (resized) p.frame.invalidate();  // the canvas was cleared: all of it goes in
        // The canvas keeps the picture: each repainted band goes straight into it.
        p.drawn = graphics().renderChanged(
            p.frame, roots, p.boxW, p.boxH, p.scale, {0, 0, 0, 1},
            [&p](const PixelRect& r, const std::uint8_t* rgba, int pitch) {
                const int rows = static_cast<int>(p.frame.band.size()) / pitch;
                qz_page_present(rgba - r.x * 4, pitch / 4, rows, p.boxX, p.boxY + r.y, r.x, 0, r.w,
                                r.h);
            });
        p.drawnSignature = signature;
    }
    // A stored value (the signed-in player, a setting) is kept at once; other files, such as
    // downloads, within kPersistEveryMs.
    if (p.storeChanged || now - p.lastPersistMs >= kPersistEveryMs) persist();
}

Point WebDevice::cssToContent(double x, double y) const {
    const Page& p = *page_;
    return {(x * p.dpr - p.boxX) / p.scale, (y * p.dpr - p.boxY) / p.scale};
}

Point WebDevice::contentToCss(Point c) const {
    const Page& p = *page_;
    const double dpr = std::max(0.1, p.dpr);
    return {(c.x * p.scale + p.boxX) / dpr, (c.y * p.scale + p.boxY) / dpr};
}

void WebDevice::syncInput() {
    Page& p = *page_;
    TextField* f = ui().keyboardFocus();
    if (f && (!f->isEditable || ui().currentAlert() || !f->isVisible)) f = nullptr;
    if (!f) {
        if (p.inputFor) qz_page_input_show(0, 0, 0, 0, 0, 0, 0, "", "", 0);
        p.inputFor = nullptr;
        return;
    }
    Bounds b = f->bounds();
    const double cssPerUnit = p.scale / std::max(0.1, p.dpr);
    const double x = (b.xMin * p.scale + p.boxX) / p.dpr, y = (b.yMin * p.scale + p.boxY) / p.dpr;
    int kind = f->isSecure || f->inputType == InputType::Password ? 3
               : f->inputType == InputType::Email                 ? 1
               : f->inputType == InputType::Number                ? 2
                                                                  : 0;
    const bool refill = p.inputFor != f;
    p.inputFor = f;
    qz_page_input_show(1, x, y, b.width() * cssPerUnit, b.height() * cssPerUnit,
                       f->fontSize * cssPerUnit, kind, f->text.c_str(), f->placeholder.c_str(),
                       refill ? 1 : 0);
}

void WebDevice::pointer(int phase, int id, double x, double y) {
    Page& p = *page_;
    TouchEvent e;
    Point c = cssToContent(x, y);
    e.x = c.x;
    e.y = c.y;
    e.touchId = 1;
    if (phase == 0) {
        if (p.fingerDown) return;  // a second finger is not a touch of its own
        p.fingerDown = true;
        p.fingerId = id;
        e.phase = TouchPhase::Began;
    } else {
        if (!p.fingerDown || id != p.fingerId) return;
        e.phase = phase == 1   ? TouchPhase::Moved
                  : phase == 2 ? TouchPhase::Ended
                               : TouchPhase::Cancelled;
        if (phase >= 2) p.fingerDown = false;
    }
    injectTouch(e);
    // A field focused by this touch gets the HTML input while the browser still counts the
    // touch as the user's gesture, so the phone's keyboard opens.
    if (phase == 2) syncInput();
}

void WebDevice::visibility(bool hidden) {
    Page& p = *page_;
    if (hidden == p.hidden) return;
    p.hidden = hidden;
    if (hidden) {
        persist();
        system_.dispatchSystemEvent(SystemEventType::ApplicationSuspend);
    } else {
        p.canvasW = 0;  // redraw everything on return
        system_.dispatchSystemEvent(SystemEventType::ApplicationResume);
    }
}

void WebDevice::back() {
    if (system().platform() != "android") return;
    injectKey({"back", KeyPhase::Down});
    injectKey({"back", KeyPhase::Up});
}

void WebDevice::typed(const std::string& value) {
    TextField* f = page_->inputFor;
    if (!f || ui().keyboardFocus() != f || !f->isEditable) return;
    std::string text = validUtf8(value);
    if (!f->isMultiline()) std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
    if (text == f->text) return;
    f->text = text;
    f->emitInternal({InputPhase::Editing, f->text, {}});
}

void WebDevice::pressedReturn() {
    if (page_->inputFor) ui().handleKey({"return", KeyPhase::Down});
    syncInput();
}

}  // namespace engine

extern "C" {
EMSCRIPTEN_KEEPALIVE void qz_page_pointer(void* d, int phase, int id, double x, double y) {
    static_cast<engine::WebDevice*>(d)->pointer(phase, id, x, y);
}
EMSCRIPTEN_KEEPALIVE void qz_page_visibility(void* d, int hidden) {
    static_cast<engine::WebDevice*>(d)->visibility(hidden != 0);
}
EMSCRIPTEN_KEEPALIVE void qz_page_back(void* d) {
    static_cast<engine::WebDevice*>(d)->back();
}
EMSCRIPTEN_KEEPALIVE void qz_page_input(void* d, const char* value) {
    static_cast<engine::WebDevice*>(d)->typed(value);
}
EMSCRIPTEN_KEEPALIVE void qz_page_return(void* d) {
    static_cast<engine::WebDevice*>(d)->pressedReturn();
}
EMSCRIPTEN_KEEPALIVE void qz_page_mounted(void* ready) {
    auto* fn = static_cast<std::function<void()>*>(ready);
    (*fn)();
    delete fn;
}
}
