// The headless device: the virtual clock and advance(), the order of a frame's work, two
// devices side by side, its own data folder, keys with the back key, system events, texts
// measured with the real font, missing files, and a rendered stage checked pixel by pixel.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using HeadlessTest = testing::DeviceTest;

// Frames fall every 1000 / 60 ms, at 16.67, 33.33 and 50. An advance of 40 therefore runs two
// frames, and the timer due at 25 fires between them with the clock standing at 25, not at the end
// of the advance.
TEST_F(HeadlessTest, AdvanceRunsFramesAndTimersWithTheClockAtEachOnesTime) {
    std::vector<std::string> seen;
    device.loop().addFrameListener([&](double) {
        // std::to_string writes six decimals, and cutting to six characters truncates rather than
        // rounds: 16.666667 becomes "16.666".
        seen.push_back("frame " + std::to_string(device.clock().sinceLaunchMs()).substr(0, 6));
    });
    device.loop().performWithDelay(25, [&] {
        seen.push_back("timer " + std::to_string(device.clock().sinceLaunchMs()).substr(0, 6));
    });
    device.advance(40);
    EXPECT_EQ(seen, (std::vector<std::string>{"frame 16.666", "timer 25.000", "frame 33.333"}));
    EXPECT_DOUBLE_EQ(device.clock().sinceLaunchMs(), 40);
    EXPECT_DOUBLE_EQ(device.clock().wallMs(), HeadlessOptions{}.startWallMs + 40);
    // 40 + 960 makes exactly 1000 ms, so the 60th frame is due right at the end of the span and
    // has to be counted. Rounding in the sum of frame times must not push it into the next
    // advance.
    device.advance(960);
    EXPECT_EQ(device.loop().frameCount(), 60u);
    device.advance(0);
    device.advance(-5);  // nothing happens, time never goes back
    EXPECT_DOUBLE_EQ(device.clock().sinceLaunchMs(), 1000);
}

// The tween and the scene change both last exactly one frame, so a single advance finishes them.
// The hook runs before that work and still sees the tween undone; the listener runs after it and
// sees both done.
TEST_F(HeadlessTest, FrameWorkRunsNetworkHooksTweensScenesThenListeners) {
    std::vector<std::string> order;
    class Probe : public Scene {};
    device.stage().insert(device.scenes().layerPtr());
    device.scenes().registerScene("one", [] { return std::make_unique<Probe>(); });
    device.scenes().registerScene("two", [] { return std::make_unique<Probe>(); });
    device.scenes().gotoScene("one", {});
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    device.tweens().to(r, {{"x", 100}}, {.durationMs = 1000.0 / 60});
    device.scenes().gotoScene("two", {Effect::Fade, 1000.0 / 60});
    device.loop().addFrameListener([&](double) {
        // std::to_string turns the bool into "0" or "1", which is what the expected strings hold.
        order.push_back("listener: tween done " + std::to_string(r->x == 100) + ", change done " +
                        std::to_string(!device.scenes().isTransitioning()));
    });
    // The hook is added after the listener yet is expected first, so the kind of callback decides
    // the order, not the time it was added.
    device.loop().addFrameHook(
        0, [&](double) { order.push_back("hook: tween done " + std::to_string(r->x == 100)); });
    device.advance(1000.0 / 60);
    EXPECT_EQ(order, (std::vector<std::string>{"hook: tween done 0",
                                               "listener: tween done 1, change done 1"}));
}

// Each device has its own loop, clock, folders and store. Advancing one by 1000 ms gives it 60
// frames, while the other, advanced by 500 ms, gets 30.
TEST(HeadlessDevices, TwoDevicesLiveSideBySideWithTheirOwnClocksAndFolders) {
    HeadlessDevice a(DeviceProfile::named("iphone4"));
    HeadlessDevice b(DeviceProfile::named("android"));
    int aTicks = 0, bTicks = 0;
    a.loop().addFrameListener([&](double) { ++aTicks; });
    b.loop().addFrameListener([&](double) { ++bTicks; });
    a.advance(1000);
    b.advance(500);
    EXPECT_EQ(aTicks, 60);
    EXPECT_EQ(bTicks, 30);
    EXPECT_NE(a.files().dir(BaseDir::Temporary), b.files().dir(BaseDir::Temporary));
    // The key is written on one device only, so finding it on the other would mean that the two
    // share a store.
    a.store().set("user", 1);
    EXPECT_FALSE(b.store().get("user").has_value());
    auto ta = a.display().newText(&a.stage(), "Bonjour", 0, 0);
    auto tb = b.display().newText(&b.stage(), "Bonjour", 0, 0);
    EXPECT_DOUBLE_EQ(ta->width(), tb->width()) << "text metrics do not depend on the screen";
    EXPECT_EQ(b.system().platform(), "android");
    // 1080 pixels over 320 content units give a scale of 3.375.
    EXPECT_NEAR(b.metrics().contentScale, 1080.0 / 320, 1e-9);
}

// Without a dataDir the device makes its own folder and deletes it when destroyed; with a dataDir
// the folder outlives the device. The inner blocks matter, since each one ends a device's life
// before the next check.
TEST(HeadlessDevices, FreshDataFolderIsRemovedWithTheDevice) {
    std::string dir;
    {
        HeadlessDevice d(DeviceProfile::named("iphone4"));
        // The temporary directory sits inside the data folder, so its parent is the folder whose
        // removal is checked.
        dir = fs::path(d.files().dir(BaseDir::Temporary)).parent_path().string();
        d.files().write("photo.jpg", BaseDir::Temporary, "jpeg");
        EXPECT_TRUE(fs::exists(dir));
    }
    EXPECT_FALSE(fs::exists(dir));
    std::string kept = (fs::temp_directory_path() / "qz-kept-data").string();
    // The folder has a fixed name, so leftovers of an interrupted run are cleared before the first
    // device opens it.
    fs::remove_all(kept);
    {
        HeadlessOptions o;
        o.dataDir = kept;
        HeadlessDevice d(DeviceProfile::named("iphone4"), std::move(o));
        d.store().set("user", Json{{"id", 3}});
    }
    {
        HeadlessOptions o;
        o.dataDir = kept;
        HeadlessDevice d(DeviceProfile::named("iphone4"), std::move(o));
        EXPECT_EQ(d.store().get("user"), (Json{{"id", 3}})) << "a given folder is kept";
    }
    fs::remove_all(kept);
}

// With the real clock there is no virtual one to hand out, and advance(60) takes at least 60 ms of
// real time. Only lower bounds are checked, because a busy machine may take longer or run fewer
// frames.
TEST(HeadlessDevices, RealClockRunsForTheWallTime) {
    HeadlessOptions o;
    o.realClock = true;
    HeadlessDevice d(DeviceProfile::named("iphone4"), std::move(o));
    EXPECT_EQ(d.virtualClock(), nullptr);
    bool fired = false;
    d.loop().performWithDelay(20, [&] { fired = true; });
    double start = d.clock().sinceLaunchMs();
    d.advance(60);
    EXPECT_TRUE(fired);
    EXPECT_GE(d.clock().sinceLaunchMs() - start, 60);
    EXPECT_GE(d.loop().frameCount(), 1u);
}

// Two devices with the same seed must draw the same sequence. Twenty draws from a range of 1001
// values make an accidental match out of the question.
TEST(HeadlessDevices, SeedMakesRandomNumbersRepeatable) {
    HeadlessOptions o1, o2;
    o1.seed = o2.seed = 7;
    HeadlessDevice a(DeviceProfile::named("iphone4"), std::move(o1));
    HeadlessDevice b(DeviceProfile::named("iphone4"), std::move(o2));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(a.loop().randomInt(0, 1000), b.loop().randomInt(0, 1000));
}

// A listener that returns true consumes the event, and those added before it do not hear it.
// pressKey sends a down and an up and reports whether the key was consumed.
TEST_F(HeadlessTest, KeysReachTheLastListenerFirstAndCanBeConsumed) {
    std::vector<std::string> heard;
    device.system().addKeyListener([&](const KeyEvent& e) {
        heard.push_back("first " + e.keyName + (e.phase == KeyPhase::Up ? " up" : " down"));
        return false;
    });
    ListenerId second = device.system().addKeyListener([&](const KeyEvent& e) {
        heard.push_back("second " + e.keyName + (e.phase == KeyPhase::Up ? " up" : " down"));
        return e.keyName == "back";
    });
    EXPECT_TRUE(device.pressKey("back"));
    EXPECT_EQ(heard, (std::vector<std::string>{"second back down", "second back up"}));
    heard.clear();
    EXPECT_FALSE(device.pressKey("a"));
    // Neither listener consumes "a", so two phases times two listeners make 4 entries.
    EXPECT_EQ(heard.size(), 4u);
    device.system().removeKeyListener(second);
    // The listener that consumed "back" is gone and the remaining one returns false, so the same
    // key now goes unconsumed.
    EXPECT_FALSE(device.pressKey("back"));
}

TEST_F(HeadlessTest, SuspendAndResumeReachTheSystemListeners) {
    std::vector<SystemEventType> events;
    ListenerId id =
        device.system().addSystemListener([&](SystemEventType t) { events.push_back(t); });
    device.suspend();
    device.resume();
    device.system().removeSystemListener(id);
    // This second suspend comes after the listener was removed, so the expected list still ends
    // with the resume.
    device.suspend();
    EXPECT_EQ(events, (std::vector<SystemEventType>{SystemEventType::ApplicationSuspend,
                                                    SystemEventType::ApplicationResume}));
    Json got;
    device.system().addEventListener("syncEvent", [&](const Json& j) { got = j; });
    device.system().dispatchEvent("other", Json{{"timestamp", 1}});
    device.system().dispatchEvent("syncEvent", Json{{"timestamp", 2}});
    EXPECT_EQ(got, (Json{{"timestamp", 2}}));
}

// For these portrait profiles the scale is the pixel width over 320, and the visible height is the
// pixel height over that scale. For iphonex, 1125 / 320 = 3.515625 and 2436 / 3.515625 is about
// 692.9.
TEST_F(HeadlessTest, SystemFactsComeFromTheProfile) {
    struct Row {
        const char* name;
        int w, h;
        const char* platform;
        double visibleHeight;
    } rows[] = {{"iphone4", 640, 960, "ios", 480},
                {"iphone5", 640, 1136, "ios", 568},
                {"iphonex", 1125, 2436, "ios", 2436 / (1125.0 / 320)},
                {"android", 1080, 1920, "android", 1920 / (1080.0 / 320)},
                {"phone", 640, 960, "ios", 480}};
    for (const Row& r : rows) {
        DeviceProfile p = DeviceProfile::named(r.name);
        EXPECT_EQ(p.pixelWidth, r.w) << r.name;
        EXPECT_EQ(p.pixelHeight, r.h) << r.name;
        EXPECT_EQ(p.platform, r.platform) << r.name;
        DisplayMetrics m = DisplayMetrics::forScreen(p.pixelWidth, p.pixelHeight);
        EXPECT_NEAR(m.visibleWidth, 320, 1e-9) << r.name;
        EXPECT_NEAR(m.visibleHeight, r.visibleHeight, 1e-9) << r.name;
    }
    // On a wide screen the height sets the scale: 960 / 480 = 2, which leaves 1200 / 2 = 600 units
    // across. Scaling by width, 1200 / 320 = 3.75, would leave only 256 units of height.
    DisplayMetrics wide = DisplayMetrics::forScreen(1200, 960);
    EXPECT_DOUBLE_EQ(wide.contentScale, 2);
    EXPECT_DOUBLE_EQ(wide.visibleWidth, 600);
    device.system().setIdleTimer(false);
    device.system().setStatusBarHidden(true);
    device.system().requestExit();
    EXPECT_FALSE(device.system().idleTimer());
    EXPECT_TRUE(device.system().statusBarHidden());
    EXPECT_TRUE(device.system().exitRequested());
    EXPECT_FALSE(device.system().profile().isSimulator());
}

TEST_F(HeadlessTest, TextIsMeasuredWithTheRealFontAndWraps) {
    // The size depends on the font's own metrics, so the limits are loose: they catch a zero or
    // absurd measure without fixing exact glyph widths.
    auto t = display().newText(&stage(), "Quizoria", 160, 240, {.fontSize = 20});
    EXPECT_GT(t->width(), 40);
    EXPECT_LT(t->width(), 200);
    EXPECT_GT(t->height(), 15);
    double oneLine = t->height();
    t->setFontSize(40);
    // Doubling the font size should about double the height; 1.6 leaves room for rounding in the
    // line metrics.
    EXPECT_GT(t->height(), oneLine * 1.6);
    auto wrapped = display().newText(&stage(), "une phrase bien trop longue pour une ligne", 160,
                                     240, {.fontSize = 20, .width = 100});
    EXPECT_GT(wrapped->lines().size(), 1u);
    // A text given a width reports that width, however short its lines turn out, and grows only in
    // height, one lineHeight per line.
    EXPECT_NEAR(wrapped->width(), 100, 1e-9);
    EXPECT_NEAR(wrapped->height(), wrapped->lineHeight() * wrapped->lines().size(), 1e-6);
    Bounds b = t->bounds();
    EXPECT_NEAR((b.xMin + b.xMax) / 2, 160, 1e-9) << "a text is anchored at its centre";
}

// The byte E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence, and the space after
// it cannot continue one. It is replaced by U+FFFD, whose bytes are EF BF BD, and the text after
// it is kept.
TEST_F(HeadlessTest, TextThatIsNotUtf8IsShownRepairedWithALogLine) {
    auto t = display().newText(&stage(), std::string("caf\xe9 ok"), 0, 0);
    EXPECT_EQ(t->text(), "caf\xEF\xBF\xBD ok");
    EXPECT_TRUE(loggedSomething("UTF-8"));
    // Emptied so that the check below speaks only of the valid text, not of the repair logged
    // above.
    logged.clear();
    t->setText("Télé \xF0\x9F\x93\xBA");
    EXPECT_EQ(t->text(), "Télé \xF0\x9F\x93\xBA") << "valid text is kept as it is";
    EXPECT_TRUE(logged.empty());
    // C0 AF is a two-byte form of "/", ED A0 80 encodes the surrogate U+D800, F4 90 80 80 is
    // U+110000, just past the last code point, and E2 82 lacks its third byte.
    t->setText(std::string(
        "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80 \xE2\x82"));  // overlong, surrogate, too big, cut
    EXPECT_EQ(t->text().find('\xC0'), std::string::npos);
    EXPECT_GT(t->width(), 0);
}

TEST_F(HeadlessTest, MissingImageGivesAnUnloadedImageAndALogLine) {
    auto img = display().newImage(&stage(), "images/nothing_here.png", 50, 40);
    EXPECT_FALSE(img->isLoaded());
    EXPECT_EQ(img->imageFile(), "images/nothing_here.png");
    // The image keeps the size it was asked for although nothing was loaded.
    EXPECT_EQ(img->width(), 50);
    EXPECT_TRUE(loggedSomething("nothing_here"));
    auto none = display().newImage(&stage(), "", 0, 0);
    EXPECT_FALSE(none->isLoaded());
    device.renderScreen();  // drawing it breaks nothing
}

// Id 0 stands for a sound that did not load. Playing it returns 0 and adds nothing to the list of
// played sounds.
TEST_F(HeadlessTest, MissingSoundIsLoggedAndPlayingItDoesNothing) {
    SoundId s = device.audio().loadSound("sounds/none.wav");
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(device.audio().play(s), 0);
    EXPECT_TRUE(device.audio().played().empty());
    EXPECT_TRUE(loggedSomething("none.wav"));
}

TEST_F(HeadlessTest, RenderedStageShowsShapesWithTheirColourOpacityAndRotation) {
    auto bg = display().newRect(&stage(), 0, 0, 320, 480);
    // Shapes are anchored at their centre unless told otherwise; the top left anchor lets a rect
    // placed at (0, 0) cover the whole 320 x 480 area.
    bg->anchorX = bg->anchorY = 0;
    bg->setFillColor({1, 1, 1, 1});
    auto red = display().newRect(&stage(), 80, 80, 100, 100);
    red->setFillColor({1, 0, 0, 1});
    auto half = display().newRect(&stage(), 240, 80, 100, 100);
    half->setFillColor({0, 0, 1, 1});
    half->alpha = 0.5;
    // Unturned, the bar covers x 60 to 260 and y 290 to 310. Turned by 90 degrees about its centre
    // it covers x 150 to 170 and y 200 to 400.
    auto bar = display().newRect(&stage(), 160, 300, 200, 20);
    bar->setFillColor({0, 0.5, 0, 1});
    bar->rotation = 90;
    Pixels p = device.renderScreen();
    // The screen has 2 pixels per content unit, so the pixel positions below are the content
    // positions doubled.
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 960);
    // Pixels are packed as RGBA with red in the top byte. Shifts 24, 16 and 8 compare red, green
    // and blue within 6 steps each, and the alpha byte is left out.
    auto near = [](std::uint32_t px, std::uint32_t want) {
        for (int shift : {24, 16, 8}) {
            int a = static_cast<int>((px >> shift) & 255),
                b = static_cast<int>((want >> shift) & 255);
            if (std::abs(a - b) > 6) return false;
        }
        return true;
    };
    EXPECT_PRED2(near, p.at(160, 160), 0xFF0000FFu) << "red square at (80, 80) x 2";
    EXPECT_PRED2(near, p.at(10, 10), 0xFFFFFFFFu) << "white background";
    // At opacity 0.5, red and green are half of white's 255, about 0x7F, while blue is full in
    // both layers and stays 0xFF.
    EXPECT_PRED2(near, p.at(480, 160), 0x7F7FFFFFu) << "half-transparent blue over white";
    EXPECT_PRED2(near, p.at(320, 600), 0x008000FFu) << "the turned bar is vertical";
    // Pixel (420, 600) is content point (210, 300): inside the unturned bar, outside the turned
    // one. It is this point that tells the two apart, as the centre is green either way.
    EXPECT_PRED2(near, p.at(420, 600), 0xFFFFFFFFu) << "and no longer horizontal";
    std::string png = device.files().path("shot.png", BaseDir::Temporary);
    ASSERT_TRUE(device.screenshot(png));
    EXPECT_GT(fs::file_size(png), 100u);
}

}  // namespace
}  // namespace engine
