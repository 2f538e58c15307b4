// Images placed from files: the @2x/@4x variant is chosen by the content scale while the image
// keeps its nominal size in content units; a given size wins.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/headless.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Writes small solid PNG files into a temporary folder, then checks which of them a device loads
// for a requested name and how large the image comes out. The constructor prepares the files with
// a throwaway device, and the destructor deletes the folder. In between, deviceWithScale makes
// devices that share the folder but differ in screen width, which is what changes the content
// scale.
class ImagePlacementTest : public ::testing::Test {
  protected:
    ImagePlacementTest() {
        std::string pattern = (fs::temp_directory_path() / "qz-assets-XXXXXX").string();
        assets = ::mkdtemp(pattern.data());
        HeadlessDevice writer(DeviceProfile::named("iphone4"));
        writer.log().setMinLevel(LogLevel::Error);
        // ASSERT_TRUE needs a function returning void, which a constructor is not, hence the
        // lambda. A failed write leaves just the lambda, and the constructor goes on.
        auto png = [&](const std::string& name, int w, int h) {
            Pixels p;
            p.width = w;
            p.height = h;
            p.rgba.assign(static_cast<std::size_t>(w * h * 4), 200);
            ASSERT_TRUE(writer.graphics().writePng(p, assets + "/" + name));
        };
        png("a.png", 10, 6);
        png("a@2x.png", 20, 12);
        png("a@4x.png", 40, 24);
        png("b.png", 10, 6);
    }
    ~ImagePlacementTest() override { fs::remove_all(assets); }
    std::unique_ptr<HeadlessDevice> deviceWithScale(int pixelWidth) {
        DeviceProfile p;
        p.pixelWidth = pixelWidth;
        // Keeps a 2:3 screen: 640 gives 960, and 1125 gives 1687 after integer division.
        p.pixelHeight = pixelWidth * 3 / 2;
        HeadlessOptions o;
        o.assetsDir = assets;
        auto d = std::make_unique<HeadlessDevice>(p, std::move(o));
        d->log().setMinLevel(LogLevel::Error);
        return d;
    }
    std::string assets;
};

TEST_F(ImagePlacementTest, VariantFollowsTheContentScaleAndTheSizeStaysNominal) {
    struct Row {
        int pixelWidth;
        const char* file;
        const char* read;
        int pixels;
    } rows[] = {{320, "a.png", "a.png", 10},
                {640, "a.png", "a@2x.png", 20},
                {1125, "a.png", "a@4x.png", 40},
                {640, "b.png", "b.png", 10},
                {1125, "b.png", "b.png", 10}};
    for (const Row& r : rows) {
        auto d = deviceWithScale(r.pixelWidth);
        auto img = d->display().newImage(&d->stage(), r.file);
        ASSERT_TRUE(img->isLoaded()) << r.file;
        EXPECT_EQ(fs::path(img->resolvedPath()).filename(), r.read) << r.pixelWidth;
        EXPECT_EQ(img->pixelWidth, r.pixels) << r.pixelWidth;
        EXPECT_DOUBLE_EQ(img->width(), 10) << r.pixelWidth << " " << r.file;
        EXPECT_DOUBLE_EQ(img->height(), 6) << r.pixelWidth << " " << r.file;
        EXPECT_EQ(img->imageFile(), r.file);
    }
    auto d = deviceWithScale(640);
    auto sized = d->display().newImage(&d->stage(), "a.png", 100, 60);
    EXPECT_DOUBLE_EQ(sized->width(), 100);
    sized->x = 50;
    sized->y = 50;
    // The image is centred on (50, 50), so its left edge is 50 - 100 / 2 = 0 and its bottom edge
    // 50 + 60 / 2 = 80.
    Bounds b = sized->bounds();
    EXPECT_DOUBLE_EQ(b.xMin, 0);
    EXPECT_DOUBLE_EQ(b.yMax, 80);
}

}  // namespace
}  // namespace engine
