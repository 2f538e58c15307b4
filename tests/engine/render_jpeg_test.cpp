// Saving a displayed object as a JPEG file: the object's own bounds (parts outside the screen
// included), drawn with its transform and opacity, transparent areas white; the file reads
// back as a JPEG of that size.
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "device_fixture.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

class SaveJpeg : public DeviceTest {
  protected:
    std::string path(const std::string& name) {
        auto dir =
            fs::path(::testing::TempDir()) / ("qz_render_jpeg_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return (dir / name).string();
    }
    // The file decoded to RGBA, or null.
    static SDL_Surface* load(const std::string& file) {
        SDL_Surface* s = IMG_Load(file.c_str());
        if (!s) return nullptr;
        SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(s);
        return c;
    }
    static std::array<int, 3> rgb(SDL_Surface* s, int x, int y) {
        auto* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * 4;
        return {p[0], p[1], p[2]};
    }
    static bool near(std::array<int, 3> c, int r, int g, int b, int tolerance = 12) {
        return std::abs(c[0] - r) <= tolerance && std::abs(c[1] - g) <= tolerance &&
               std::abs(c[2] - b) <= tolerance;
    }
};

TEST_F(SaveJpeg, TheObjectIsSavedOverItsWholeBoundsWithTransparencyWhite) {
    // A photo group half outside the screen: red on the left, a gap, blue on the right.
    auto photo = display().newGroup(&stage());
    photo->x = -50;
    photo->y = 100;
    auto left = display().newRect(photo.get(), 0, 0, 40, 60);
    left->anchorX = left->anchorY = 0;
    left->setFillColor({1, 0, 0, 1});
    auto right = display().newRect(photo.get(), 60, 0, 40, 60);
    right->anchorX = right->anchorY = 0;
    right->setFillColor({0, 0, 1, 1});
    std::string file = path("photo.jpg");
    ASSERT_TRUE(device.graphics().saveJpeg(*photo, 2, file));

    std::ifstream in(file, std::ios::binary);
    unsigned char magic[3] = {};
    in.read(reinterpret_cast<char*>(magic), 3);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);  // a JPEG's start-of-image marker
    SDL_Surface* s = load(file);
    ASSERT_NE(s, nullptr) << IMG_GetError();
    EXPECT_EQ(s->w, 200);
    EXPECT_EQ(s->h, 120);
    EXPECT_TRUE(near(rgb(s, 40, 60), 255, 0, 0));       // off screen, still saved
    EXPECT_TRUE(near(rgb(s, 100, 60), 255, 255, 255));  // the gap: transparent, so white
    EXPECT_TRUE(near(rgb(s, 160, 60), 0, 0, 255));
    SDL_FreeSurface(s);
}

TEST_F(SaveJpeg, OpacityAndScaleAreThoseOnScreen) {
    auto parent = display().newGroup(&stage());
    parent->alpha = 0.5;
    auto img = display().newRect(parent.get(), 100, 100, 20, 10);
    img->setFillColor({0, 0, 0, 1});
    img->xScale = 2;
    std::string file = path("half.jpg");
    ASSERT_TRUE(device.graphics().saveJpeg(*img, 2, file));
    SDL_Surface* s = load(file);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 80);
    EXPECT_EQ(s->h, 20);
    EXPECT_TRUE(near(rgb(s, 40, 10), 128, 128, 128));  // black at half opacity over white
    SDL_FreeSurface(s);
}

TEST_F(SaveJpeg, NothingToSaveOrNowhereToWriteFails) {
    auto empty = display().newGroup(&stage());
    EXPECT_FALSE(device.graphics().saveJpeg(*empty, 2, path("empty.jpg")));
    auto r = display().newRect(&stage(), 10, 10, 10, 10);
    EXPECT_FALSE(device.graphics().saveJpeg(*r, 2, "/nonexistent-dir/photo.jpg"));
    EXPECT_TRUE(loggedSomething("photo.jpg"));
    // The screen still renders as before.
    EXPECT_EQ(device.renderScreen().width, 640);
}

}  // namespace
}  // namespace engine::testing
