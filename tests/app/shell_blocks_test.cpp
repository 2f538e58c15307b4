// The UI building blocks: the weighted linear layout's shares and placement, the countdown
// bar on the virtual clock, the text button, the logo and the orange separator.
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

// The test framework builds a new fixture object for every test and runs SetUp before the body, so
// no bar, button or clock time carries over and app() can be used from a test's first line.
class Blocks : public ::testing::Test {
  protected:
    void SetUp() override { phone.start(); }
    ShellPhone phone;
    App& app() { return *phone.app; }
};

// ---------------------------------------------------------------- linear layout

struct Item {
    // The cases below set exactly one of the two: a weight takes a part of the free length, a size
    // is taken as it is. An empty pair of braces leaves the other unset.
    std::optional<double> weight, size;
    double anchor = 0;
    double fill = 1;  // the object's height as a fraction of its share
};

struct LayoutCase {
    const char* what;
    std::vector<Item> items;
    double length;
    LayoutMargins margins;
    // Below 1 or exactly 1 it is a weight shared among the gaps, 20 is a length in units for each
    // gap, and 0 leaves no gap.
    double spacing;
    std::vector<double> sizes;  // handed to each create
    std::vector<double> tops;   // each object's upper edge in the layout
};

// The first case leaves 300 - 80 - 107 - 2 * 20 = 73 units, so each weight of 1 gets 36.5, and the
// second object starts at 40 + 107 + 20 = 167.
TEST_F(Blocks, LinearLayoutSharesTheFreeLengthAfterFixedSizesAndGaps) {
    // With margins and the fixed item gone, 300 - 80 - 107 = 113 units are free for weights 1 + 1
    // + 0.8 = 2.8. An item gets about 40.36, and the spacing's 32.29 is split over two gaps of
    // about 16.14. With a single item there is no gap: it gets 300 / 1.5 = 200 and the other 100
    // stay empty.
    const double share2 = 113 / 2.8, gap2 = 113 * 0.8 / 2.8 / 2;
    const std::vector<LayoutCase> cases = {
        {"fixed 107, two weights, margins 40, gap 20",
         {{{}, 107}, {1, {}}, {1, {}}},
         300,
         LayoutMargins::both(40),
         20,
         {107, 36.5, 36.5},
         {40, 167, 223.5}},
        {"the same with a spacing weight of 0.8",
         {{{}, 107}, {1, {}}, {1, {}}},
         300,
         LayoutMargins::both(40),
         0.8,
         {107, share2, share2},
         {40, 147 + gap2, 147 + gap2 + share2 + gap2}},
        {"one item and a spacing weight", {{1, {}}}, 300, {}, 0.5, {200}, {0}},
        {"a spacing of exactly 1 is a weight",
         {{1, {}}, {1, {}}},
         300,
         {},
         1,
         {100, 100},
         {0, 200}},
        {"no spacing, margins on each end",
         {{1, {}}, {3, {}}},
         200,
         {10, 30},
         0,
         {40, 120},
         {10, 50}},
        {"anchors 0.5 and 1 and objects smaller than their share",
         {{1, {}, 0.5, 0.5}, {1, {}, 1, 0.5}, {{}, 20, 0.25}},
         220,
         {},
         0,
         {100, 100, 20},
         {0, 50, 100}},
    };
    for (const auto& c : cases) {
        std::vector<double> sizes;
        std::vector<std::shared_ptr<engine::Rect>> made;
        std::vector<LayoutItem> items;
        for (const auto& it : c.items) {
            LayoutItem li;
            li.weight = it.weight;
            li.size = it.size;
            // The item is copied into the closure because new_ calls it only after this loop is
            // over; the vectors are captured by reference so that the checks below can read what
            // was recorded.
            li.create = [&, it](double size) {
                sizes.push_back(size);
                // The object may be smaller than the share it was given. In the last case the
                // first share is 100 but the object is 50 high, and the next one is expected at
                // 50, not 100: placement follows the real extents.
                auto r = phone.device.display().newRect(nullptr, 160, 0, 100, size * it.fill);
                r->anchorY = it.anchor;
                made.push_back(r);
                return r;
            };
            items.push_back(li);
        }
        auto group =
            app().linearLayout->new_(items, LinearLayout::VERTICAL, c.length, c.margins, c.spacing);
        // One call of create per item, in item order. This has to hold before the loop below uses
        // the same index for sizes, made and the expected values.
        ASSERT_EQ(sizes.size(), c.sizes.size()) << c.what;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_NEAR(sizes[i], c.sizes[i], 1e-9) << c.what << ", item " << i;
            if (c.items[i].anchor == 0.25) continue;  // other anchors: placed by their extent
            EXPECT_NEAR(made[i]->bounds().yMin, c.tops[i], 1e-9) << c.what << ", item " << i;
        }
        // The group reaches from 0 to the full length even when the objects do not: in the first
        // case the first object starts at 40 and the last ends at 260.
        EXPECT_NEAR(group->bounds().yMin, 0, 1e-9) << c.what;
        EXPECT_NEAR(group->bounds().yMax, c.length, 1e-9) << c.what;
    }
}

// Two items of 50 with a gap of 10 fill only 40 to 150 of the 300 units, so the bounds show
// whether the margins and the unused end count as part of the group.
TEST_F(Blocks, LinearLayoutSpansExactlyItsLengthSoCentringCentresTheBlock) {
    LayoutItem small;
    small.size = 50;
    small.create = [&](double size) {
        auto r = phone.device.display().newRect(nullptr, 160, 0, 80, size);
        r->anchorY = 0;
        return r;
    };
    auto group = app().linearLayout->new_({small, small}, LinearLayout::VERTICAL, 300,
                                          LayoutMargins::both(40), 10);
    auto b = group->bounds();
    EXPECT_NEAR(b.yMin, 0, 1e-9);
    EXPECT_NEAR(b.yMax, 300, 1e-9);
    EXPECT_NEAR(b.xMin, 120, 1e-9);  // the items' width, not the screen's
    EXPECT_NEAR(b.xMax, 200, 1e-9);
    // The two rectangles that give it its length are not drawn and take no touches.
    ASSERT_EQ(group->numChildren(), 4u);
    // The items come first among the children, at 0 and 1, and the two length-giving rectangles
    // after them.
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_FALSE(group->child(i).isVisible);
        EXPECT_FALSE(group->child(i).isHitTestable);
    }
    app().dim.centerV(*group);
    // The middle of bounds 0 to 300 lies 150 below the group's origin. Were the bounds only those
    // of the items, 40 to 150, the middle would be at 95 and the block would end up elsewhere.
    EXPECT_NEAR(group->y, app().dim.centerY - 150, 1e-9);
}

TEST_F(Blocks, LinearLayoutDefaultsToTheScreensLengthAlongItsAxis) {
    std::vector<double> sizes;
    LayoutItem weighted;
    weighted.weight = 1;
    weighted.create = [&](double size) {
        sizes.push_back(size);
        auto r = phone.device.display().newRect(nullptr, 0, 0, size, 10);
        r->anchorX = 0;
        return r;
    };
    // No length, margins or spacing are passed, so the two equal weights split the whole screen
    // width in halves.
    auto row = app().linearLayout->new_({weighted, weighted}, LinearLayout::HORIZONTAL);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_DOUBLE_EQ(sizes[0], app().dim.screenWidth / 2);
    EXPECT_NEAR(row->bounds().xMax, app().dim.screenWidth, 1e-9);
    // Both layouts record into the same vector; it is emptied so that index 0 is the vertical
    // layout's share.
    sizes.clear();
    app().linearLayout->new_({weighted}, LinearLayout::VERTICAL);
    EXPECT_DOUBLE_EQ(sizes.at(0), app().dim.screenHeight);
}

// ---------------------------------------------------------------- countdown bar

TEST_F(Blocks, ACountdownBarWithoutTimeExpiresOnItsFirstFrameAndStaysEmpty) {
    // A zero and a negative limit must behave alike. The 100 ms cover more than the first frame,
    // so a count of 1 also shows that the expiry is not repeated, and the fill stays at its floor
    // of 0.001.
    for (double limit : {0.0, -500.0}) {
        auto bar = app().progressBar->new_(limit);
        int expired = 0;
        bar->register_([&] { ++expired; });
        phone.device.advance(100);
        EXPECT_EQ(expired, 1) << limit;
        EXPECT_DOUBLE_EQ(bar->progress(), 0.001) << limit;
        EXPECT_FALSE(bar->isRunning()) << limit;
    }
}

TEST_F(Blocks, ACountdownBarWithAnInitialOffsetStartsPartFullAndExpiresEarlier) {
    auto bar = app().progressBar->new_(60000);
    EXPECT_DOUBLE_EQ(bar->progress(), 0.001);
    EXPECT_FALSE(bar->isRunning());
    // Only a positive offset counts: after 0 and -10, the 5000 ms set last make the bar start at
    // 5000 / 60000 = 1/12 and expire after 55000 ms.
    bar->setInitialTime(0);  // no effect
    bar->setInitialTime(-10);
    bar->setInitialTime(5000);
    int expired = 0;
    bar->register_([&] { ++expired; });
    double frame = engine::EventLoop::kFrameMs;
    phone.device.advance(frame + 0.01);  // the first frame
    EXPECT_NEAR(bar->progress(), 1.0 / 12, frame / 60000 + 1e-6);
    // Together with the first step this stops at 55000 ms less one frame and 0.01 ms, just short
    // of the expiry. The next two frames carry the clock past it.
    phone.device.advance(55000 - 2 * frame - 0.02);
    EXPECT_EQ(expired, 0);
    EXPECT_GT(bar->progress(), 0.99);
    phone.device.advance(2 * frame);
    EXPECT_EQ(expired, 1);
    // The fill keeps the value of the frame before the expiry.
    EXPECT_NEAR(bar->progress(), (60000 - frame) / 60000, 1e-6);
    EXPECT_FALSE(bar->isRunning());
    // Five more seconds on the clock show that the expiry function runs once and not on later
    // frames.
    phone.device.advance(5000);
    EXPECT_EQ(expired, 1);
}

// The second registration comes at half time. Had the bar gone on from there, it would expire
// 30000 ms later; it must instead take the full 60000 ms, and call only the newer function.
TEST_F(Blocks, RegisteringARunningCountdownBarRestartsItFromEmpty) {
    auto bar = app().progressBar->new_(60000);
    int first = 0, second = 0;
    bar->register_([&] { ++first; });
    phone.device.advance(30000);
    EXPECT_NEAR(bar->progress(), 0.5, 0.001);
    bar->register_([&] { ++second; });
    EXPECT_DOUBLE_EQ(bar->progress(), 0.001);
    phone.device.advance(59900);
    EXPECT_EQ(first + second, 0);
    phone.device.advance(200);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(Blocks, AnUnregisteredCountdownBarStopsWhereItIs) {
    auto bar = app().progressBar->new_(1000);
    int expired = 0;
    bar->register_([&] { ++expired; });
    phone.device.advance(500);
    // Unregistering freezes the fill and also drops the expiry function, which is why the later
    // reset runs the bar to its end without raising the count.
    bar->unregister();
    double at = bar->progress();
    phone.device.advance(2000);
    EXPECT_EQ(expired, 0);
    EXPECT_DOUBLE_EQ(bar->progress(), at);
    bar->reset();  // running again, with no expiry function
    phone.device.advance(2000);
    EXPECT_FALSE(bar->isRunning());
    EXPECT_EQ(expired, 0);
}

TEST_F(Blocks, TheCountdownBarsFillGrowsFromItsLeftEdgeOverTheBackground) {
    auto bar = app().progressBar->new_(1000);
    ASSERT_EQ(bar->numChildren(), 2u);
    auto& background = bar->child(0);
    auto& fill = bar->child(1);
    EXPECT_EQ(background.imageFile(), "images/fond_chrono.png");
    EXPECT_EQ(fill.imageFile(), "images/barre_chrono.png");
    EXPECT_NEAR(background.bounds().width(), app().dim.screenWidth, 1e-9);
    EXPECT_NEAR(background.bounds().height(), 14, 1e-9);
    // The fill is set by hand here, without registering, so no clock is involved. It is 2 units
    // narrower than the background, one at each side: on a 320-unit screen 318 when full and 79.5
    // at a quarter, with the left edge staying at 1.
    bar->setProgress(1);
    EXPECT_NEAR(fill.bounds().xMin, 1, 1e-9);
    EXPECT_NEAR(fill.bounds().yMin, 2, 1e-9);
    EXPECT_NEAR(fill.bounds().width(), app().dim.screenWidth - 2, 1e-9);
    EXPECT_NEAR(fill.bounds().height(), 12, 1e-9);
    bar->setProgress(0.25);
    EXPECT_NEAR(fill.bounds().xMin, 1, 1e-9);
    EXPECT_NEAR(fill.bounds().width(), (app().dim.screenWidth - 2) / 4, 1e-9);
    bar->setProgress(0);
    EXPECT_DOUBLE_EQ(bar->progress(), 0.001);  // never 0
}

// ---------------------------------------------------------------- button, logo, separator

TEST_F(Blocks, AButtonWithoutAHandlerLooksDisabledAndIgnoresTaps) {
    auto b = app().button->create({"JOUER"}, 200, 60);
    phone.app->rootLayer->insert(b);
    // Without a click handler the button is half transparent and has no touch listener at all.
    EXPECT_DOUBLE_EQ(b->alpha, 0.5);
    EXPECT_FALSE(b->hasTouchListeners());
    int taps = 0;
    auto on = app().button->create(
        {"JOUER"}, 200, 60, app().utils->createClickHandler([&](engine::TouchEvent&) { ++taps; }));
    phone.app->rootLayer->insert(on);
    // Moved away from the disabled button, which was created with the same place and size, so that
    // the tap lands on this one.
    on->y = 300;
    EXPECT_DOUBLE_EQ(on->alpha, 1);
    phone.device.tap(*on);
    EXPECT_EQ(taps, 1);
}

TEST_F(Blocks, AButtonIsAPurpleRectangleCentredOnItsOriginAndOnTheScreen) {
    auto b = app().button->create({"MA POSITION", "DANS LE CLASSEMENT"}, 294, 80);
    EXPECT_DOUBLE_EQ(b->x, app().dim.centerX);
    // The rectangle is child 0 and each label line follows as its own text object; the casts below
    // rely on that order. Two lines sit 10 units above and below the origin, a single one on it.
    ASSERT_EQ(b->numChildren(), 3u);
    auto& rect = b->child(0);
    EXPECT_EQ(rect.type(), engine::ObjectType::Rect);
    auto rb = rect.localBounds();
    EXPECT_DOUBLE_EQ(rb.xMin, -147);
    EXPECT_DOUBLE_EQ(rb.yMax, 40);
    auto paint = rect.fillPaint();
    EXPECT_EQ(paint.color, engine::Color::rgb255(55, 40, 82, 0.6f));
    auto& line1 = static_cast<engine::Text&>(b->child(1));
    auto& line2 = static_cast<engine::Text&>(b->child(2));
    EXPECT_EQ(line1.text(), "MA POSITION");
    EXPECT_EQ(line2.text(), "DANS LE CLASSEMENT");
    EXPECT_DOUBLE_EQ(line1.y, -10);
    EXPECT_DOUBLE_EQ(line2.y, 10);
    EXPECT_EQ(line1.color, Colors::white());
    EXPECT_DOUBLE_EQ(line1.fontSize(), 20);
    EXPECT_EQ(line1.style().font, "uncb.ttf");
    auto one = app().button->create({"JOUER"}, 100, 40);
    EXPECT_DOUBLE_EQ(one->child(1).y, 0);
}

TEST_F(Blocks, ALongButtonLabelShrinksToKeepRoomAtTheButtonsSides) {
    auto b = app().button->create({"avec mon compte Facebook"}, 290, 40);
    auto& label = static_cast<engine::Text&>(b->child(1));
    EXPECT_LT(label.fontSize(), 20);
    // The label may be at most 290 - 28 = 262 units wide. In the 60-unit button only 32 would be
    // left, so there the minimum font size wins over the side room.
    EXPECT_LE(label.width(), 290 - 2 * 14) << "the label keeps 14 units at each side";
    auto narrow = app().button->create({"avec mon compte Facebook"}, 60, 40);
    EXPECT_DOUBLE_EQ(static_cast<engine::Text&>(narrow->child(1)).fontSize(), 12)
        << "never smaller than 12";
}

TEST_F(Blocks, TheLogoHangsFromItsTopEdgeInTheMiddleOfTheScreen) {
    auto logo = app().logo->create();
    EXPECT_EQ(logo->imageFile(), "images/logo/quizo.png");
    auto b = logo->bounds();
    EXPECT_NEAR(b.width(), 277, 1e-9);
    EXPECT_NEAR(b.height(), 107, 1e-9);
    EXPECT_NEAR(b.yMin, 0, 1e-9);
    EXPECT_NEAR((b.xMin + b.xMax) / 2, app().dim.centerX, 1e-9);
}

// The origin is the orange line's lower edge: orange covers -3 to 0 and black -0.5 to 1, so they
// overlap by half a unit.
TEST_F(Blocks, TheSeparatorIsAnOrangeLineOverABlackOne) {
    auto bar = app().orangeBar->create();
    ASSERT_EQ(bar->numChildren(), 2u);
    auto orange = bar->child(0).bounds();
    auto black = bar->child(1).bounds();
    EXPECT_EQ(bar->child(0).fillPaint().color, Colors::main());
    EXPECT_EQ(bar->child(1).fillPaint().color, Colors::black());
    EXPECT_NEAR(orange.yMax, 0, 1e-9);
    EXPECT_NEAR(orange.height(), 3, 1e-9);
    EXPECT_NEAR(black.yMax, 1, 1e-9);
    EXPECT_NEAR(black.height(), 1.5, 1e-9);
    for (const auto& b : {orange, black}) {
        EXPECT_NEAR(b.xMin, 0, 1e-9);
        EXPECT_NEAR(b.xMax, app().dim.screenWidth, 1e-9);
    }
}

}  // namespace
}  // namespace quiz::shelltest
