// The window sends only the parts of a frame that changed into its surface: what the window
// shows after frames that changed a little (a countdown's bar and seconds) and one that moved
// everything must be the frame drawn whole. A real SDL window on SDL's offscreen video driver
// (a window surface in memory, no display needed), on the real clock for a few dozen frames.
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sdl_device.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Pixels of the window's screenshot that differ (in colour) from the frame drawn whole at the
// window's box; -1 when the screenshot cannot be read.
int differingFromWhole(SdlDevice& dev, const std::string& shot) {
    SDL_Surface* read = IMG_Load(shot.c_str());
    if (!read) return -1;
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(read, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(read);
    if (!rgba) return -1;
    const int w = dev.windowPixelWidth(), h = dev.windowPixelHeight();
    Pixels whole = dev.graphics().render({&dev.stage(), &dev.ui().overlayLayer()}, w, h,
                                         dev.windowContentScale());
    const Point origin = dev.contentToWindowPixel({0, 0});
    const int ox = static_cast<int>(std::lround(origin.x)),
              oy = static_cast<int>(std::lround(origin.y));
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* p = static_cast<const std::uint8_t*>(rgba->pixels) +
                            (y + oy) * rgba->pitch + (x + ox) * 4;
            std::uint32_t shown =
                std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8;
            if ((whole.at(x, y) & 0xFFFFFF00u) != shown) ++differ;
        }
    SDL_FreeSurface(rgba);
    return differ;
}

TEST(SdlWindowFrames, TheWindowShowsPartlyRepaintedFramesAsTheWholeFrameDrawnAgain) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("qz_window_frames_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    SdlOptions options;
    options.sound = false;
    options.windowHeightPx = 600;
    options.dataDir = (dir / "data").string();
    {
        SdlDevice dev(DeviceProfile::named("iphone4"), options);
        dev.log().setMinLevel(LogLevel::Error);
        if (!dev.isOpen()) GTEST_SKIP() << "SDL's offscreen video driver is not available";
        auto& d = dev.display();
        auto panel = d.newRect(&dev.stage(), 160, 240, 300, 440);
        panel->setFillColor({0.2f, 0.3f, 0.6f, 0.7f});
        auto bar = d.newRect(&dev.stage(), 20, 60, 280, 10);
        bar->anchorX = 0;
        bar->setFillColor({0.9f, 0.8f, 0.1f, 1});
        auto seconds = d.newText(&dev.stage(), "10", 160, 120, TextStyle{"uncb.ttf", 40});
        seconds->setFillColor({1, 1, 1, 1});
        auto box = d.newRoundedRect(&dev.stage(), 160, 300, 200, 80, 14);
        box->setFillColor({1, 1, 1, 0.9f});

        std::vector<int> differing;
        int frame = 0;
        dev.loop().addFrameListener([&](double) {
            ++frame;
            bar->setSize(280 - 4.5 * frame, 10);  // every frame
            if (frame % 7 == 0) seconds->setText(std::to_string(10 - frame / 7));
            if (frame == 25) box->y += 40;   // a larger change
            if (frame == 30) panel->x += 3;  // everything under it
            if (frame == 12 || frame == 26 || frame == 31 || frame == 40) {
                std::string shot = (dir / ("frame-" + std::to_string(frame) + ".png")).string();
                dev.screenshotWindow(shot, [&, shot](bool written) {
                    differing.push_back(written ? differingFromWhole(dev, shot) : -2);
                });
            }
            if (frame == 45) dev.close();
        });
        dev.run();
        EXPECT_EQ(differing, (std::vector<int>{0, 0, 0, 0}));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace engine
