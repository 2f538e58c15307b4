// The software renderer: a small stage drawn to a picture and checked pixel by pixel — fill
// colours, opacity multiplied down the tree, rotation, scale and anchors, texts, lines,
// gradients, the @2x image at content scale 2, clipping of lists, PNG and JPEG files.
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "device_fixture.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

// Draws small scenes with the software renderer and compares single pixels with colours worked out
// by hand. Two fixtures serve the tests: one draws shapes, texts and lists on the ready-made
// device, the other first writes its own picture files and then builds devices of several screen
// sizes over them. A test builds objects on a stage, renders once the scene is complete, and reads
// the returned picture through the colour helpers here. That picture is a snapshot, so a later
// change to the stage needs another render.
struct Rgba {
    int r, g, b, a;
};
// Splits a packed pixel, red in the top byte and alpha in the lowest: 0xFF0000FF becomes 255, 0,
// 0, 255.
Rgba rgba(std::uint32_t p) {
    return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 0xFF),
            static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}
::testing::AssertionResult near(std::uint32_t pixel, int r, int g, int b, int tolerance = 3) {
    // Alpha takes no part in the comparison. With the usual tolerance of 3, an expected 128
    // accepts 125 to 131, which leaves room for rounding in the blending. A read outside the
    // picture gives 0 and therefore counts as black here.
    Rgba p = rgba(pixel);
    if (std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
        std::abs(p.b - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel is (" << p.r << ", " << p.g << ", " << p.b
                                         << "), expected (" << r << ", " << g << ", " << b << ")";
}

class RenderStage : public DeviceTest {
  protected:
    // The pixel under a content point (the iPhone 4 profile has 2 pixels per unit).
    std::uint32_t at(const Pixels& p, double x, double y) {
        // The cast drops the fraction after doubling, so half units reach single pixels: (80.5,
        // 90.5) reads pixel (161, 181).
        return p.at(static_cast<int>(x * 2), static_cast<int>(y * 2));
    }
    // x and y give the centre as long as the caller leaves the anchors alone: (100, 100, 40, 20)
    // covers 80 to 120 across and 90 to 110 down. A caller that sets the anchors to 0 afterwards
    // turns the same point into the top-left corner.
    std::shared_ptr<Rect> rect(Group* parent, double x, double y, double w, double h, Color c) {
        auto r = display().newRect(parent, x, y, w, h);
        r->setFillColor(c);
        return r;
    }
    std::string tempPath(const std::string& name) {
        auto dir =
            fs::path(::testing::TempDir()) / ("qz_render_stage_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return (dir / name).string();
    }
};

TEST_F(RenderStage, PictureHasTheScreensPixelSize) {
    Pixels p = device.renderScreen();
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 960);
    EXPECT_TRUE(near(p.at(10, 10), 0, 0, 0));  // the default clear colour is black
    // Reads beyond the edges must give 0 and not touch memory outside the picture; 640 is one past
    // the last column. The comparison is exact because near would accept black of any alpha.
    EXPECT_EQ(p.at(-1, 0), 0u);
    EXPECT_EQ(p.at(640, 0), 0u);
}

TEST_F(RenderStage, RectIsDrawnInItsFillColourOverItsBox) {
    rect(&stage(), 100, 100, 40, 20, {1, 0, 0, 1});
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 100, 100), 255, 0, 0));
    EXPECT_TRUE(near(at(p, 80.5, 90.5), 255, 0, 0));    // just inside the top-left corner
    EXPECT_TRUE(near(at(p, 119.5, 109.5), 255, 0, 0));  // just inside the bottom-right corner
    // One unit beyond the left edge at 80, and on the next line one unit below the bottom edge at
    // 110.
    EXPECT_TRUE(near(at(p, 79, 100), 0, 0, 0));
    EXPECT_TRUE(near(at(p, 100, 111), 0, 0, 0));
}

TEST_F(RenderStage, OpacityIsMultipliedDownTheTree) {
    // The white background makes the opacity readable: at 0.5, red over white keeps 255 in red and
    // gets 0.5 x 255 = 128 in green and blue. At 0.25 the blue square leaves 0.75 x 255 = 191 of
    // the white.
    rect(&stage(), 160, 240, 320, 480, {1, 1, 1, 1});
    auto group = display().newGroup(&stage());
    group->alpha = 0.5;
    auto red = rect(group.get(), 100, 100, 40, 40, {1, 0, 0, 1});
    auto half = rect(group.get(), 200, 100, 40, 40, {0, 0, 1, 1});
    half->alpha = 0.5;  // 0.25 in all
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 100, 100), 255, 128, 128));
    EXPECT_TRUE(near(at(p, 200, 100), 191, 191, 255));
}

TEST_F(RenderStage, InvisibleAndTransparentObjectsAreNotDrawn) {
    auto hidden = rect(&stage(), 50, 50, 20, 20, {1, 0, 0, 1});
    hidden->isVisible = false;
    // Being open to touches must not bring an invisible object back into the picture.
    hidden->isHitTestable = true;
    auto clear = rect(&stage(), 100, 50, 20, 20, {1, 0, 0, 1});
    clear->alpha = 0;
    auto group = display().newGroup(&stage());
    group->isVisible = false;
    // This child is visible and opaque by its own settings; its parent's flag alone has to hide
    // it.
    rect(group.get(), 150, 50, 20, 20, {1, 0, 0, 1});
    Pixels p = device.renderScreen();
    for (double x : {50.0, 100.0, 150.0}) EXPECT_TRUE(near(at(p, x, 50), 0, 0, 0)) << x;
}

TEST_F(RenderStage, RotationTurnsTheBoxAroundItsAnchor) {
    auto r = rect(&stage(), 160, 240, 40, 40, {0, 1, 0, 1});
    r->rotation = 45;
    Pixels p = device.renderScreen();
    // The square becomes a diamond: its corners now point up, down, left and right.
    EXPECT_TRUE(near(at(p, 160, 240 - 26), 0, 255, 0));
    // Half the diagonal of a 40-unit square is 28.3, so a point 26 from the centre lies inside the
    // diamond, though it was outside the unturned square. The points 18 across and 18 down are the
    // opposite case: inside the square, but 18 + 18 = 36 exceeds 28.3.
    EXPECT_TRUE(near(at(p, 160 + 26, 240), 0, 255, 0));
    EXPECT_TRUE(near(at(p, 160 + 18, 240 - 18), 0, 0, 0));  // where a corner was
    EXPECT_TRUE(near(at(p, 160 - 18, 240 + 18), 0, 0, 0));
}

TEST_F(RenderStage, RotationAroundATopLeftAnchor) {
    auto r = rect(&stage(), 100, 100, 60, 10, {0, 0, 1, 1});
    r->anchorX = r->anchorY = 0;
    r->rotation = 90;  // clockwise: the bar now hangs down from (100, 100) to the left
    Pixels p = device.renderScreen();
    // The bar's 60 units of length now run down from y = 100 to 160 and its 10 units of height run
    // left from x = 100 to 90. The second point, (130, 105), is one the bar covered before it was
    // turned.
    EXPECT_TRUE(near(at(p, 95, 150), 0, 0, 255));
    EXPECT_TRUE(near(at(p, 130, 105), 0, 0, 0));
}

TEST_F(RenderStage, GroupScaleAndPositionMoveTheirChildren) {
    auto group = display().newGroup(&stage());
    group->x = 10;
    group->y = 20;
    // Only the horizontal scale changes, so the child spans 10 to 50 across but 20 to 40 down. The
    // check at y = 19 sits just above that top edge.
    group->xScale = 2;
    auto r = rect(group.get(), 0, 0, 20, 20, {1, 1, 0, 1});
    r->anchorX = r->anchorY = 0;
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 48, 30), 255, 255, 0));  // 10 + 2 x 20 = 50 is the right edge
    EXPECT_TRUE(near(at(p, 51, 30), 0, 0, 0));
    EXPECT_TRUE(near(at(p, 30, 19), 0, 0, 0));
}

TEST_F(RenderStage, RoundedRectLeavesItsCornersOut) {
    auto r = display().newRoundedRect(&stage(), 100, 100, 60, 60, 15);
    r->setFillColor({1, 1, 1, 1});
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 100, 100), 255, 255, 255));
    // The box starts at 70 and the corner's arc is centred on (85, 85). This point is 14 away on
    // both axes, 19.8 in a straight line, which is more than the radius of 15.
    EXPECT_TRUE(near(at(p, 71, 71), 0, 0, 0));         // the cut corner
    EXPECT_TRUE(near(at(p, 71, 100), 255, 255, 255));  // the straight edge
}

TEST_F(RenderStage, StrokeIsDrawnAlongTheEdge) {
    auto r = rect(&stage(), 100, 100, 60, 60, {1, 1, 1, 1});
    r->strokeColor = {1, 0, 0, 1};
    r->strokeWidth = 4;
    Pixels p = device.renderScreen();
    // The probe lies exactly on the box's left edge, where the pixel may be partly blended with
    // its surroundings, hence the wide tolerance of 40.
    EXPECT_TRUE(near(at(p, 70, 100), 255, 0, 0, 40));
    EXPECT_TRUE(near(at(p, 100, 100), 255, 255, 255));
}

TEST_F(RenderStage, RadialGradientGoesFromTheInnerToTheOuterColour) {
    auto r = rect(&stage(), 160, 240, 100, 100, {1, 1, 1, 1});
    // The radius of 0.5 is a share of the rect's size, here 50 units. The corner probe is 49 away
    // on both axes, about 69 in all, so it has the outer colour. The probe 25 units to the right
    // is half way, where red should be near 127.
    r->fill = Paint::radial({1, 1, 1, 1}, {0, 0, 1, 1}, 0.5);
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 160, 240), 255, 255, 255, 12));
    EXPECT_TRUE(near(at(p, 111, 191), 0, 0, 255, 12));  // the corner lies beyond the radius
    Rgba mid = rgba(at(p, 185, 240));                   // half way out
    EXPECT_GT(mid.r, 90);
    EXPECT_LT(mid.r, 170);
}

TEST_F(RenderStage, TextPixelsAreDrawnInsideTheTextsBoxOnly) {
    // Black text needs a light ground: on the default black screen, the pixels without text would
    // count as dark too.
    rect(&stage(), 160, 240, 320, 480, {1, 1, 1, 1});
    auto t = display().newText(&stage(), "QUIZORIA", 160, 100, TextStyle{"uncb.ttf", 30});
    t->setFillColor({0, 0, 0, 1});
    Pixels p = device.renderScreen();
    Bounds b = t->bounds();
    b = {b.xMin - 1, b.yMin - 1, b.xMax + 1, b.yMax + 1};  // glyph edges may bleed by a pixel
    int inside = 0, outside = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (rgba(p.at(x, y)).r > 100) continue;
            // Pixel positions are halved to compare them with the box, which is in content units.
            double cx = x / 2.0, cy = y / 2.0;
            (b.contains(cx, cy) ? inside : outside)++;
        }
    // Without a minimum, a text that was not drawn at all would pass the check for stray pixels.
    EXPECT_GT(inside, 500);
    EXPECT_EQ(outside, 0);
}

TEST_F(RenderStage, TextLinesAreAlignedWithinTheirWidth) {
    // Walks the columns inward from one side and returns the first that holds a dark pixel in rows
    // y0 to y1 - 1, or -1 when there is none. Calling it from both sides gives the ends of the
    // drawn text.
    auto dark = [](const Pixels& p, int y0, int y1, bool fromLeft) {
        for (int i = 0; i < p.width; ++i) {
            int x = fromLeft ? i : p.width - 1 - i;
            for (int y = y0; y < y1; ++y)
                if (rgba(p.at(x, y)).r < 100) return x;
        }
        return -1;
    };
    struct Case {
        TextAlign align;
        const char* name;
    };
    for (Case c : {Case{TextAlign::Left, "left"}, Case{TextAlign::Center, "center"},
                   Case{TextAlign::Right, "right"}}) {
        // The three cases share one stage, so the text of the previous alignment has to go before
        // the columns are searched.
        stage().removeAll();
        rect(&stage(), 160, 240, 320, 480, {1, 1, 1, 1});
        // A width of 300 centred on 160 makes the text's box run from 10 to 310, the two limits
        // used for the gaps below. No fill colour is set, so the test relies on the default text
        // colour being dark.
        TextStyle st{"uncb.ttf", 15, 300, 0, c.align};
        auto t = display().newText(&stage(), "OK", 160, 100, st);
        Pixels p = device.renderScreen();
        int first = dark(p, 180, 220, true), last = dark(p, 180, 220, false);
        // Stops here when no text was found, since a column of -1 would make the gaps meaningless.
        ASSERT_GE(first, 0) << c.name;
        // Columns go back to content units first: a first dark column of 22 is x = 11, a left gap
        // of 1.
        double leftGap = first / 2.0 - 10, rightGap = 310 - last / 2.0;
        if (c.align == TextAlign::Left) {
            EXPECT_LT(leftGap, 3) << c.name;
        } else if (c.align == TextAlign::Right) {
            EXPECT_LT(rightGap, 3) << c.name;
        } else {
            EXPECT_NEAR(leftGap, rightGap, 2) << c.name;
        }
    }
}

TEST_F(RenderStage, LineIsDrawnWithItsThickness) {
    auto l = display().newLine(&stage(), {{20, 300}, {200, 300}});
    l->strokeColor = {1, 1, 1, 1};
    l->strokeWidth = 4;
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 100, 300), 255, 255, 255));
    // A thickness of 4 around y = 300 reaches from 298 to 302, so 301.5 is still on the line and
    // 304 is off it. The last probe is past the end at x = 200.
    EXPECT_TRUE(near(at(p, 100, 301.5), 255, 255, 255));
    EXPECT_TRUE(near(at(p, 100, 304), 0, 0, 0));
    EXPECT_TRUE(near(at(p, 210, 300), 0, 0, 0));
}

TEST_F(RenderStage, TableViewRowsAreClippedToTheView) {
    auto table = device.ui().newTableView(&stage(), 160, 100, 200, 100);  // y 50..150
    for (int i = 0; i < 4; ++i) table->insertRow(TableRow{50, {1, 0, 0, 1}, Json::object()});
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 100, 60), 255, 0, 0));
    EXPECT_TRUE(near(at(p, 100, 149), 255, 0, 0));
    EXPECT_TRUE(near(at(p, 100, 160), 0, 0, 0));  // rows 3 and 4 lie below the view
    // Scrolling by 50 moves the first row up to y 0..50, entirely above the view. Without clipping
    // it would show red at y = 40, while the second row now fills 50..100.
    table->scrollTo(50);
    p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 100, 40), 0, 0, 0));  // the scrolled-away row stays inside too
    EXPECT_TRUE(near(at(p, 100, 60), 255, 0, 0));
}

TEST_F(RenderStage, AOneUnitSeparatorKeepsAPixelWhereverItFallsBelowScaleOne) {
    DeviceProfile profile;  // 0.9375 pixels per unit: a 1-unit line is thinner than a pixel
    profile.pixelWidth = 300;
    profile.pixelHeight = 450;
    HeadlessDevice d(profile);
    ASSERT_LT(d.metrics().contentScale, 1);
    // Lines at every offset within a unit, side by side: each must leave a pixel, a 1-unit
    // line across and a half-unit hairline (a list's separator) upright.
    for (int i = 0; i < 10; ++i) {
        // The steps of 20 keep the lines apart and the steps of 0.1 shift each one differently
        // against the pixel grid. At this scale the horizontal line is 0.94 pixels thick and the
        // upright one 0.47, so plain rounding could lose some of them.
        auto r = d.display().newRect(&d.stage(), 10 + i * 20, 100 + i * 0.1, 10, 1);
        r->anchorX = r->anchorY = 0;
        r->setFillColor({1, 0, 0, 1});
        auto v = d.display().newRect(&d.stage(), 10 + i * 20 + i * 0.1, 200, 0.5, 10);
        v->anchorX = v->anchorY = 0;
        v->setFillColor({0, 0, 1, 1});
    }
    // A bar squashed flat (as the menu's bars before they unfold) still draws nothing.
    auto flat = d.display().newRect(&d.stage(), 0, 300, 320, 60);
    flat->setFillColor({0, 1, 0, 1});
    // 60 x 0.001 leaves 0.06 units, far thinner than the half-unit hairline. The minimum of one
    // pixel must not apply to it, or a folded bar would show as a line.
    flat->yScale = 0.001;
    Pixels p = d.renderScreen();
    // The fixture's own pixel lookup assumes two pixels per unit, so positions on this device are
    // multiplied by its real scale.
    double k = d.metrics().contentScale;
    for (int i = 0; i < 10; ++i) {
        int px = static_cast<int>((15 + i * 20) * k);
        int red = 0, blue = 0;
        // The window of content rows 98 to 103 becomes pixel rows 91 to 95, wide enough for all
        // ten offsets. Counting exactly one nearly pure red pixel rules out a lost line, a doubled
        // one and one smeared faintly over two rows.
        for (int y = static_cast<int>(98 * k); y < static_cast<int>(103 * k); ++y)
            red += near(p.at(px, y), 255, 0, 0) ? 1 : 0;
        int py = static_cast<int>(205 * k);
        for (int x = static_cast<int>((8 + i * 20) * k); x < static_cast<int>((13 + i * 20) * k);
             ++x)
            blue += near(p.at(x, py), 0, 0, 255) ? 1 : 0;
        EXPECT_EQ(red, 1) << "horizontal line " << i;
        EXPECT_EQ(blue, 1) << "vertical line " << i;
    }
    for (int x = 0; x < p.width; ++x)
        ASSERT_FALSE(near(p.at(x, static_cast<int>(300 * k)), 0, 255, 0));
}

TEST_F(RenderStage, MissingImageIsAGreyBox) {
    // No picture can supply a size here, so the box takes the 40 x 40 that was asked for. A
    // missing file leaves the image unloaded and the rest of the screen still renders.
    auto img = display().newImage(&stage(), "images/does_not_exist.png", 40, 40);
    img->x = 100;
    img->y = 100;
    EXPECT_FALSE(img->isLoaded());
    Pixels p = device.renderScreen();
    EXPECT_TRUE(near(at(p, 100, 100), 153, 153, 153));
    EXPECT_TRUE(loggedSomething("does_not_exist"));
}

TEST_F(RenderStage, ScreenshotIsAReadablePng) {
    rect(&stage(), 160, 240, 100, 100, {0, 0.5f, 1, 1});
    std::string path = tempPath("shot.png");
    ASSERT_TRUE(device.screenshot(path));
    SDL_Surface* s = IMG_Load(path.c_str());
    ASSERT_NE(s, nullptr) << IMG_GetError();
    // The conversion fixes the byte order to red, green, blue, alpha whatever format the decoder
    // chose, so px[0] below is red. It makes a new surface, which is why the decoded one is freed
    // separately.
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->w, 640);
    EXPECT_EQ(c->h, 960);
    // Rows are stepped by pitch because a surface may pad them. Pixel (320, 480) is content point
    // (160, 240), the middle of the rect.
    auto* px = static_cast<Uint8*>(c->pixels) + 480 * c->pitch + 320 * 4;
    EXPECT_EQ(px[0], 0);
    // 0.5 x 255 is 127.5, so either rounding is accepted.
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_EQ(px[2], 255);
    SDL_FreeSurface(c);
    // An empty picture and a folder that does not exist must both be reported by the return value.
    EXPECT_FALSE(device.graphics().writePng(Pixels{}, tempPath("empty.png")));
    EXPECT_FALSE(device.graphics().writePng(device.renderScreen(), "/nonexistent-dir/x.png"));
}

// Images: the "@2x" file is drawn at content scale 2, the plain one at scale 1, both at the
// image's nominal size.
class RenderImages : public ::testing::Test {
  protected:
    // Gives every variant of token its own colour, so a drawn pixel tells which file was used: red
    // for plain, blue for @2x, green for @4x. The file named only has a @2x variant and no plain
    // one, for the case where nothing fits at scale 1.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("qz_render_images_" + std::to_string(::getpid()));
        fs::create_directories(dir / "images");
        Log log;
        Graphics g{dir.string(), log};
        writeSolid(g, (dir / "images/token.png").string(), 10, {255, 0, 0});
        writeSolid(g, (dir / "images/token@2x.png").string(), 20, {0, 0, 255});
        writeSolid(g, (dir / "images/token@4x.png").string(), 40, {0, 255, 0});
        writeSolid(g, (dir / "images/only@2x.png").string(), 20, {0, 0, 255});
    }
    static void writeSolid(Graphics& g, const std::string& path, int side, std::array<int, 3> c) {
        Pixels p;
        p.width = p.height = side;
        for (int i = 0; i < side * side; ++i)
            p.rgba.insert(p.rgba.end(),
                          {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                           static_cast<std::uint8_t>(c[2]), 255});
        // A failed assertion returns from this helper alone; SetUp still goes on to the next file.
        ASSERT_TRUE(g.writePng(p, path));
    }
    void TearDown() override {
        // With an error code, a folder that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(RenderImages, VariantIsChosenByContentScale) {
    Log log;
    Graphics g{dir.string(), log};
    struct Case {
        const char* file;
        double scale;
        const char* expected;  // "" = no file
    };
    // The choice changes at 1.5 and at 3, with 1.49 and 2.99 testing just below those limits. At
    // scale 1 a lone @2x file is not taken as a substitute.
    const Case cases[] = {
        {"images/token.png", 1, "images/token.png"},
        {"images/token.png", 1.49, "images/token.png"},
        {"images/token.png", 1.5, "images/token@2x.png"},
        {"images/token.png", 2, "images/token@2x.png"},
        {"images/token.png", 2.99, "images/token@2x.png"},
        {"images/token.png", 3, "images/token@4x.png"},
        {"images/only.png", 2, "images/only@2x.png"},
        {"images/only.png", 1, ""},
        {"images/none.png", 2, ""},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        // An empty expectation must stay an empty string; joining it to the folder would give the
        // folder's own path instead.
        std::string want = *c.expected ? (dir / c.expected).string() : "";
        EXPECT_EQ(g.resolveImage(c.file, c.scale), want) << c.file << " at " << c.scale;
    }
    std::string absolute = (dir / "images/token.png").string();
    EXPECT_EQ(g.resolveImage(absolute, 2), (dir / "images/token@2x.png").string());
    EXPECT_EQ(g.imageSize((dir / "images/token@2x.png").string()), std::make_pair(20, 20));
    EXPECT_EQ(g.imageSize((dir / "images/none.png").string()), std::nullopt);
}

TEST_F(RenderImages, TheTwoTimesFileIsDrawnAtContentScaleTwo) {
    struct Case {
        int pixelWidth, pixelHeight;
        int r, g, b;
    };
    for (Case c :
         {Case{320, 480, 255, 0, 0}, Case{640, 960, 0, 0, 255}, Case{960, 1440, 0, 255, 0}}) {
        DeviceProfile profile;
        profile.pixelWidth = c.pixelWidth;
        profile.pixelHeight = c.pixelHeight;
        HeadlessOptions options;
        options.assetsDir = dir.string();
        HeadlessDevice d(profile, std::move(options));
        auto img = d.display().newImage(&d.stage(), "images/token.png");
        img->x = 50;
        img->y = 50;
        EXPECT_DOUBLE_EQ(img->width(), 10) << c.pixelWidth;
        double scale = d.metrics().contentScale;
        Pixels p = d.renderScreen();
        EXPECT_TRUE(
            near(p.at(static_cast<int>(50 * scale), static_cast<int>(50 * scale)), c.r, c.g, c.b))
            << c.pixelWidth;
        // The 10-unit image covers 45 to 55, so 56 is just outside. At scale 3 the 40-pixel file
        // drawn at its own pixel size would reach 56.7 and fail here.
        EXPECT_TRUE(near(p.at(static_cast<int>(56 * scale), static_cast<int>(50 * scale)), 0, 0, 0))
            << c.pixelWidth;
    }
}

TEST_F(RenderImages, ANineSlicedFrameKeepsItsBorderWidthAtAnySize) {
    // A 10 x 10 frame (in its @2x file): a border of 2 units in blue around green.
    Log log;
    Graphics g{dir.string(), log};
    Pixels frame;
    frame.width = frame.height = 20;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // 4 pixels out of 20 on each side, which is 2 units at two pixels per unit.
            bool border = x < 4 || y < 4 || x >= 16 || y >= 16;
            frame.rgba.insert(frame.rgba.end(), {0, static_cast<std::uint8_t>(border ? 0 : 255),
                                                 static_cast<std::uint8_t>(border ? 255 : 0), 255});
        }
    ASSERT_TRUE(g.writePng(frame, (dir / "images/frame@2x.png").string()));
    HeadlessOptions options;
    options.assetsDir = dir.string();
    HeadlessDevice d(DeviceProfile::named("iphone4"), std::move(options));
    auto sliced = d.display().newImage(&d.stage(), "images/frame.png", 100, 60);
    sliced->anchorX = sliced->anchorY = 0;
    sliced->x = sliced->y = 10;
    // The slices are in content units, so 2 stands for 4 pixels of the @2x file. The frame then
    // covers 10 to 110 by 10 to 70 with a border still 2 units thick: 108.5 is on it and 106.5
    // inside it.
    sliced->slice = {2, 2, 2, 2};
    auto stretched = d.display().newImage(&d.stage(), "images/frame.png", 100, 60);
    stretched->anchorX = stretched->anchorY = 0;
    stretched->x = 10;
    stretched->y = 100;
    EXPECT_DOUBLE_EQ(sliced->pixelsPerUnit, 2);
    Pixels p = d.renderScreen();
    auto at = [&](double x, double y) {
        return p.at(static_cast<int>(x * 2), static_cast<int>(y * 2));
    };
    struct Case {
        double x, y;
        bool border;
        const char* where;
    };
    for (const Case& c : {Case{11, 11, true, "corner"}, Case{60, 11, true, "top edge"},
                          Case{11, 40, true, "left edge"}, Case{108.5, 68.5, true, "far corner"},
                          Case{13, 13, false, "just inside the corner"},
                          Case{60, 40, false, "middle"}, Case{106.5, 66.5, false, "inside far"}}) {
        if (c.border)
            EXPECT_TRUE(near(at(c.x, c.y), 0, 0, 255)) << c.where;
        else
            EXPECT_TRUE(near(at(c.x, c.y), 0, 255, 0)) << c.where;
    }
    // Without slices the border grows with the picture: 20 units at the sides.
    EXPECT_TRUE(near(at(25, 140), 0, 0, 255));
}

TEST_F(RenderImages, TintMultipliesTheImagesColours) {
    HeadlessOptions options;
    options.assetsDir = dir.string();
    HeadlessDevice d(DeviceProfile::named("iphone4"), std::move(options));
    auto img = d.display().newImage(&d.stage(), "images/token.png", 20, 20);  // the blue @2x
    img->x = img->y = 50;
    img->tint = {0.5f, 0.5f, 0.5f, 1};
    Pixels p = d.renderScreen();
    // Half of the blue 255 is 127.5, and the file's zero red and green stay zero.
    EXPECT_TRUE(near(p.at(100, 100), 0, 0, 128));
}

// A translucent fill is blended several pixels at a time where the processor allows, one at a
// time otherwise: a wide rect must give every pixel exactly what one-pixel rects give over the
// same background, whatever the run's length.
TEST_F(RenderStage, ATranslucentRectBlendsEachPixelAsOnePixelRectsDo) {
    // In pixels (half a content unit each): a column of its own colour under every x.
    auto box = [&](double x, double y, double w, double h, Color c) {
        // Turns a pixel rectangle given by its top-left corner into the centre and size in content
        // units that rect expects: pixel (2, 5) of size 1 x 1 becomes centre (1.25, 2.75), size
        // 0.5.
        rect(&stage(), (x + w / 2) / 2, (y + h / 2) / 2, w / 2, h / 2, c);
    };
    // Neighbouring columns differ in colour, so a blend that read the background of the wrong
    // pixel would show up.
    for (int x = 0; x < 40; ++x)
        box(x, 0, 1, 200,
            {static_cast<float>(x * 6 % 256) / 255.f,
             static_cast<float>((x * 37 + 11) % 256) / 255.f,
             static_cast<float>((255 - x * 5) % 256) / 255.f, 1});
    const Color glass{0.9f, 0.2f, 0.6f, 0.37f};
    // Lengths below, at and above 4 and 8, plus longer ones that leave a remainder, so that both
    // whole groups of pixels and leftovers are blended.
    const std::vector<int> widths{1, 3, 4, 5, 7, 8, 13, 27};
    int y = 5;
    for (int width : widths) {
        // Each width takes three rows: the wide rect on y, the one-pixel rects on y + 1, and y + 2
        // left as bare background for comparison.
        box(2, y, width, 1, glass);  // one run of `width` pixels
        for (int x = 2; x < 2 + width; ++x) box(x, y + 1, 1, 1, glass);
        y += 3;
    }
    Pixels p = device.renderScreen();
    // Starts again at the first group and steps by 3 as the drawing loop did; the two loops must
    // keep the same layout.
    y = 5;
    for (int width : widths) {
        for (int x = 0; x < 40; ++x) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", x " << x);
            // The comparison is exact, with no tolerance, and runs over all 40 columns, so pixels
            // beside the glass are checked as well.
            EXPECT_EQ(p.at(x, y), p.at(x, y + 1));
        }
        EXPECT_NE(p.at(2 + width - 1, y), p.at(2 + width - 1, y + 2));  // the glass shows
        EXPECT_EQ(p.at(2 + width, y), p.at(2 + width, y + 2));          // and ends there
        y += 3;
    }
}

}  // namespace
}  // namespace engine::testing
