// The screen metrics of every kind of phone, and the placement functions for each anchor.
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

// One screen in pixels and the metrics expected for it in the app's own units; bars is the height
// expected for actionbarHeight.
struct MetricsCase {
    int w, h;  // pixels, portrait
    bool tallPhone;
    double screenWidth, screenHeight, centerX, centerY, bars;
};

// The expected values fit a 320 x 480 area scaled until it just fits the screen, the longer side
// then showing more. For 768 x 1024 the scale is 1024 / 480 = 2.133, which gives a width of 360.
// The centres are halves of the rounded sizes, so 693 gives 346.5.
TEST(Dimensions, EachScreenSizeGivesItsRoundedVisibleAreaAndBarHeight) {
    const std::vector<MetricsCase> cases = {
        {1125, 2436, true, 320, 693, 160, 346.5, 60},   // 692.9 rounds up
        {1080, 1920, false, 320, 569, 160, 284.5, 30},  // 568.9
        {640, 960, false, 320, 480, 160, 240, 30},      {640, 1136, false, 320, 568, 160, 284, 30},
        {1242, 2688, false, 320, 693, 160, 346.5, 30},   // as tall, but not the tall phone
        {1124, 2436, false, 320, 694, 160, 347, 30},     // one pixel off
        {2436, 1125, false, 1039, 480, 519.5, 240, 30},  // the tall phone's size on its side
        {641, 960, false, 321, 480, 160.5, 240, 30},     // 320.5: halves go up
        {768, 1024, false, 360, 480, 180, 240, 30},
    };
    for (const auto& c : cases) {
        auto d = Dimensions::compute(engine::DisplayMetrics::forScreen(c.w, c.h));
        std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
        // Only 1125 x 2436 in portrait counts as the tall phone and doubles the bar height to 60,
        // while realActionbarHeight stays 30 for every screen.
        EXPECT_EQ(d.oniPhoneX, c.tallPhone) << what;
        EXPECT_DOUBLE_EQ(d.screenWidth, c.screenWidth) << what;
        EXPECT_DOUBLE_EQ(d.screenHeight, c.screenHeight) << what;
        EXPECT_DOUBLE_EQ(d.centerX, c.centerX) << what;
        EXPECT_DOUBLE_EQ(d.centerY, c.centerY) << what;
        EXPECT_DOUBLE_EQ(d.actionbarHeight, c.bars) << what;
        EXPECT_DOUBLE_EQ(d.realActionbarHeight, 30) << what;
    }
}

// The same heights are read from the bars as laid out: the top one starts at 0 and the bottom one
// ends at the screen's height.
TEST(Dimensions, TheBarsOfTheRunningAppFollowThePhone) {
    for (const auto& [profile, height] :
         std::vector<std::pair<std::string, double>>{{"iphonex", 60}, {"android", 30}}) {
        ShellPhone phone(Phone{profile});
        phone.startSettled();
        auto top = phone.app->topBar->group().bounds();
        auto bottom = phone.app->bottomBar->group().bounds();
        EXPECT_NEAR(top.yMin, 0, 1e-9) << profile;
        EXPECT_NEAR(top.yMax, height, 1e-9) << profile;
        EXPECT_NEAR(bottom.yMax, phone.app->dim.screenHeight, 1e-9) << profile;
        EXPECT_NEAR(bottom.height(), height, 1e-9) << profile;
    }
}

struct PlacementCase {
    double anchor;
    // Empty for an anchor other than 0, 0.5 and 1, where the functions give no edge.
    std::optional<double> top, bottom, left, right;
    double centredX, centredY;  // after centerH / centerV
};

TEST(Dimensions, PlacementFunctionsReadEdgesAndCentreForTheThreeAnchors) {
    ShellPhone phone;
    phone.start();
    const auto& d = phone.app->dim;
    // A 40 x 20 rectangle shown twice as wide: 80 x 20 on screen, at (100, 200).
    const std::vector<PlacementCase> cases = {
        {0, 200, 220, 100, 180, 120, 230},
        {0.5, 190, 210, 60, 140, 160, 240},
        {1, 180, 200, 20, 100, 200, 250},
        {0.25, {}, {}, {}, {}, 100, 200},  // no value, no move
    };
    for (const auto& c : cases) {
        // A new rectangle for each case, since centring moves it.
        auto r = phone.device.display().newRect(nullptr, 100, 200, 40, 20);
        r->xScale = 2;
        r->anchorX = r->anchorY = c.anchor;
        EXPECT_EQ(d.top(*r), c.top) << c.anchor;
        EXPECT_EQ(d.bottom(*r), c.bottom) << c.anchor;
        EXPECT_EQ(d.left(*r), c.left) << c.anchor;
        EXPECT_EQ(d.right(*r), c.right) << c.anchor;
        // Runs after the edges are read because it changes x and y. With anchor 0 the origin goes
        // half the shown size before the centre (160, 240): 160 - 40 = 120 and 240 - 10 = 230.
        d.center(*r);
        EXPECT_DOUBLE_EQ(r->x, c.centredX) << c.anchor;
        EXPECT_DOUBLE_EQ(r->y, c.centredY) << c.anchor;
    }
}

}  // namespace
}  // namespace quiz::shelltest
