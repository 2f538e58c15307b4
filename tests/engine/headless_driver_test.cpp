// The headless device's test driver with the native UI: the back key closes an alert before
// the app hears it, the native UI layer is in front of the stage for touches and searches,
// typing and the return key reach a field, and the test decides when a web page has loaded.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine {
namespace {

using DriverTest = testing::DeviceTest;

// The alert sits ahead of the app's key listeners. Closing it with the back key counts as
// consuming the key, and its result says that no button was clicked.
TEST_F(DriverTest, BackKeyClosesTheShownAlertAndTheAppDoesNotHearIt) {
    int appHeard = 0;
    // The comma operator counts the call and then returns true, so the app consumes each key it
    // hears.
    device.system().addKeyListener([&](const KeyEvent&) { return ++appHeard, true; });
    std::optional<AlertResult> result;
    device.ui().showAlert("Erreur", "Texte", {"OK"}, [&](const AlertResult& r) { result = r; });
    device.advance(20);
    EXPECT_TRUE(device.pressKey("back"));
    // 20 ms is longer than one frame of 16.67 ms, so at least one frame runs before the result is
    // checked.
    device.advance(20);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->clicked);
    EXPECT_EQ(appHeard, 0);
    EXPECT_TRUE(device.pressKey("back"));
    EXPECT_EQ(appHeard, 2) << "with no alert the app's listener hears down and up";
}

TEST_F(DriverTest, AlertButtonsAreAnsweredByTheirText) {
    std::optional<AlertResult> result;
    device.ui().showAlert("Partie terminée", "Rejouer ?", {"Non", "Oui"},
                          [&](const AlertResult& r) { result = r; });
    // A text that matches no button returns false and leaves the alert open, so it can still be
    // answered below.
    EXPECT_FALSE(device.answerAlert("Peut-être"));
    EXPECT_FALSE(device.findVisibleText("Partie terminée").empty())
        << "the alert's texts are found in front of the stage";
    EXPECT_TRUE(device.answerAlert("Oui"));
    device.advance(20);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->clicked);
    // Buttons are numbered from 0 in the order given: "Non" is 0 and "Oui" is 1.
    EXPECT_EQ(result->buttonIndex, 1);
    EXPECT_FALSE(device.closeAlert()) << "nothing left to close";
}

// The panel covers x 135 to 185 and y 215 to 265, inside the rect behind it, which covers x 110 to
// 210 and y 190 to 290. The point (200, 280) thus lies on the rect alone.
TEST_F(DriverTest, NativeUiLayerTakesTouchesBeforeTheStage) {
    auto behind = display().newRect(&stage(), 160, 240, 100, 100);
    int stageHeard = 0, layerHeard = 0;
    behind->addTouchListener([&](TouchEvent&) { return ++stageHeard, true; });
    auto panel = display().newRect(&device.ui().overlayLayer(), 160, 240, 50, 50);
    panel->addTouchListener([&](TouchEvent& e) {
        ++layerHeard;
        // Without the focus, the moved and ended phases would go to the rect under the finger
        // instead of the panel.
        if (e.phase == TouchPhase::Began) stage().setFocus(e.target);
        return true;
    });
    device.touch(TouchPhase::Began, 160, 240);
    device.touch(TouchPhase::Moved, 200, 280);  // outside the panel, over the stage's rect
    device.touch(TouchPhase::Ended, 200, 280);
    EXPECT_EQ(layerHeard, 3) << "the focus holds on an object of the native UI layer";
    EXPECT_EQ(stageHeard, 0);
    // The tap brings a began and an ended to the rect, which also shows that the panel's focus did
    // not outlast its touch.
    device.tapAt(200, 280);
    EXPECT_EQ(stageHeard, 2);
}

TEST_F(DriverTest, TypingAndReturnReachTheField) {
    auto field = device.ui().newTextField(&stage(), 160, 100, 200, 30);
    std::vector<std::string> events;
    field->addInputListener([&](const InputEvent& e) {
        // The phase's number is the index here, so the names must stay in the order of the enum's
        // values.
        static const char* names[] = {"began", "editing", "submitted", "ended"};
        events.push_back(std::string(names[static_cast<int>(e.phase)]) + " " + e.text);
    });
    device.typeText(*field, "zoe@exemple.fr");
    device.pressReturn(*field);
    device.advance(20);
    ASSERT_GE(events.size(), 3u);
    // rfind with position 0 only tests the start of the string, so the text after "began" is left
    // open.
    EXPECT_EQ(events.front().rfind("began", 0), 0u);
    EXPECT_NE(std::find(events.begin(), events.end(), "editing zoe@exemple.fr"), events.end());
    // The submit is the last event: the return key has not ended the editing.
    EXPECT_EQ(events.back(), "submitted zoe@exemple.fr");
    EXPECT_EQ(field->text, "zoe@exemple.fr");
}

// Loading is driven by hand. Even a second of virtual time brings no onLoaded, and
// finishWebViewLoad then reports the requested address once.
TEST_F(DriverTest, WebViewReportsItsPageWhenTheTestSaysSo) {
    auto web = device.ui().newWebView(&stage(), 160, 240, 320, 400);
    std::vector<std::string> loaded;
    web->onLoaded = [&](const std::string& url) { loaded.push_back(url); };
    web->request("http://127.0.0.1:8080/quizo/webviews/reglement.html");
    device.advance(1000);
    EXPECT_TRUE(loaded.empty()) << "nothing loads by itself on the headless device";
    device.finishWebViewLoad(*web);
    EXPECT_EQ(loaded,
              (std::vector<std::string>{"http://127.0.0.1:8080/quizo/webviews/reglement.html"}));
}

TEST_F(DriverTest, FakeNetworkAnswersArriveAtTheStartOfAFrame) {
    ASSERT_NE(device.fakeHttp(), nullptr);
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    std::vector<std::string> order;
    // The key is the method and the address as the request writes them; the request below sets no
    // method and relies on GET being the default.
    device.fakeHttp()->setAnswers("GET api/ping",
                                  Json::array({Json{{"status", 200}, {"raw", "pong"}}}));
    HttpRequest req;
    req.url = "api/ping";
    device.http().request(req, [&](const HttpEvent& e) {
        // Only the end of the request is noted, so an earlier phase cannot take the first place in
        // the order.
        if (e.phase == HttpEvent::Phase::Ended)
            order.push_back("answer " + std::to_string(e.status));
    });
    device.loop().addFrameListener([&](double) { order.push_back("frame listener"); });
    // One frame is enough for the answer to arrive, and it must come before that same frame's
    // listener.
    device.advance(1000.0 / 60);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "answer 200");
}

}  // namespace
}  // namespace engine
