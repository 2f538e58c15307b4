// The other native objects: the web view records its address, reports loads and hands the
// address to the window's browser hook; the spinner turns only while running; the progress
// view keeps its fraction within 0..1.
#include <gtest/gtest.h>

#include <cmath>

#include "device_fixture.h"

namespace engine::testing {
namespace {

using NativeObjects = DeviceTest;

TEST_F(NativeObjects, WebViewRecordsTheAddressAndReportsEachLoad) {
    std::vector<std::string> opened, loaded;
    EXPECT_TRUE(device.ui().newWebView(&stage(), 0, 0, 10, 10)->showsPagesInApp());
    std::vector<bool> started;
    device.ui().openExternally = [&](const std::string& url) {
        opened.push_back(url);
        return opened.size() == 1;  // the second start fails
    };
    auto web = device.ui().newWebView(&stage(), 160, 240, 320, 400);
    EXPECT_FALSE(web->showsPagesInApp());
    web->onLoaded = [&](const std::string& url) { loaded.push_back(url); };
    web->onOpenedOutside = [&](bool ok) { started.push_back(ok); };
    web->request("http://127.0.0.1:8080/quizo/webviews/reglement.html");
    EXPECT_EQ(web->url(), "http://127.0.0.1:8080/quizo/webviews/reglement.html");
    EXPECT_EQ(opened, (std::vector<std::string>{web->url()}));
    web->request("http://127.0.0.1:8080/quizo/webviews/reglement.html");
    EXPECT_EQ(started, (std::vector<bool>{true, false})) << "each start is reported";
    EXPECT_TRUE(loaded.empty());
    device.finishWebViewLoad(*web);
    device.finishWebViewLoad(*web);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], web->url());
    EXPECT_EQ(web->type(), ObjectType::WebView);
}

TEST_F(NativeObjects, AWebViewMayBeRemovedByItsLoadListener) {
    auto web = device.ui().newWebView(&stage(), 160, 240, 320, 400);
    std::weak_ptr<WebView> weak = web;
    web->onLoaded = [weak](const std::string&) {
        if (auto w = weak.lock()) w->removeSelf();
    };
    web->request("http://127.0.0.1/page.html");
    WebView& view = *web;
    web.reset();
    device.finishWebViewLoad(view);
    EXPECT_TRUE(weak.expired());
}

TEST_F(NativeObjects, TheSpinnerTurnsOnlyWhileRunning) {
    auto s = device.ui().newSpinner(&stage(), 160, 240, 40, 40);
    device.advance(100);
    EXPECT_EQ(s->angleDegrees(), 0);
    s->start();
    s->start();  // once is enough
    EXPECT_TRUE(s->isRunning());
    device.advance(500);
    double turned = s->angleDegrees();
    EXPECT_NEAR(turned, 180, 6.5);  // one turn a second
    s->stop();
    device.advance(500);
    EXPECT_EQ(s->angleDegrees(), turned);
    EXPECT_FALSE(s->isRunning());
}

TEST_F(NativeObjects, ARunningSpinnerMayBeDestroyed) {
    auto s = device.ui().newSpinner(&stage(), 160, 240, 40, 40);
    s->start();
    s->removeSelf();
    s.reset();
    device.advance(100);  // its frame listener finds it gone and leaves
}

TEST_F(NativeObjects, TheProgressViewKeepsItsFractionWithinZeroAndOne) {
    auto p = device.ui().newProgressView(&stage(), 160, 240, 200, 6);
    const std::pair<double, double> cases[] = {{0.25, 0.25}, {-1, 0}, {2, 1}, {NAN, 0}, {1, 1}};
    for (auto [given, kept] : cases) {
        p->setProgress(given);
        EXPECT_DOUBLE_EQ(p->progress(), kept) << given;
    }
}

TEST_F(NativeObjects, TheProgressViewFillsItsShareOfTheTrack) {
    auto p = device.ui().newProgressView(&stage(), 160, 240, 200, 10);  // x 60..260
    p->setProgress(0.5);
    Pixels px = device.renderScreen();
    auto blue = [&](double x) {
        return static_cast<int>((px.at(static_cast<int>(x * 2), 480) >> 8) & 0xFF);
    };
    auto red = [&](double x) {
        return static_cast<int>(px.at(static_cast<int>(x * 2), 480) >> 24);
    };
    EXPECT_GT(blue(100), 240);
    EXPECT_LT(red(100), 20);   // filled: the blue of the fill
    EXPECT_GT(red(200), 200);  // the grey track beyond the half
}

}  // namespace
}  // namespace engine::testing
