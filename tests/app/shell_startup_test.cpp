// Start-up on every phone: the root layer, the background and both bars, the loaded sounds,
// the first screen; the repair of a stored record, the Android back key, suspend and resume,
// the audience hit, and two apps side by side in one process.
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

// Common front of the launch hit's address. The tests append the platform and "/universal", for
// example "ios/universal", and compare the whole address.
const char* const kAudience = "http://127.0.0.1:8480/cgi-bin/ivw/CP/apps/quizoria/";

class StartUpOnEveryPhone : public ::testing::TestWithParam<Phone> {};

TEST_P(StartUpOnEveryPhone, BuildsTheRootLayerAndOpensTheMainMenu) {
    ShellPhone phone(GetParam());
    phone.startSettled();
    App& app = *phone.app;
    auto& stage = phone.device.stage();
    ASSERT_GT(stage.numChildren(), 0u);
    // Child 0 is the back-most object of the stage, so whatever else is put on the stage lies in
    // front of the app's root layer.
    EXPECT_EQ(&stage.child(0), app.rootLayer.get());
    // From back to front: the background, the bottom bar, the screens (the top bar is in
    // front of them, or in the main menu's own view).
    auto& root = *app.rootLayer;
    EXPECT_EQ(root.indexOf(*app.background), 0);
    // A lower index is drawn further back. Only the order of the two is checked, so other layers
    // may come between them.
    EXPECT_LT(root.indexOf(app.bottomBar->group()), root.indexOf(phone.device.scenes().layer()));
    EXPECT_EQ(app.background->imageFile(), "images/divers/background.png");
    auto b = app.background->bounds();
    EXPECT_NEAR(b.xMin, 0, 1e-9);
    EXPECT_NEAR(b.yMin, 0, 1e-9);
    EXPECT_NEAR(b.xMax, app.dim.screenWidth, 1e-9);
    EXPECT_NEAR(b.yMax, app.dim.screenHeight, 1e-9);

    EXPECT_EQ(phone.scene(), screens::kMenu);
    EXPECT_EQ(phone.backStack(), std::vector<std::string>{screens::kMenu});
    // A handle of 0 counts as "not loaded". The size check after the loop is needed as well, since
    // an emptied table would pass the loop without testing anything.
    for (const auto& [key, file] : Sounds::table()) EXPECT_NE(app.sounds->get(key), 0u) << key;
    EXPECT_EQ(Sounds::table().size(), 10u);
    EXPECT_FALSE(phone.device.system().idleTimer());
    EXPECT_TRUE(phone.device.system().statusBarHidden());
    EXPECT_FALSE(app.multiplayer);  // only once the lobby has been opened
}

// The same checks run once for each phone. Both simulator rows reuse a profile listed above them
// and differ from it by environment.
INSTANTIATE_TEST_SUITE_P(Phones, StartUpOnEveryPhone,
                         ::testing::Values(Phone{"iphonex"}, Phone{"android"}, Phone{"iphone4"},
                                           Phone{"iphone5"}, Phone{"phone"},
                                           Phone{"iphone4", "ios", "simulator"},
                                           Phone{"android", "android", "simulator"}),
                         [](const ::testing::TestParamInfo<Phone>& phoneInfo) {
                             // Test names must be unique within the suite and hold just letters,
                             // digits and underscores. The profile alone would give "iphone4"
                             // twice; with the environment added, one of them becomes
                             // "iphone4_simulator".
                             return phoneInfo.param.profile + "_" + phoneInfo.param.environment;
                         });

TEST(StartUp, TheTallPhonesScreenShowsTheBackgroundBetweenBothBars) {
    ShellPhone phone(Phone{"iphonex"});
    phone.startSettled();
    auto pixels = phone.device.renderScreen();
    double scale = phone.device.metrics().contentScale;
    // Takes content units, as the layout does, and multiplies by the content scale to find the
    // pixel; at a scale of 2, (160, 10) would read pixel (320, 20).
    auto at = [&](double x, double y) {
        return pixels.at(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    // The bars' orange away from their labels: the upper half of the top bar and the lower
    // half of the bottom bar are the tall phone's unusable strips.
    const std::uint32_t orange = 0xED6308FF;  // 0.93, 0.39, 0.03
    // Compares red, green and blue at shifts 24, 16 and 8 and leaves out alpha in the lowest byte.
    // Each channel may differ by up to 3, which absorbs rounding: 0.39 × 255 is 99.45, stored as
    // 0x63 = 99.
    auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 8; shift < 32; shift += 8)
            if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 3) return false;
        return true;
    };
    EXPECT_TRUE(near(at(160, 10), orange)) << std::hex << at(160, 10);
    EXPECT_TRUE(near(at(160, 683), orange)) << std::hex << at(160, 683);
    // Between the bars, at the left edge beside the buttons: the background, not the black
    // of an empty screen.
    std::uint32_t middle = at(3, 400);
    // The mask drops alpha; without it an opaque black pixel, 0x000000FF, would count as not
    // empty.
    EXPECT_NE(middle & 0xFFFFFF00u, 0u) << std::hex << middle;
    EXPECT_FALSE(near(middle, orange)) << std::hex << middle;
}

// One stored record and the state expected after start-up, which must be the same in the running
// app and in the store.
struct RecordCase {
    const char* what;
    engine::Json stored;
    bool connectedAfter;
};

// What decides is whether a nickname is present and not null. An empty string is still a nickname
// and keeps the player signed in, while a "name" field does not stand in for a missing one.
TEST(StartUp, ARecordConnectedWithoutAnyNicknameIsSignedOutBeforeTheMenu) {
    const std::vector<RecordCase> cases = {
        {"a nickname", {{"isConnected", true}, {"id", 7}, {"nickname", "ana"}}, true},
        {"an empty nickname", {{"isConnected", true}, {"id", 7}, {"nickname", ""}}, true},
        {"no nickname", {{"isConnected", true}, {"id", 7}, {"name", "Ana Lopes"}}, false},
        {"a null nickname", {{"isConnected", true}, {"id", 7}, {"nickname", nullptr}}, false},
        {"signed out already", {{"isConnected", false}}, false},
    };
    for (const auto& c : cases) {
        ShellPhone phone;
        // The record has to be in the store before start-up, which is when it is read and
        // repaired.
        phone.storeUser(c.stored);
        phone.startSettled();
        EXPECT_EQ(phone.app->user->isConnected, c.connectedAfter) << c.what;
        auto stored = phone.device.store().get("user");
        // A missing record, or one without the flag, counts as signed out.
        bool storedConnected = stored && stored->value("isConnected", false);
        EXPECT_EQ(storedConnected, c.connectedAfter) << c.what;
        if (!c.connectedAfter) {
            EXPECT_EQ(phone.app->topBar->mainLabel().text(), "Se connecter") << c.what;
        }
    }
}

class AndroidBackKey : public ::testing::Test {
  protected:
    void SetUp() override {
        phone.startSettled();
        // Screens the key handler knows by name; what they show does not matter here.
        for (const char* name :
             {screens::kLogin, screens::kRegister, screens::kSubmitQuestion, screens::kBet})
            phone.registerTestScreen(name);
    }
    ShellPhone phone{Phone{"android"}};
};

struct BackKeyCase {
    std::string screen;
    bool closesTheApp;
    std::string sceneAfter;
};

// Three screens lead back to the menu, the bet screen swallows the key without moving, and the
// menu asks to exit. The menu row stays last: nothing in the loop resets the exit request, and the
// earlier rows expect none.
TEST_F(AndroidBackKey, ActsByTheCurrentScreenAndIsAlwaysConsumed) {
    const std::vector<BackKeyCase> cases = {
        {screens::kLogin, false, screens::kMenu},
        {screens::kRegister, false, screens::kMenu},
        {screens::kSubmitQuestion, false, screens::kMenu},
        {screens::kBet, false, screens::kBet},
        {screens::kMenu, true, screens::kMenu},
    };
    for (const auto& c : cases) {
        if (c.screen != screens::kMenu) phone.goTo(c.screen);
        auto stackBefore = phone.backStack();
        EXPECT_TRUE(phone.device.pressKey("back")) << c.screen;
        phone.device.advance(kTransitionDoneMs);
        EXPECT_EQ(phone.device.system().exitRequested(), c.closesTheApp) << c.screen;
        EXPECT_EQ(phone.scene(), c.sceneAfter) << c.screen;
        // A key that leaves the player on the same screen must not add or remove history either.
        if (c.sceneAfter == c.screen) {
            EXPECT_EQ(phone.backStack(), stackBefore) << c.screen;
        }
        // Returns to the menu with an empty history so that the next row does not depend on this
        // one. The second clear drops whatever this goTo recorded itself.
        if (phone.scene() != screens::kMenu) {
            phone.app->utils->clearBackStack();
            phone.app->utils->goTo(screens::kMenu);
            phone.device.advance(kTransitionDoneMs);
            phone.app->utils->clearBackStack();
        }
    }
}

TEST_F(AndroidBackKey, ThePressAndOtherKeysArePassedOn) {
    // Sends the Down phase alone. A full pressKey("back") is consumed in the test above, so the
    // handler must act on a later phase and let this one through.
    EXPECT_FALSE(phone.device.injectKey({"back", engine::KeyPhase::Down}));
    EXPECT_FALSE(phone.device.pressKey("volumeUp"));
    EXPECT_FALSE(phone.device.system().exitRequested());
}

TEST(StartUp, OnIosTheBackKeyIsNotTheAppsToHandle) {
    ShellPhone phone(Phone{"iphone4"});
    phone.startSettled();
    EXPECT_FALSE(phone.device.pressKey("back"));
    EXPECT_FALSE(phone.device.system().exitRequested());
}

// The timer and the tween each need 1000 ms. They get 100 before the suspension and 1000 after it,
// so both finish whether or not the suspended 100 ms count. A count of exactly 1 also shows that
// resuming does not start the timer twice.
TEST(StartUp, SuspendAndResumeChangeNothingWhileNoPlayAlongRuns) {
    ShellPhone phone;
    phone.startSettled();
    int fired = 0;
    bool animated = false;
    phone.app->utils->performWithDelay(1000, [&] { ++fired; });
    auto rect = phone.device.display().newRect(phone.app->rootLayer.get(), 0, 0, 10, 10);
    engine::TweenOptions o;
    o.durationMs = 1000;
    o.onComplete = [&] { animated = true; };
    phone.device.tweens().to(rect, {{"x", 50}}, o);
    // Start-up has already sent its hit, so the number is kept here and compared after the resume.
    int hits = phone.sentTo(std::string(kAudience) + "ios/universal");
    phone.device.advance(100);
    phone.device.suspend();
    phone.device.advance(100);
    phone.device.resume();
    phone.device.advance(1000);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(animated);
    EXPECT_EQ(phone.sentTo(std::string(kAudience) + "ios/universal"), hits);  // none on resume
}

TEST(StartUp, SuspendingDuringAPlayAlongStopsItsTimersAndAnimations) {
    ShellPhone phone;
    phone.startSettled();
    // This flag alone separates the case from the test above: with it set, suspending cancels the
    // work instead of letting it finish.
    phone.app->syncManager->isPlaying = true;
    int fired = 0;
    phone.app->utils->performWithDelay(1000, [&] { ++fired; });
    auto rect = phone.device.display().newRect(phone.app->rootLayer.get(), 0, 0, 10, 10);
    engine::TweenOptions o;
    o.durationMs = 1000;
    phone.device.tweens().to(rect, {{"x", 50}}, o);
    phone.device.suspend();
    // Twice the length of the timer, so one that had survived the suspension would have had time
    // to fire.
    phone.device.advance(2000);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(phone.device.tweens().runningCount(), 0u);
}

// A phone and the part of the path that names its platform; "android" gives
// ".../quizoria/android/universal".
struct AudienceCase {
    Phone phone;
    std::string segment;
};

// The suspend, the resume and the 5000 ms that follow leave the count at 1, so the hit belongs to
// the launch and not to each return to the app. The simulator row expects its hit too.
TEST(StartUp, SendsOneAudienceHitPerLaunchOnThePlatformsPath) {
    const std::vector<AudienceCase> cases = {
        {{"iphone4", "ios"}, "ios"},
        {{"iphonex"}, "ios"},
        {{"android"}, "android"},
        {{"android", "android", "simulator"}, "android"},
    };
    for (const auto& c : cases) {
        ShellPhone phone(c.phone);
        phone.startSettled();
        phone.device.suspend();
        phone.device.resume();
        phone.device.advance(5000);
        std::string url = std::string(kAudience) + c.segment + "/universal";
        EXPECT_EQ(phone.sentTo(url), 1) << c.phone.profile << " " << c.phone.environment;
        for (const auto& r : phone.http().sent())
            if (r.url == url) {
                EXPECT_EQ(r.method, "GET");
            }
    }
}

TEST(StartUp, AFailedAudienceHitIsIgnored) {
    ShellPhone phone;
    // The answer is set before start-up, because the hit goes out during it. The key is the
    // method, a space and the full address.
    phone.http().setAnswers(std::string("GET ") + kAudience + "ios/universal",
                            engine::Json::array({{{"transportError", true}}}));
    phone.startSettled();
    EXPECT_EQ(phone.scene(), screens::kMenu);
    EXPECT_FALSE(phone.device.ui().currentAlert());
}

// Each app must keep its state in its own objects. A navigates and is signed in while b stays on
// its menu, signed out and with b's own dimensions; any value shared through a global would show
// up in one of these pairs.
TEST(StartUp, TwoAppsRunSideBySideInOneProcess) {
    ShellPhone a(Phone{"iphonex"}), b(Phone{"android"});
    a.storeUser({{"isConnected", true}, {"id", 1}, {"nickname", "ana"}});
    a.startSettled();
    b.startSettled();
    a.registerTestScreen("test_a");
    a.goTo("test_a");
    EXPECT_EQ(a.scene(), "test_a");
    EXPECT_EQ(b.scene(), screens::kMenu);
    EXPECT_EQ(b.backStack(), std::vector<std::string>{screens::kMenu});
    EXPECT_TRUE(a.app->user->isConnected);
    EXPECT_FALSE(b.app->user->isConnected);
    EXPECT_TRUE(a.app->dim.oniPhoneX);
    EXPECT_FALSE(b.app->dim.oniPhoneX);
}

}  // namespace
}  // namespace quiz::shelltest
