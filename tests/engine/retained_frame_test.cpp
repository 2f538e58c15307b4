// A retained frame repaints only where what it draws changed: after every kind of change (a
// text, a colour, a move, an object hidden, removed, added or brought to the front, a group's
// opacity, a list scrolled, a field typed in) its pixels must equal the same screen drawn
// whole, and a small change must repaint a small part of the screen. The same holds for the
// frames handed to a sink a band at a time (what the window and the browser do).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "device_fixture.h"

namespace engine::testing {
namespace {

namespace fs = std::filesystem;

// SetUp writes a test picture and starts a headless device on its directory; buildScreen then
// fills the stage. A test changes something and calls sameAsWhole, which draws the screen through
// two retained frames and compares both with a full drawing. The frames and the screen buffer live
// from one call to the next, so an area wrongly left out of a repaint keeps its old pixels and
// fails the comparison.
class RetainedFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's directory.
        dir = fs::path(::testing::TempDir()) / ("qz_retained_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        Log log;
        Graphics g{dir.string(), log};
        Pixels p;
        p.width = p.height = 40;
        // Red grows with y and blue with x, up to 39 * 6 = 234, so no two pixels are alike and a
        // picture redrawn slightly out of place shows up in the comparison.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(y * 6), 90,
                                             static_cast<std::uint8_t>(x * 6), 255});
        // A fatal failure here keeps the test body from running on a device without its picture.
        ASSERT_TRUE(g.writePng(p, (dir / "ramp.png").string()));
        HeadlessOptions options;
        options.assetsDir = dir.string();
        d = std::make_unique<HeadlessDevice>(DeviceProfile::named("iphone4"), std::move(options));
        d->log().setMinLevel(LogLevel::Error);
    }
    void TearDown() override {
        // The device goes before the directory it was given. The error_code form of remove_all
        // reports a failure without throwing, so a failed cleanup does not fail the test.
        d.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A screen like the answer screen: a picture under a translucent panel, a rounded and
    // stroked box, texts, a line, a group at half opacity, a list and a field.
    void buildScreen() {
        auto& disp = d->display();
        bg = disp.newImage(&d->stage(), "ramp.png", 320, 480);
        bg->x = 160;
        bg->y = 240;
        panel = disp.newRect(&d->stage(), 160, 250, 300, 440);
        // Being translucent, the panel must be blended exactly once over a freshly drawn picture:
        // repainting it over its own old pixels would change the colour.
        panel->setFillColor({0.1f, 0.1f, 0.2f, 0.6f});
        box = disp.newRoundedRect(&d->stage(), 160, 80, 200, 50, 12);
        box->setFillColor({1, 0.8f, 0.2f, 1});
        box->strokeWidth = 2;
        box->strokeColor = {1, 1, 1, 1};
        seconds = disp.newText(&d->stage(), "10", 160, 80, TextStyle{"uncb.ttf", 30});
        seconds->setFillColor({0, 0, 0, 1});
        bar = disp.newRect(&d->stage(), 20, 130, 280, 8);
        // Anchored at its left edge, the bar spans 20 to 300 and shrinks from the right only, so
        // its left end stays in place.
        bar->anchorX = 0;
        bar->setFillColor({0.2f, 0.9f, 0.3f, 1});
        line = disp.newLine(&d->stage(), {{20, 150}, {300, 170}});
        line->strokeWidth = 3;
        line->strokeColor = {1, 0, 0, 0.8f};
        group = disp.newGroup(&d->stage());
        // The opacity belongs to the group, so changing it alters the look of every answer in it
        // although none of them changed itself.
        group->alpha = 0.5;
        for (int i = 0; i < 4; ++i) {
            auto answer = disp.newRoundedRect(group.get(), 160, 200 + 45.0 * i, 260, 38, 8);
            answer->setFillColor({0.9f, 0.9f, 1, 1});
            auto label = disp.newText(group.get(), "Réponse " + std::to_string(i + 1), 160,
                                      200 + 45.0 * i, TextStyle{"uncb.ttf", 16});
            label->setFillColor({0.1f, 0.1f, 0.1f, 1});
        }
        list = d->ui().newTableView(&d->stage(), 160, 420, 280, 60);
        list->onRowRender = [this](Group& row, std::size_t i, double, double h, const Json&) {
            auto t = d->display().newText(&row, "Ligne " + std::to_string(i), 10, h / 2,
                                          TextStyle{"uncb.ttf", 14});
            t->anchorX = 0;
            t->setFillColor({1, 1, 1, 1});
        };
        // Six rows of 25 make 150 in a view 60 high, so the list can scroll. The later scroll to
        // 37 stops 12 into the second row, which leaves rows cut at the edges.
        for (int i = 0; i < 6; ++i) list->insertRow(TableRow{25, {0.3f, 0.3f, 0.5f, 1}});
        field = d->ui().newTextField(&d->stage(), 160, 460, 200, 30);
        field->placeholder = "Pseudo";
    }

    // Draws the retained frame and compares it with the screen drawn whole.
    ::testing::AssertionResult sameAsWhole(const char* step) {
        // The overlay layer comes after the stage, so it is drawn on top. The comparison only
        // holds while renderScreen draws these same roots in this order.
        std::vector<const DisplayObject*> roots{&d->stage(), &d->ui().overlayLayer()};
        const auto& m = d->metrics();
        if (!d->graphics().renderChanged(frame, roots, m.pixelWidth, m.pixelHeight, m.contentScale))
            return ::testing::AssertionFailure() << step << ": not drawn";
        // The same frames handed to a sink band by band, as a window's surface keeps them.
        screen.width = m.pixelWidth;
        screen.height = m.pixelHeight;
        // With an unchanged size, resize keeps the old contents. This is intended: a changed band
        // that is not handed to the sink leaves stale pixels here, and they are found below.
        screen.rgba.resize(static_cast<std::size_t>(m.pixelWidth) * m.pixelHeight * 4);
        // r places the band on the screen, while rgba points at the band's own first pixel and its
        // rows lie pitch bytes apart, so rows are copied one by one. On a screen 640 wide, a band
        // at x 10, y 5 starts at byte (5 * 640 + 10) * 4 = 12840.
        auto sink = [&](const PixelRect& r, const std::uint8_t* rgba, int pitch) {
            for (int y = 0; y < r.h; ++y)
                std::memcpy(&screen.rgba[(static_cast<std::size_t>(r.y + y) * screen.width +
                                          static_cast<std::size_t>(r.x)) *
                                         4],
                            rgba + static_cast<std::ptrdiff_t>(y) * pitch,
                            static_cast<std::size_t>(r.w) * 4);
        };
        // The background is spelled out only because the sink comes after it in the parameters. It
        // must match the one used for the other drawings, since moving the picture uncovers it.
        if (!d->graphics().renderChanged(sinkFrame, roots, m.pixelWidth, m.pixelHeight,
                                         m.contentScale, {0, 0, 0, 1}, sink))
            return ::testing::AssertionFailure() << step << ": not drawn to the sink";
        // With a sink the receiver keeps the pixels; a second copy in the frame would only cost
        // memory.
        if (!sinkFrame.pixels.rgba.empty())
            return ::testing::AssertionFailure() << step << ": the sink's frame kept pixels";
        Pixels whole = d->renderScreen();
        // The same check serves the frame that keeps its pixels and the copy built up from the
        // bands.
        for (const Pixels* drawn : {&frame.pixels, &screen}) {
            if (whole.width != drawn->width || whole.height != drawn->height)
                return ::testing::AssertionFailure() << step << ": another size";
            int differ = 0, firstX = -1, firstY = -1;
            for (int y = 0; y < whole.height; ++y)
                for (int x = 0; x < whole.width; ++x)
                    if (whole.at(x, y) != drawn->at(x, y)) {
                        // Only the first differing pixel is remembered, to point at the place; the
                        // rest are counted.
                        if (differ++ == 0) firstX = x, firstY = y;
                    }
            if (differ)
                return ::testing::AssertionFailure()
                       << step << (drawn == &screen ? " (sink)" : "") << ": " << differ
                       << " pixels differ, the first at " << firstX << ", " << firstY;
        }
        return ::testing::AssertionSuccess();
    }
    // The share of the screen the last draw repainted.
    double repainted() const {
        // Needs a successful draw before it, for the size in pixels. Overlapping rectangles would
        // count twice, so the result can overstate the share but not understate it.
        double px = 0;
        for (const auto& r : frame.changed) px += static_cast<double>(r.w) * r.h;
        return px / (static_cast<double>(frame.pixels.width) * frame.pixels.height);
    }

    fs::path dir;
    std::unique_ptr<HeadlessDevice> d;
    RetainedFrame frame;
    RetainedFrame sinkFrame;  // the same frames handed to a sink
    Pixels screen;            // what the sink was given
    // These handles let a test change an object after buildScreen, and they keep it alive even
    // after removeSelf has taken it off the screen.
    std::shared_ptr<Image> bg;
    std::shared_ptr<Rect> panel, bar;
    std::shared_ptr<RoundedRect> box;
    std::shared_ptr<Text> seconds;
    std::shared_ptr<Line> line;
    std::shared_ptr<Group> group;
    std::shared_ptr<TableView> list;
    std::shared_ptr<TextField> field;
};

TEST_F(RetainedFrameTest, EveryKindOfChangeDrawsAsTheWholeScreenDrawnAgain) {
    buildScreen();
    ASSERT_TRUE(sameAsWhole("first frame"));
    // Nothing was drawn before, so the first frame has to cover the whole screen.
    EXPECT_DOUBLE_EQ(repainted(), 1.0);
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on one another: each starts from the screen the one before it left, so their
    // order matters. The seconds are removed last because earlier steps still change them. Many
    // steps assign a member such as x, alpha or points instead of calling a setter, and the
    // renderer must notice those changes too.
    const Step steps[] = {
        {"seconds text", [&] { seconds->setText("9"); }},
        {"seconds colour",
         [&] {
             seconds->setFillColor({1, 0, 0, 1});
         }},
        {"bar shrinks", [&] { bar->setSize(173.4, 8); }},
        {"bar shrinks again", [&] { bar->setSize(92.15, 8); }},
        {"panel opacity",
         [&] {
             panel->setFillColor({0.1f, 0.1f, 0.2f, 0.45f});
         }},
        {"box moves half a pixel", [&] { box->x += 0.25; }},
        {"box turns", [&] { box->rotation = 7; }},
        {"line moves",
         [&] {
             line->points = {{30, 160}, {290, 150}};
         }},
        {"group fades", [&] { group->alpha = 0.8; }},
        {"an answer hidden", [&] { group->children()[2]->isVisible = false; }},
        {"an answer removed", [&] { group->children()[0]->removeSelf(); }},
        {"an answer added",
         [&] {
             // At y 380 = 200 + 45 * 4 the new box takes the slot below the four answers. The
             // local handle ends with the lambda, so the object stays on screen through its group.
             auto extra = d->display().newRoundedRect(group.get(), 160, 380, 260, 38, 8);
             extra->setFillColor({0.2f, 1, 1, 1});
         }},
        {"box to the front", [&] { box->toFront(); }},
        {"box to the back", [&] { box->toBack(); }},
        {"picture moves", [&] { bg->y += 13; }},
        {"picture tinted",
         [&] {
             bg->tint = {1, 0.5f, 0.5f, 1};
         }},
        {"list scrolled", [&] { list->scrollTo(37); }},
        {"field typed in", [&] { field->text = "zoé"; }},
        {"field focused", [&] { d->ui().setKeyboardFocus(field.get()); }},
        {"alert shown", [&] { d->ui().showAlert("Attention", "Plus de réseau", {"OK"}); }},
        {"seconds removed", [&] { seconds->removeSelf(); }},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_TRUE(sameAsWhole(s.name));
        // Drawing again without a change must leave the pixels right and report nothing. Each draw
        // replaces the list of changed rectangles, so the check below speaks of this second draw
        // only.
        EXPECT_TRUE(sameAsWhole((std::string(s.name) + ", then nothing").c_str()));
        EXPECT_TRUE(frame.changed.empty()) << s.name;
    }
}

TEST_F(RetainedFrameTest, ACountdownRepaintsOnlyItsBarAndSeconds) {
    buildScreen();
    ASSERT_TRUE(sameAsWhole("first frame"));
    // The second frame draws the picture from its scaled copy, kept from then on.
    ASSERT_TRUE(sameAsWhole("second frame"));
    for (int i = 0; i < 60; ++i) {
        // The width falls from 280 at i = 0 through 140 at i = 30 to about 4.7 at i = 59, so it
        // stays above zero.
        bar->setSize(280 * (1 - i / 60.0), 8);
        // Integer division changes the number every sixth frame: "10" for i = 0 to 5, down to "1"
        // from i = 54.
        seconds->setText(std::to_string(10 - i / 6));
        std::string step = "countdown frame " + std::to_string(i);
        ASSERT_TRUE(sameAsWhole(step.c_str()));
        // The full bar is 280 * 8 = 2240 of 320 * 480 = 153600 units, about 1.5 %, so a tenth
        // leaves room for the seconds but not for a repaint of the picture or panel.
        EXPECT_LT(repainted(), 0.1) << step;
    }
}

TEST_F(RetainedFrameTest, ANewSizeScaleOrBackgroundRepaintsEverything) {
    buildScreen();
    std::vector<const DisplayObject*> roots{&d->stage(), &d->ui().overlayLayer()};
    Graphics& g = d->graphics();
    ASSERT_TRUE(g.renderChanged(frame, roots, 640, 960, 2));
    // Half the pixels at half the scale show the same content, but no old pixel can be reused.
    ASSERT_TRUE(g.renderChanged(frame, roots, 320, 480, 1));
    EXPECT_EQ(frame.changed, (std::vector<PixelRect>{{0, 0, 320, 480}}));
    EXPECT_EQ(frame.pixels.width, 320);
    // Size and scale stay the same here, so the background alone must force the repaint.
    ASSERT_TRUE(g.renderChanged(frame, roots, 320, 480, 1, {0, 0, 1, 1}));
    EXPECT_EQ(frame.changed.size(), 1u);
    Pixels whole = g.render(roots, 320, 480, 1, {0, 0, 1, 1});
    EXPECT_EQ(std::memcmp(whole.rgba.data(), frame.pixels.rgba.data(), whole.rgba.size()), 0);
    // Pixels changed by someone else: forgotten, drawn whole again.
    std::fill(frame.pixels.rgba.begin(), frame.pixels.rgba.end(), 7);
    // The renderer goes by what it drew last, not by what the buffer holds. Without this call it
    // would find nothing changed and leave the 7s in place.
    frame.invalidate();
    ASSERT_TRUE(g.renderChanged(frame, roots, 320, 480, 1, {0, 0, 1, 1}));
    EXPECT_EQ(std::memcmp(whole.rgba.data(), frame.pixels.rgba.data(), whole.rgba.size()), 0);
    // A width of zero is refused, and the old pixels are dropped so that a caller cannot go on
    // showing them.
    EXPECT_FALSE(g.renderChanged(frame, roots, 0, 480, 1));
    EXPECT_TRUE(frame.pixels.rgba.empty());
}

}  // namespace
}  // namespace engine::testing
