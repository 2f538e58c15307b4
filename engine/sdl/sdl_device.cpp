// The window device: opens the window at the profile's proportions, runs the loop on the real
// clock at 60 frames per second, and presents each frame: the stage and the native UI layer
// drawn by the software renderer at the window's pixel size, straight into the window's surface.
#include "engine/sdl_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/draw_signature.h"
#include "sdl/sdl_input.h"
#include "sdl/sdl_window.h"
#include "src/device/silent_audio.h"

namespace engine {

namespace {

constexpr double kDesktopShare = 0.85;  // of the usable desktop height
// Half a second without a change, and the loop sleeps up to this long between turns.
constexpr int kStillFramesBeforeSleep = 30;
constexpr double kStillWaitMs = 100;
constexpr int kMinWindowHeight = 240;

DeviceParts partsFor(const SdlOptions& o) {
    DeviceParts p;
    p.clock = std::make_unique<RealClock>();
    p.assetsDir = o.assetsDir;
    p.dataDir = o.dataDir;
    return p;
}

// Hands the heap's free pages back to the system. Frames, scaled pictures and the data of a
// game are freed in the middle of the heap, where glibc keeps them resident (tens of MB in a
// large window); done when the screen has come to rest, so it never costs a moving frame.
void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The window's size in points: the profile's proportions, ~85% of the desktop's usable height,
// narrowed when that would be wider than the desktop.
std::pair<int, int> windowSizeFor(const DeviceProfile& profile, int wantedHeight) {
    const double aspect =
        static_cast<double>(profile.pixelWidth) / std::max(1, profile.pixelHeight);
    int h = wantedHeight;
    SDL_Rect usable{0, 0, 1280, 800};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    if (h <= 0) {
        h = static_cast<int>(std::lround(usable.h * kDesktopShare));
        int maxW = static_cast<int>(usable.w * 0.95);
        if (h * aspect > maxW) h = static_cast<int>(maxW / aspect);
        h = std::max(h, kMinWindowHeight);
    }
    int w = std::max(1, static_cast<int>(std::lround(h * aspect)));
    return {w, h};
}

}  // namespace

SdlDevice::SdlDevice(DeviceProfile profile, SdlOptions options)
    : Device(std::move(profile), partsFor(options)), win_(std::make_unique<Window>()) {
    win_->options = std::move(options);
    loop_->setDropLateFrames(true);
    http_ = makeCurlHttp(log_);
    if (win_->options.sound) {
        if (auto mixer = openMixerAudio(assetsDir_, log_)) audio_ = std::move(mixer);
    }
    ui_->openExternally = [this](const std::string& url) { return openInBrowser(url); };

    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        log_.error(std::string("no window can be opened: ") + SDL_GetError());
        return;
    }
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the frame is drawn in software
    auto [w, h] = windowSizeFor(system_.profile(), win_->options.windowHeightPx);
    win_->window = SDL_CreateWindow(win_->options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, w, h,
                                    SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win_->window) {
        log_.error(std::string("the window cannot be opened: ") + SDL_GetError());
        return;
    }
    if (!SDL_GetWindowSurface(win_->window)) {
        log_.error(std::string("the window cannot be drawn into: ") + SDL_GetError());
        SDL_DestroyWindow(win_->window);
        win_->window = nullptr;
        return;
    }
    SDL_StopTextInput();  // until a field has the keyboard focus
    log_.info("window " + std::to_string(w) + " x " + std::to_string(h) + " for " +
              system_.profile().name);
}

SdlDevice::~SdlDevice() {
    reapBrowserChildren(*win_, true);
    if (win_->window) SDL_DestroyWindow(win_->window);
    // The sound output closes before SDL does; what may still play a sound plays none.
    audio_ = std::make_unique<SilentAudio>(assetsDir_, log_);
    SDL_Quit();  // also ends SDL's D-Bus connection
}

bool SdlDevice::isOpen() const {
    return win_->window != nullptr;
}

void SdlDevice::close() {
    win_->running = false;
}

void SdlDevice::setFrameObserver(std::function<void(const FrameReport&)> observer) {
    win_->observer = std::move(observer);
}

int SdlDevice::windowPixelWidth() const {
    return win_->box.w;
}
int SdlDevice::windowPixelHeight() const {
    return win_->box.h;
}
double SdlDevice::windowContentScale() const {
    return win_->scale;
}

Point SdlDevice::contentToWindowPixel(Point c) const {
    return {c.x * win_->scale + win_->box.x, c.y * win_->scale + win_->box.y};
}

void SdlDevice::screenshotWindow(const std::string& path, std::function<void(bool)> done) {
    win_->shots.push_back({path, std::move(done)});
}

namespace {

// Where the content goes in the window's surface: the largest box at the profile's
// proportions, centred, black bars around it when the window was resized to other proportions.
void layOut(SdlDevice::Window& w, const DisplayMetrics& m, const SDL_Surface& surface) {
    int ow = surface.w, oh = surface.h, pw = 0, ph = 0;
    SDL_GetWindowSize(w.window, &pw, &ph);
    w.pointScale = pw > 0 ? static_cast<double>(ow) / pw : 1;
    const double aspect = m.visibleWidth / m.visibleHeight;
    int bw = ow, bh = static_cast<int>(std::lround(ow / aspect));
    if (bh > oh) {
        bh = oh;
        bw = static_cast<int>(std::lround(oh * aspect));
    }
    w.box = {(ow - bw) / 2, (oh - bh) / 2, std::max(1, bw), std::max(1, bh)};
    // The box is rounded to whole pixels: the larger scale covers it to its last column and
    // row (the other axis loses less than a pixel).
    w.scale = std::max(w.box.w / m.visibleWidth, w.box.h / m.visibleHeight);
}

// The window's pixels as presented, letterbox included.
bool readSurface(SDL_Surface& surface, Pixels& out) {
    out.width = surface.w;
    out.height = surface.h;
    out.rgba.resize(static_cast<std::size_t>(surface.w) * static_cast<std::size_t>(surface.h) * 4);
    return SDL_ConvertPixels(surface.w, surface.h, surface.format->format, surface.pixels,
                             surface.pitch, SDL_PIXELFORMAT_RGBA32, out.rgba.data(),
                             surface.w * 4) == 0;
}

}  // namespace

namespace {

// Whether the next frame must be drawn: the window asked for its pixels, a screenshot waits,
// or something that shows has changed since the frame drawn last.
bool needsDrawing(SdlDevice::Window& w, const DisplayObject& stage, const DisplayObject& overlay) {
    const std::uint64_t signature = drawSignature({&stage, &overlay});
    if (!w.redraw && w.shots.empty() && signature == w.drawnSignature) return false;
    if (w.redraw) w.presentWhole = true;
    w.redraw = false;
    w.drawnSignature = signature;
    return true;
}

}  // namespace

// The frame is drawn in software, so it goes straight into the window's own surface (no GPU
// renderer: less memory, and nothing to upload). Only the parts the frame repainted are
// converted into the surface and sent to the window, unless the window needs all of it.
void SdlDevice::Window::present(SdlDevice& dev, double& renderMs) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);  // follows resizes
    if (!surface) return;
    layOut(*this, dev.metrics(), *surface);
    // A new surface (or box) holds none of the frame: all of it goes in.
    const bool whole = presentWhole || surface != presentedSurface || box.x != presentedBox.x ||
                       box.y != presentedBox.y || box.w != presentedBox.w ||
                       box.h != presentedBox.h;
    if (whole) frame.invalidate();
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    if (whole && (box.w != surface->w || box.h != surface->h))
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    const int bpp = surface->format->BytesPerPixel;
    auto* dst = static_cast<Uint8*>(surface->pixels) + box.y * surface->pitch + box.x * bpp;
    // The repainted parts go straight into the surface: the window keeps the picture, so the
    // frame needs no buffer of its own.
    std::vector<SDL_Rect> sent;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<const DisplayObject*> roots{&dev.stage(), &dev.ui().overlayLayer()};
    bool drawn = dev.graphics().renderChanged(
        frame, roots, box.w, box.h, scale, {0, 0, 0, 1},
        [&](const PixelRect& r, const std::uint8_t* rgba, int pitch) {
            SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGBA32, rgba, pitch,
                              surface->format->format, dst + r.y * surface->pitch + r.x * bpp,
                              surface->pitch);
            sent.push_back({box.x + r.x, box.y + r.y, r.w, r.h});
        });
    renderMs = msSince(t0);
    if (!drawn) {
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        return;
    }
    if (!shots.empty()) {
        Pixels shot;
        bool read = readSurface(*surface, shot);
        if (!read) dev.log().error(std::string("the window cannot be read: ") + SDL_GetError());
        auto taken = std::move(shots);
        shots.clear();
        for (auto& s : taken) {
            bool ok = read && dev.graphics().writePng(shot, s.path);
            if (s.done) s.done(ok);
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole) {
        SDL_UpdateWindowSurface(window);
        presentWhole = false;
        presentedSurface = surface;
        presentedBox = box;
    } else if (!sent.empty()) {
        SDL_UpdateWindowSurfaceRects(window, sent.data(), static_cast<int>(sent.size()));
    }
}

int SdlDevice::run() {
    if (!isOpen()) return 1;
    Window& w = *win_;
    w.running = true;
    while (w.running) {
        SDL_Event ev;
        while (w.running && SDL_PollEvent(&ev)) handleSdlEvent(*this, w, ev);
        releasePendingClicks(w);
        if (!w.running || system_.exitRequested()) break;

        auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t framesBefore = loop_->frameCount();
        loop_->runUntil(clock_->sinceLaunchMs());
        updateTextInput(*this, w);
        reapBrowserChildren(w, false);
        const bool frameRan = loop_->frameCount() != framesBefore;
        const bool draw = frameRan && !w.minimised && needsDrawing(w, stage(), ui().overlayLayer());
        if (frameRan) w.stillFrames = draw ? 0 : w.stillFrames + 1;
        if (frameRan && w.stillFrames == kStillFramesBeforeSleep) releaseFreeMemory();
        if (draw) {
            FrameReport report;
            w.present(*this, report.renderMs);
            report.costMs = msSince(t0);
            report.frame = loop_->frameCount();
            report.sinceLaunchMs = clock_->sinceLaunchMs();
            if (w.observer) w.observer(report);
        }
        if (system_.exitRequested()) break;

        // Sleep until the next timer or frame, waking at once for input. A screen that has
        // stood still for a while, with nothing animating, sleeps until its next timer (at
        // most a tenth of a second): on a phone that is battery.
        const double now = clock_->sinceLaunchMs();
        const bool still = w.stillFrames >= kStillFramesBeforeSleep &&
                           !loop_->hasFrameListeners() && tweens_.runningCount() == 0;
        double wait = still ? std::min(loop_->nextTimerMs() - now, kStillWaitMs)
                            : std::min(loop_->nextEventMs() - now, w.minimised ? 50.0 : 8.0);
        if (wait >= 1 && SDL_WaitEventTimeout(&ev, static_cast<int>(wait)) == 1)
            handleSdlEvent(*this, w, ev);
    }
    w.running = false;
    return 0;
}

}  // namespace engine
