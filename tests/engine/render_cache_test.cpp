// The renderer keeps rendered texts, scaled pictures and gradients between frames: whatever
// changed between two frames (a text, its colour or opacity, an image's size, tint or opacity,
// a gradient's colours) must draw exactly as a first drawing of the new state does, and the
// screen under what moved must show the clear colour again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "device_fixture.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

// Picture files made for these tests: an opaque 2-colour one (red top half, blue bottom half)
// and one whose right half is transparent.
class RenderCache : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("qz_render_cache_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        Log log;
        Graphics g{dir.string(), log};
        Pixels p;
        p.width = p.height = 40;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(y < 20 ? 255 : 0), 0,
                                             static_cast<std::uint8_t>(y < 20 ? 0 : 255), 255});
        ASSERT_TRUE(g.writePng(p, (dir / "halves.png").string()));
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                std::size_t i =
                    (static_cast<std::size_t>(y) * 40 + static_cast<std::size_t>(x)) * 4;
                p.rgba[i] = 0;
                p.rgba[i + 1] = 200;
                p.rgba[i + 2] = 0;
                p.rgba[i + 3] = x < 20 ? 255 : 0;
            }
        ASSERT_TRUE(g.writePng(p, (dir / "half_clear.png").string()));
    }

    std::unique_ptr<HeadlessDevice> newDevice() {
        HeadlessOptions options;
        options.assetsDir = dir.string();
        auto d =
            std::make_unique<HeadlessDevice>(DeviceProfile::named("iphone4"), std::move(options));
        d->log().setMinLevel(LogLevel::Error);
        return d;
    }

    // The picture of a scene drawn for the first time on a device of its own.
    Pixels firstDrawing(const std::function<void(HeadlessDevice&)>& build) {
        auto d = newDevice();
        build(*d);
        return d->renderScreen();
    }

    static int differing(const Pixels& a, const Pixels& b) {
        if (a.width != b.width || a.height != b.height) return -1;
        int n = 0;
        for (std::size_t i = 0; i < a.rgba.size(); i += 4)
            if (std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0) ++n;
        return n;
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(RenderCache, ATextChangedBetweenFramesDrawsTheNewText) {
    struct Case {
        const char* name;
        std::function<void(Text&)> change;
    };
    const Case cases[] = {
        {"text", [](Text& t) { t.setText("WWW"); }},
        {"colour",
         [](Text& t) {
             t.setFillColor({0, 0.5f, 1, 1});
         }},
        {"opacity", [](Text& t) { t.alpha = 0.4; }},
        {"size", [](Text& t) { t.setFontSize(25); }},
        {"rotation", [](Text& t) { t.rotation = 30; }},
    };
    for (const Case& c : cases) {
        auto build = [](HeadlessDevice& d) {
            auto t = d.display().newText(&d.stage(), "III", 160, 100, TextStyle{"uncb.ttf", 20});
            t->setFillColor({1, 1, 0, 1});
            return t;
        };
        auto d = newDevice();
        auto t = build(*d);
        Pixels before = d->renderScreen();
        c.change(*t);
        Pixels after = d->renderScreen();
        Pixels fresh = firstDrawing([&](HeadlessDevice& f) { c.change(*build(f)); });
        EXPECT_GT(differing(before, after), 0) << c.name;
        EXPECT_EQ(differing(after, fresh), 0) << c.name;
    }
}

TEST_F(RenderCache, AnImageChangedBetweenFramesDrawsAsItIsNow) {
    struct Case {
        const char* name;
        std::function<void(Image&)> change;
    };
    const Case cases[] = {
        {"resized", [](Image& i) { i.setSize(90, 30); }},
        {"scaled", [](Image& i) { i.xScale = 0.37; }},
        {"opacity", [](Image& i) { i.alpha = 0.5; }},
        {"tint",
         [](Image& i) {
             i.tint = {0.5f, 1, 0.25f, 1};
         }},
        {"turned", [](Image& i) { i.rotation = 20; }},
    };
    for (const Case& c : cases) {
        auto build = [](HeadlessDevice& d) {
            auto img = d.display().newImage(&d.stage(), "halves.png", 60, 60);
            img->x = 160;
            img->y = 240;
            return img;
        };
        auto d = newDevice();
        auto img = build(*d);
        // Three frames at one size: the later ones use the scaled copy kept in the cache.
        Pixels first = d->renderScreen();
        d->renderScreen();
        EXPECT_EQ(differing(first, d->renderScreen()), 0) << c.name;
        c.change(*img);
        Pixels after = d->renderScreen();
        d->renderScreen();
        Pixels later = d->renderScreen();
        Pixels fresh = firstDrawing([&](HeadlessDevice& f) { c.change(*build(f)); });
        EXPECT_GT(differing(first, after), 0) << c.name;
        EXPECT_EQ(differing(after, fresh), 0) << c.name;
        EXPECT_EQ(differing(later, fresh), 0) << c.name;
    }
}

TEST_F(RenderCache, AGradientChangedBetweenFramesDrawsItsNewColours) {
    auto d = newDevice();
    auto r = d->display().newRect(&d->stage(), 160, 240, 100, 100);
    r->fill = Paint::radial({1, 1, 1, 1}, {0, 0, 1, 1}, 0.5);
    d->renderScreen();
    r->fill = Paint::radial({1, 1, 1, 1}, {1, 0, 0, 1}, 0.5);
    Pixels after = d->renderScreen();
    Pixels fresh = firstDrawing([](HeadlessDevice& f) {
        auto g = f.display().newRect(&f.stage(), 160, 240, 100, 100);
        g->fill = Paint::radial({1, 1, 1, 1}, {1, 0, 0, 1}, 0.5);
    });
    EXPECT_EQ(differing(after, fresh), 0);
    EXPECT_EQ(after.at(2 * 111, 2 * 191) >> 8, 0xFF0000u);  // the corner in the new outer colour
}

TEST_F(RenderCache, TheScreenUnderAnOpaqueBackgroundThatMovedAwayIsCleared) {
    auto d = newDevice();
    auto bg = d->display().newImage(&d->stage(), "halves.png", 320, 480);
    bg->x = 160;
    bg->y = 240;
    Pixels frame;
    Graphics& g = d->graphics();
    auto draw = [&] { return g.renderInto(frame, {&d->stage()}, 640, 960, 2, {0, 1, 0, 1}); };
    ASSERT_TRUE(draw());
    EXPECT_EQ(frame.at(10, 10), 0xFF0000FFu);
    bg->x = 160 + 200;  // now covers only the right part
    ASSERT_TRUE(draw());
    EXPECT_EQ(frame.at(10, 10), 0x00FF00FFu);
    EXPECT_EQ(frame.at(630, 10), 0xFF0000FFu);
    // A picture with transparent parts over the whole screen still shows the clear colour.
    bg->x = 160;
    auto glass = d->display().newImage(&d->stage(), "half_clear.png", 320, 480);
    glass->x = 160;
    glass->y = 240;
    bg->isVisible = false;
    ASSERT_TRUE(draw());
    EXPECT_EQ(frame.at(10, 10), 0x00C800FFu);
    EXPECT_EQ(frame.at(630, 10), 0x00FF00FFu);
}

TEST_F(RenderCache, AnImageTurnedAQuarterKeepsItsOrientation) {
    auto d = newDevice();
    auto img = d->display().newImage(&d->stage(), "halves.png", 60, 60);
    img->x = 160;
    img->y = 240;
    img->rotation = 90;  // clockwise: the red top half is now on the right
    Pixels p = d->renderScreen();
    EXPECT_EQ(p.at(2 * 175, 2 * 240) >> 8, 0xFF0000u);
    EXPECT_EQ(p.at(2 * 145, 2 * 240) >> 8, 0x0000FFu);
    EXPECT_EQ(p.at(2 * 160, 2 * 205) >> 8, 0u);  // nothing above the turned box
}

TEST_F(RenderCache, ObjectsFarAwayOrWithoutAPositionDrawNothing) {
    auto d = newDevice();
    const double far = 1e15, none = std::nan("");
    for (double x : {far, -far, none}) {
        auto r = d->display().newRect(&d->stage(), x, 100, 40, 40);
        r->setFillColor({1, 1, 1, 1});
        auto rounded = d->display().newRoundedRect(&d->stage(), 100, x, 40, 40, 8);
        rounded->setFillColor({1, 1, 1, 1});
        rounded->strokeWidth = 2;
        auto img = d->display().newImage(&d->stage(), "halves.png", 60, 60);
        img->x = x;
        auto turned = d->display().newImage(&d->stage(), "halves.png", 60, 60);
        turned->y = x;
        turned->rotation = 33;
        auto t = d->display().newText(&d->stage(), "Loin", x, x, TextStyle{"uncb.ttf", 20});
        t->setFillColor({1, 1, 1, 1});
    }
    auto huge = d->display().newImage(&d->stage(), "halves.png", 60, 60);
    huge->x = 100 * far;  // scaled so far that it still lies beyond the right edge
    huge->xScale = far;
    Pixels p = d->renderScreen();
    ASSERT_EQ(p.width, 640);
    int lit = 0;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4)
        lit += p.rgba[i] | p.rgba[i + 1] | p.rgba[i + 2];
    EXPECT_EQ(lit, 0);
}

TEST_F(RenderCache, RenderIntoRefusesAnImpossibleSize) {
    auto d = newDevice();
    Pixels frame;
    ASSERT_TRUE(d->graphics().renderInto(frame, {&d->stage()}, 64, 96, 0.2));
    EXPECT_EQ(frame.width, 64);
    EXPECT_FALSE(d->graphics().renderInto(frame, {&d->stage()}, 0, 96, 0.2));
    EXPECT_EQ(frame.width, 0);
    EXPECT_TRUE(frame.rgba.empty());
}

}  // namespace
}  // namespace engine::testing
