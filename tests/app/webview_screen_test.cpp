// The web page screen: a spinner alone during the slide-in, the web view created once it has
// ended, the spinner gone after the first load only, and everything discarded on going back.
#include "menu_fixture.h"

namespace quiz::testing {
namespace {

// Each test starts from a main menu that has finished its launch, so going back from the web page
// has a screen to return to.
class WebViewScreen : public AppTest {
  protected:
    void SetUp() override { launchSettled(); }
    // Starts the slide and returns without advancing the clock, so a test that looks at the screen
    // straight away sees the first moment of the transition.
    void open(const std::string& url, const std::string& title) {
        app->utils->goTo(screens::kWebView, engine::Effect::SlideLeft,
                         {{"url", url}, {"title", title}});
    }
    // Both finders look in the scene and give null when there is no such object. They are called
    // again after each step, since an object found earlier may have been removed.
    engine::Spinner* spinner() { return findInScene<engine::Spinner>(engine::ObjectType::Spinner); }
    engine::WebView* webView() { return findInScene<engine::WebView>(engine::ObjectType::WebView); }
};

TEST_F(WebViewScreen, TheSpinnerTurnsAloneDuringTheSlideIn) {
    open("http://127.0.0.1:8480/webviews/comment_jouer.html", "Comment jouer");
    ASSERT_EQ(scene(), screens::kWebView);
    auto* s = spinner();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isRunning());
    EXPECT_DOUBLE_EQ(s->width(), 96);
    EXPECT_DOUBLE_EQ(s->height(), 96);
    EXPECT_DOUBLE_EQ(s->x, app->dim.centerX);
    EXPECT_DOUBLE_EQ(s->y, app->dim.centerY);
    // The two steps bracket the end of the 300 ms slide: at 250 ms no web view may exist, at 350
    // ms it must.
    device.advance(250);
    EXPECT_EQ(webView(), nullptr) << "not before the slide-in has ended";
    device.advance(100);
    auto* w = webView();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url(), "http://127.0.0.1:8480/webviews/comment_jouer.html");
    auto b = w->bounds();
    EXPECT_NEAR(b.width(), app->dim.screenWidth, 1e-9);
    // One bar's height is taken off at the top and one at the bottom, so the page fills the space
    // between the bars and starts just below the top one.
    EXPECT_NEAR(b.height(), app->dim.screenHeight - 2 * app->dim.actionbarHeight, 1e-9);
    EXPECT_NEAR(b.yMin, app->dim.actionbarHeight, 1e-9);
    EXPECT_TRUE(w->hasTransparentBackground);
    EXPECT_TRUE(spinner() && spinner()->isRunning()) << "until the page has loaded";
}

TEST_F(WebViewScreen, TheFirstLoadRemovesTheSpinnerAndLaterLoadsChangeNothing) {
    open("http://127.0.0.1:8480/quizo/webviews/reglement.html", "Règlement");
    device.advance(kTransitionSettledMs);
    auto* w = webView();
    ASSERT_NE(w, nullptr);
    device.finishWebViewLoad(*w);
    EXPECT_EQ(spinner(), nullptr);
    // A link followed inside the page.
    w->request("http://127.0.0.1:8480/quizo/webviews/autre.html");
    device.advance(100);
    device.finishWebViewLoad(*w);
    EXPECT_EQ(spinner(), nullptr) << "the spinner does not come back";
    EXPECT_EQ(scene(), screens::kWebView);
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Revenir en arrière");
}

TEST_F(WebViewScreen, TheBarsShowWhoIsSignedInAndGoBack) {
    open("http://127.0.0.1:8480/quizo/webviews/reglement.html", "Règlement");
    EXPECT_EQ(app->topBar->mainLabel().text(), "Non connecté");
    EXPECT_EQ(findText("Règlement"), nullptr) << "the title is not shown";
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Revenir en arrière");
    EXPECT_FALSE(app->bottomBar->secondLabel().isVisible);
    device.advance(kTransitionSettledMs);
    tapBottomBarAt(15);
    // Stops in the middle of the slide, while the menu is still left of its final place. After the
    // full transition its position would no longer tell the direction.
    device.advance(150);
    auto* menu = device.scenes().getScene(screens::kMenu);
    ASSERT_NE(menu, nullptr);
    EXPECT_LT(menu->view().x, 0) << "back slides right";
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
}

TEST_F(WebViewScreen, GoingBackBeforeTheLoadDiscardsTheViewAndTheSpinner) {
    open("http://127.0.0.1:8480/quizo/webviews/reglement.html", "Règlement");
    device.advance(kTransitionSettledMs);
    auto* w = webView();
    auto* s = spinner();
    ASSERT_TRUE(w && s);
    // Weak pointers do not keep the objects alive, so if they have expired at the end, no
    // listener, timer or scene still owns the view or the spinner. The raw pointers must not be
    // used after the tap.
    std::weak_ptr<engine::DisplayObject> weakView = w->shared_from_this();
    std::weak_ptr<engine::DisplayObject> weakSpinner = s->shared_from_this();
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_EQ(device.scenes().getScene(screens::kWebView), nullptr);
    EXPECT_TRUE(weakView.expired());
    EXPECT_TRUE(weakSpinner.expired());
}

TEST_F(WebViewScreen, ALoadReportedAfterTheScreenIsGoneIsHarmless) {
    open("http://127.0.0.1:8480/quizo/webviews/reglement.html", "Règlement");
    device.advance(kTransitionSettledMs);
    // This strong reference is what keeps the view alive once its scene is gone; the test above
    // shows that it would otherwise be destroyed. It lets the load end on a view whose screen no
    // longer exists, and that must neither crash nor navigate.
    auto keep = webView()->shared_from_this();  // a page load still on its way
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    device.finishWebViewLoad(static_cast<engine::WebView&>(*keep));
    EXPECT_EQ(scene(), screens::kMenu);
}

// The same tap has two meanings: on the menu it opens the rules, on the web page it goes back. The
// expected address is built from the default configuration, so a changed rulesBase needs no change
// here.
TEST_F(WebViewScreen, TheRulesPageFromTheMenuOpensTheMakersPage) {
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    ASSERT_EQ(scene(), screens::kWebView);
    auto* w = webView();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url(), Config{}.rulesBase + "quizo/webviews/reglement.html");
    device.finishWebViewLoad(*w);
    EXPECT_EQ(spinner(), nullptr);
}

// A device that hands pages to the system's browser (the desktop window): the spinner never
// turns forever, the screen says where the page went and comes back by itself, and a browser
// that cannot start is reported.
TEST_F(WebViewScreen, APageOpenedInTheBrowserIsSaidAndTheScreenComesBack) {
    std::vector<std::string> opened;
    // Installed before the tap, because the page is handed over during the transition that
    // follows. Returning true tells the screen that the browser took the page.
    device.ui().openExternally = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    ASSERT_EQ(scene(), screens::kWebView);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(spinner(), nullptr) << "no spinner waits for a page shown elsewhere";
    EXPECT_NE(findText("Règlement\nouvert dans votre navigateur"), nullptr);
    EXPECT_TRUE(device.findVisibleText("http://", true).empty()) << "no address is drawn";
    // The web view object still exists in this case and is merely hidden, so code that looks for
    // it must not take its presence as a sign that the page is shown here.
    ASSERT_NE(webView(), nullptr);
    EXPECT_FALSE(webView()->isVisible) << "no empty page frame around the message";
    EXPECT_TRUE(device.screenshot(screenshotPath("webview_opened_in_browser.png")));
    // The message stays for a while and the screen then leaves without a tap; the wait covers 2000
    // ms of reading and the slide back.
    device.advance(2000 + kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
}

TEST_F(WebViewScreen, ABrowserThatCannotStartIsReported) {
    // Returning false means that no browser could be started, which leads to the alert instead of
    // the message.
    device.ui().openExternally = [](const std::string&) { return false; };
    tapBottomBarAt(15);
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(spinner(), nullptr);
    EXPECT_EQ(alertTitle(), "Erreur");
    EXPECT_NE(alertText().find("navigateur"), std::string::npos);
    // Well beyond the 2000 ms after which the successful case goes back, which shows that no timed
    // return runs behind the alert.
    device.advance(5000);
    EXPECT_EQ(scene(), screens::kWebView) << "the alert waits for the player";
    // Closing the alert is what triggers the return to the menu here.
    answer("OK");
    device.advance(kTransitionSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
}

}  // namespace
}  // namespace quiz::testing
