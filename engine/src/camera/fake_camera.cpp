// The scripted camera: queued outcomes first, else a freshly drawn test picture, always
// handed back through the event loop.
#include <cmath>
#include <filesystem>

#include "engine/camera.h"
#include "engine/event_loop.h"
#include "engine/graphics.h"

namespace engine {

namespace {
constexpr int kPictureWidth = 480, kPictureHeight = 640;
}

FakeCamera::FakeCamera(EventLoop& loop, Graphics& graphics, std::string folder)
    : loop_(loop), graphics_(graphics), folder_(std::move(folder)) {}

std::string FakeCamera::drawTestPicture() {
    // A sky-to-sand gradient with a round "face" in the middle: enough to see the photo's
    // proportions and placement on a screenshot.
    Pixels p;
    p.width = kPictureWidth;
    p.height = kPictureHeight;
    p.rgba.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4);
    const double cx = p.width / 2.0, cy = p.height * 0.42, r = p.width * 0.28;
    for (int y = 0; y < p.height; ++y) {
        double t = static_cast<double>(y) / (p.height - 1);
        for (int x = 0; x < p.width; ++x) {
            auto* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            double d = std::hypot(x - cx, y - cy);
            if (d < r) {
                px[0] = 241, px[1] = 194, px[2] = 155;
            } else {
                px[0] = static_cast<std::uint8_t>(90 + 140 * t);
                px[1] = static_cast<std::uint8_t>(150 + 60 * t);
                px[2] = static_cast<std::uint8_t>(220 - 90 * t);
            }
            px[3] = 255;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::string path = folder_ + "/camera-" + std::to_string(capturesAsked) + ".png";
    return graphics_.writePng(p, path) ? path : std::string();
}

void FakeCamera::capturePhoto(CameraListener listener) {
    ++capturesAsked;
    std::optional<std::string> outcome;
    if (!available) {
        outcome.reset();
    } else if (!script.empty()) {
        outcome = script.front();
        script.pop_front();
    } else {
        std::string path = drawTestPicture();
        if (!path.empty()) outcome = path;
    }
    std::weak_ptr<bool> alive = alive_;
    loop_.post([alive, listener = std::move(listener), outcome] {
        if (!alive.expired() && listener) listener(outcome);
    });
}

}  // namespace engine
