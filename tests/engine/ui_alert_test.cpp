// Alerts and the activity indicator: a tap on a button ends the alert with that button, the
// other ways of closing report "not clicked", alerts wait in a queue, each listener is called
// once, and the dimmed backdrops take every touch.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine::testing {
namespace {

// Shows alerts on a headless device, closes them by tap, key or call, and checks what their
// listeners were told. record() appends each result to results and its name to order, so the two
// vectors line up wherever it is the only writer. Alerts are shown one at a time, and closing the
// current one brings up the next in the queue. The last tests cover the backdrops, which keep
// touches from the stage below, and the turning wheel.
class Alerts : public DeviceTest {
  protected:
    std::function<void(const AlertResult&)> record(const std::string& name) {
        return [this, name](const AlertResult& r) {
            results.push_back(r);
            order.push_back(name);
        };
    }
    // Finds a button by its visible label and returns the first match, or null when no such text
    // is on screen. The pointer does not own the object, so look it up again after an alert has
    // closed.
    DisplayObject* button(const std::string& text) {
        auto found = device.findVisibleText(text);
        return found.empty() ? nullptr : found.front();
    }
    std::vector<AlertResult> results;
    std::vector<std::string> order;
};

TEST_F(Alerts, TappingAButtonEndsTheAlertWithThatButton) {
    device.ui().showAlert("ERREUR", "Le serveur ne répond pas.", {"Annuler", "Réessayer"},
                          record("a"));
    ASSERT_TRUE(device.ui().currentAlert());
    EXPECT_EQ(device.ui().currentAlert()->title, "ERREUR");
    EXPECT_FALSE(device.findVisibleText("Le serveur ne répond pas.").empty());
    DisplayObject* retry = button("Réessayer");
    ASSERT_NE(retry, nullptr);
    // Taps the centre of the label, which counts as a tap on the button around it.
    EXPECT_TRUE(device.tap(*retry));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].clicked);
    // Counted from 0 in the order the labels were given, so the second button is 1.
    EXPECT_EQ(results[0].buttonIndex, 1);
    EXPECT_EQ(results[0].buttonText, "Réessayer");
    EXPECT_FALSE(device.ui().currentAlert());
    EXPECT_TRUE(device.findVisibleText("ERREUR").empty());
}

TEST_F(Alerts, APressThatLeavesTheButtonIsNoTap) {
    device.ui().showAlert("Erreur", "Texte", {"OK"}, record("a"));
    // The label's bounds are enough here: their middle lies on the button.
    Bounds b = button("OK")->bounds();
    double cx = (b.xMin + b.xMax) / 2, cy = (b.yMin + b.yMax) / 2;
    device.touch(TouchPhase::Began, cx, cy);
    device.touch(TouchPhase::Moved, 10, 10);
    // Released away from the button, so the press that began on it must not answer the alert.
    device.touch(TouchPhase::Ended, 10, 10);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(device.ui().currentAlert());
    device.touch(TouchPhase::Began, 10, 10);  // pressed outside, released on the button
    device.touch(TouchPhase::Ended, cx, cy);
    EXPECT_TRUE(results.empty());
}

TEST_F(Alerts, ClosingAnotherWayReportsNotClicked) {
    struct Case {
        const char* how;
        std::function<void(HeadlessDevice&, AlertId)> close;
    };
    // Three ways of closing without a button, all held to the same report: clicked false and index
    // -1. Only the last one needs the alert's id.
    const Case cases[] = {
        {"closeAlert", [](HeadlessDevice& d, AlertId) { EXPECT_TRUE(d.closeAlert()); }},
        {"back key", [](HeadlessDevice& d, AlertId) { EXPECT_TRUE(d.pressKey("back")); }},
        {"cancelAlert", [](HeadlessDevice& d, AlertId id) { d.ui().cancelAlert(id); }},
    };
    for (const Case& c : cases) {
        results.clear();
        bool appHeardBack = false;
        // Listens as the app would, to show that the back key closes the alert and is not passed
        // on. It returns false so that it never takes the key itself.
        ListenerId keys = device.system().addKeyListener([&](const KeyEvent& e) {
            appHeardBack = appHeardBack || e.keyName == "back";
            return false;
        });
        AlertId id = device.ui().showAlert("Titre", "Texte", {"OK"}, record(c.how));
        c.close(device, id);
        // The listener refers to appHeardBack, which ends with this pass of the loop, so it has to
        // be removed before then.
        device.system().removeKeyListener(keys);
        ASSERT_EQ(results.size(), 1u) << c.how;
        EXPECT_FALSE(results[0].clicked) << c.how;
        EXPECT_EQ(results[0].buttonIndex, -1) << c.how;
        EXPECT_FALSE(device.ui().currentAlert()) << c.how;
        EXPECT_FALSE(appHeardBack) << c.how;
    }
}

TEST_F(Alerts, AlertsWaitInTurnAndEachListenerIsCalledOnce) {
    device.ui().showAlert("Premier", "", {"OK"}, record("first"));
    device.ui().showAlert("Second", "", {"OK"}, record("second"));
    EXPECT_EQ(device.ui().currentAlert()->title, "Premier");
    // A waiting alert is not merely covered by the first one: its text is not visible at all.
    EXPECT_TRUE(device.findVisibleText("Second").empty());
    EXPECT_TRUE(device.answerAlert("OK"));
    EXPECT_EQ(device.ui().currentAlert()->title, "Second");
    EXPECT_FALSE(device.findVisibleText("Second").empty());
    EXPECT_TRUE(device.answerAlert("OK"));
    // With the queue empty, both answering and closing return false and call no listener.
    EXPECT_FALSE(device.answerAlert("OK"));
    EXPECT_FALSE(device.closeAlert());
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(Alerts, AnAlertShownByAListenerWaitsBehindTheQueuedOnes) {
    device.ui().showAlert("A", "", {"OK"}, [this](const AlertResult&) {
        order.push_back("a");
        // Shown while B is already waiting, so C goes to the end of the queue; the order is a, b,
        // c and not a, c, b.
        device.ui().showAlert("C", "", {"OK"}, record("c"));
    });
    device.ui().showAlert("B", "", {"OK"}, record("b"));
    device.answerAlert("OK");
    EXPECT_EQ(device.ui().currentAlert()->title, "B");
    device.answerAlert("OK");
    EXPECT_EQ(device.ui().currentAlert()->title, "C");
    device.answerAlert("OK");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Alerts, CancellingAQueuedAlertRemovesItAndReportsClosed) {
    device.ui().showAlert("Shown", "", {"OK"}, record("shown"));
    AlertId queued = device.ui().showAlert("Queued", "", {"OK"}, record("queued"));
    device.ui().cancelAlert(queued);
    // The listener is called inside cancelAlert(), without the clock moving, even though its alert
    // was never shown.
    EXPECT_EQ(order, (std::vector<std::string>{"queued"}));
    EXPECT_FALSE(results[0].clicked);
    EXPECT_EQ(device.ui().currentAlert()->title, "Shown");
    device.ui().cancelAlert(queued);  // already gone: nothing happens
    device.answerAlert("OK");
    EXPECT_FALSE(device.ui().currentAlert());
    // One entry for each alert: cancelling twice did not report the queued one again.
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(Alerts, PressingAButtonThatIsNotThereChangesNothing) {
    device.ui().showAlert("Erreur", "", {"OK"}, record("a"));
    // No button bears that label, so the call returns false and the alert stays open with its
    // listener still to be called.
    EXPECT_FALSE(device.answerAlert("Annuler"));
    EXPECT_TRUE(device.ui().currentAlert());
    EXPECT_TRUE(results.empty());
}

TEST_F(Alerts, AnAlertWithoutButtonsOffersOK) {
    device.ui().showAlert("Info", "Texte", {}, record("a"));
    // An empty list of buttons is filled in with "OK", so the alert can still be answered by a
    // button.
    EXPECT_EQ(device.ui().currentAlert()->buttons, (std::vector<std::string>{"OK"}));
    EXPECT_TRUE(device.answerAlert("OK"));
    EXPECT_TRUE(results[0].clicked);
}

TEST_F(Alerts, TheBackdropTakesEveryTouchWhileAnAlertIsShown) {
    int taps = 0;
    // Centred on the stage and 320 by 480 in size, it spans 0 to 320 and 0 to 480, so both taps
    // below would reach it if the alert let them through.
    auto r = display().newRect(&stage(), 160, 240, 320, 480);
    r->addTouchListener([&](TouchEvent& e) {
        if (e.phase == TouchPhase::Ended) ++taps;
        return true;
    });
    // Shown without a listener: an alert may be closed with nobody to tell.
    device.ui().showAlert("Erreur", "", {"OK"});
    EXPECT_TRUE(device.tapAt(20, 20));
    EXPECT_TRUE(device.tapAt(160, 240));
    EXPECT_EQ(taps, 0);
    device.answerAlert("OK");
    // The same spot as before, now heard by the rectangle, which shows that the backdrop went with
    // the alert.
    device.tapAt(20, 20);
    EXPECT_EQ(taps, 1);
}

TEST_F(Alerts, ThePanelIsDrawnOverADimmedScreen) {
    auto bg = display().newRect(&stage(), 160, 240, 320, 480);
    bg->setFillColor({1, 1, 1, 1});
    device.ui().showAlert("Partie terminée", "Votre score : 120", {"Rejouer", "Menu"});
    Pixels p = device.renderScreen();
    // Red sits in the top byte of a pixel, so a shift by 24 leaves a value from 0 to 255.
    auto red = [](std::uint32_t px) { return static_cast<int>(px >> 24); };
    // White keeps 60 % of its light: 255 * 0.6 = 153.
    EXPECT_NEAR(red(p.at(20, 20)), 153, 3);  // white under a 40 % black veil
    // The panel's background is nearly white, in the middle of the screen.
    Bounds title = device.findVisibleText("Partie terminée").front()->bounds();
    // Bounds are in content units and the picture has two pixels for each, hence the factor 2. The
    // point lies 20 pixels left of the title and 4 below its top edge, on bare panel and clear of
    // the letters.
    EXPECT_GT(
        red(p.at(static_cast<int>(title.xMin * 2) - 20, static_cast<int>(title.yMin * 2) + 4)),
        240);
}

TEST_F(Alerts, TheActivityIndicatorTakesEveryTouchAndTheLastCallWins) {
    int taps = 0;
    auto r = display().newRect(&stage(), 160, 240, 320, 480);
    r->addTouchListener([&](TouchEvent&) {
        ++taps;
        return true;
    });
    device.ui().setActivityIndicator(true);
    // Shown twice on purpose: the calls are not counted, so the single false below is enough to
    // hide it.
    device.ui().setActivityIndicator(true);
    EXPECT_TRUE(device.ui().isActivityIndicatorVisible());
    device.tapAt(100, 100);
    EXPECT_EQ(taps, 0);
    device.ui().setActivityIndicator(false);  // one call hides it, however many showed it
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    device.tapAt(100, 100);
    // Unlike the alert's backdrop test, this listener counts every phase, so a single tap adds
    // two.
    EXPECT_EQ(taps, 2);  // began and ended
}

TEST_F(Alerts, TheActivityIndicatorsWheelTurnsWhileShown) {
    device.ui().setActivityIndicator(true);
    Pixels before = device.renderScreen();
    device.advance(250);
    Pixels after = device.renderScreen();
    EXPECT_NE(before.rgba, after.rgba);
    device.ui().setActivityIndicator(false);
    device.advance(250);
    // Taken after hiding as the other half of the check: nothing else on the screen moves, so a
    // second picture 250 ms later must match this one byte for byte.
    Pixels hidden = device.renderScreen();
    device.advance(250);
    EXPECT_EQ(hidden.rgba, device.renderScreen().rgba);
}

}  // namespace
}  // namespace engine::testing
