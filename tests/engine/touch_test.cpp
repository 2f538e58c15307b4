// Touch dispatch: front to back, consumption, a group after its children, invisible and
// hit-testable objects, focus capture, the stage's own listeners, and listeners that remove
// their own object.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine {
namespace {

// Sends touches into small display trees and compares which listeners heard them, and in what
// order. Each recorder() writes "name:phase" into heard and returns whether it consumes the touch,
// which decides if the objects behind it, the groups and the stage hear it too. Tests that set a
// focus check that it overrides this hit order for one touch id. heard grows until a test clears
// it, so each comparison covers the touches since the last clear().
class TouchTest : public testing::DeviceTest {
  protected:
    // A listener that records its name and phase and consumes when asked.
    TouchListener recorder(const std::string& name, bool consume) {
        // The name and the consume flag are captured by value, because the listener outlives this
        // call.
        return [this, name, consume](TouchEvent& e) {
            heard.push_back(name + ":" + phaseName(e.phase));
            return consume;
        };
    }
    static std::string phaseName(TouchPhase p) {
        switch (p) {
            case TouchPhase::Began:
                return "began";
            case TouchPhase::Moved:
                return "moved";
            case TouchPhase::Ended:
                return "ended";
            case TouchPhase::Cancelled:
                return "cancelled";
        }
        // Reached only by a value outside the four phases; the switch has no default.
        return "?";
    }
    std::vector<std::string> heard;
};

TEST_F(TouchTest, FrontObjectHearsFirstAndConsumingStopsTheTouch) {
    // Positions are centres: back spans 50 to 150 on both axes and front 75 to 125. So (100, 100)
    // lies in both, and (140, 140) only in back.
    auto back = display().newRect(&stage(), 100, 100, 100, 100);
    auto front = display().newRect(&stage(), 100, 100, 50, 50);
    back->addTouchListener(recorder("back", false));
    front->addTouchListener(recorder("front", true));
    stage().addTouchListener(recorder("stage", true));
    EXPECT_TRUE(device.tapAt(100, 100));
    // Consuming the began phase does not settle the ended one: each phase is dispatched anew, and
    // front consumes both.
    EXPECT_EQ(heard, (std::vector<std::string>{"front:began", "front:ended"}));
    heard.clear();
    EXPECT_TRUE(device.tapAt(140, 140)) << "outside the front rect: the back one, then the stage";
    EXPECT_EQ(heard,
              (std::vector<std::string>{"back:began", "stage:began", "back:ended", "stage:ended"}));
}

TEST_F(TouchTest, GroupHearsAfterAllItsChildrenAndOnlyWhenOneWasHit) {
    auto panel = display().newGroup(&stage());
    auto bg = display().newRect(panel.get(), 100, 100, 200, 200);
    auto button = display().newRect(panel.get(), 100, 100, 40, 40);
    panel->addTouchListener(recorder("panel", false));
    bg->addTouchListener(recorder("bg", false));
    button->addTouchListener(recorder("button", false));
    device.touch(TouchPhase::Began, 100, 100);
    // Front to back among the children, later ones being in front, and then the group. None of
    // them consumes, so all three hear it.
    EXPECT_EQ(heard, (std::vector<std::string>{"button:began", "bg:began", "panel:began"}));
    heard.clear();
    // bg reaches only to 200, and a group has no area of its own, so without a child under the
    // touch the panel is not called.
    device.touch(TouchPhase::Began, 300, 300);
    EXPECT_TRUE(heard.empty()) << "nothing of the panel lies there";
    // Adding a listener does not replace the earlier one, so the one that does not consume has to
    // go first.
    button->removeAllTouchListeners();
    button->addTouchListener(recorder("button", true));
    heard.clear();
    device.touch(TouchPhase::Began, 100, 100);
    EXPECT_EQ(heard, (std::vector<std::string>{"button:began"})) << "a control in front consumes";
}

TEST_F(TouchTest, InvisibleObjectsGetTouchesOnlyWhenHitTestable) {
    auto r = display().newRect(&stage(), 100, 100, 50, 50);
    r->addTouchListener(recorder("r", true));
    // The rows follow one rule: an object hears a touch if it is hit-testable, or if it is visible
    // with an alpha above 0.
    struct Case {
        bool visible;
        double alpha;
        bool hitTestable;
        bool hears;
    } cases[] = {{true, 1, false, true},
                 {false, 1, false, false},
                 {true, 0, false, false},
                 {false, 1, true, true},
                 {true, 0, true, true}};
    for (const Case& c : cases) {
        r->isVisible = c.visible;
        r->alpha = c.alpha;
        r->isHitTestable = c.hitTestable;
        heard.clear();
        // r consumes whatever it hears and nothing else listens, so the return value says whether
        // r was called.
        EXPECT_EQ(device.touch(TouchPhase::Began, 100, 100), c.hears)
            << "visible " << c.visible << " alpha " << c.alpha << " hit-testable " << c.hitTestable;
        // Ends the touch, so that the next row starts with a fresh one.
        device.touch(TouchPhase::Cancelled, 100, 100);
    }
    auto hiddenGroup = display().newGroup(&stage());
    hiddenGroup->isVisible = false;
    // The child itself keeps its default visibility; only its group is hidden, and that is enough
    // to shut it out.
    auto child = display().newRect(hiddenGroup.get(), 200, 200, 20, 20);
    child->addTouchListener(recorder("child", true));
    heard.clear();
    EXPECT_FALSE(device.touch(TouchPhase::Began, 200, 200)) << "inside a hidden group";
}

TEST_F(TouchTest, FocusedObjectGetsEveryLaterPhaseEvenOutside) {
    auto button = display().newRect(&stage(), 100, 100, 40, 40);
    auto other = display().newRect(&stage(), 250, 250, 40, 40);
    other->addTouchListener(recorder("other", true));
    stage().addTouchListener(recorder("stage", true));
    // Records x beside xStart: x follows the touch, while xStart stays where it began, hence
    // "moved@250,100".
    button->addTouchListener([&](TouchEvent& e) {
        heard.push_back("button:" + phaseName(e.phase) + "@" + std::to_string(int(e.x)) + "," +
                        std::to_string(int(e.xStart)));
        // Without the focus, the move to (250, 250) would go to other, which lies there and
        // consumes.
        if (e.phase == TouchPhase::Began) stage().setFocus(e.target, e.touchId);
        return true;
    });
    device.touch(TouchPhase::Began, 100, 100);
    device.touch(TouchPhase::Moved, 250, 250);
    device.touch(TouchPhase::Ended, 250, 250);
    EXPECT_EQ(heard, (std::vector<std::string>{"button:began@100,100", "button:moved@250,100",
                                               "button:ended@250,100"}));
    EXPECT_EQ(stage().focus(), nullptr) << "the focus ends with its touch";
    heard.clear();
    device.tapAt(250, 250);
    EXPECT_EQ(heard, (std::vector<std::string>{"other:began", "other:ended"}));
}

TEST_F(TouchTest, FocusIsPerTouchAndCanBeReleased) {
    auto a = display().newRect(&stage(), 50, 50, 20, 20);
    a->addTouchListener(recorder("a", true));
    stage().addTouchListener(recorder("stage", true));
    // The focus is tied to touch id 2. Touch 1 at the same spot takes the normal path and reaches
    // the stage, since a spans only 40 to 60.
    stage().setFocus(a.get(), 2);
    device.touch(TouchPhase::Moved, 300, 300, 1);
    device.touch(TouchPhase::Moved, 300, 300, 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"stage:moved", "a:moved"}));
    // A null object releases the focus of that one touch id, and touch 2 then goes by position
    // again.
    stage().setFocus(nullptr, 2);
    heard.clear();
    device.touch(TouchPhase::Moved, 300, 300, 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"stage:moved"}));
}

TEST_F(TouchTest, FocusOnAnObjectThatLeftTheStageIsDropped) {
    auto a = display().newRect(&stage(), 50, 50, 20, 20);
    a->addTouchListener(recorder("a", true));
    stage().addTouchListener(recorder("stage", true));
    stage().setFocus(a.get());
    // Removing the object does not tell the dispatch by itself in this test; the next touch finds
    // the focus stale, logs it and goes by position. The stage hears it because a is no longer in
    // the tree.
    a->removeSelf();
    device.touch(TouchPhase::Moved, 50, 50);
    EXPECT_EQ(heard, (std::vector<std::string>{"stage:moved"}));
    EXPECT_TRUE(loggedSomething("focus"));
    a.reset();
    device.touch(TouchPhase::Ended, 50, 50);  // nothing left to call
}

TEST_F(TouchTest, ListenerMayRemoveItsObjectOrTheWholeScreen) {
    auto screen = display().newGroup(&stage());
    auto front = display().newRect(screen.get(), 100, 100, 40, 40);
    auto behind = display().newRect(screen.get(), 100, 100, 80, 80);
    // Created last, behind would lie in front of front and consume the touch before the listener
    // under test could run.
    behind->toBack();
    std::weak_ptr<DisplayObject> weakFront = front;
    front->addTouchListener([&](TouchEvent&) {
        screen->removeAll();  // the screen empties itself, this object included
        // Gives up the test's own reference while this listener is still running, so the dispatch
        // must keep what it is calling alive until the call returns. The weak pointer shows that
        // nothing holds the object afterwards.
        front.reset();
        return false;
    });
    behind->addTouchListener(recorder("behind", true));
    // False although behind would have consumed: front returned false, and behind had left the
    // stage by the time its turn came.
    EXPECT_FALSE(device.touch(TouchPhase::Began, 100, 100));
    EXPECT_TRUE(weakFront.expired());
    EXPECT_TRUE(heard.empty()) << "an object removed during the dispatch is not called";
}

TEST_F(TouchTest, TouchOnAnEmptyStageIsLoggedAndHarmless) {
    EXPECT_FALSE(device.tapAt(10, 10));
    EXPECT_TRUE(loggedSomething("empty stage"));
    // Touch 7 never began, so the dispatch must cope with a move and an end that have no start on
    // record.
    EXPECT_FALSE(device.touch(TouchPhase::Moved, 10, 10, 7));
    EXPECT_FALSE(device.touch(TouchPhase::Ended, 10, 10, 7));
}

TEST_F(TouchTest, TapHitsTheCentreOfAnObjectAndDragMovesInSteps) {
    auto r = display().newRect(&stage(), 200, 300, 10, 10);
    std::vector<TouchEvent> events;
    r->addTouchListener([&](TouchEvent& e) {
        events.push_back(e);
        // Keeps the drag coming to r: the object is 10 wide, and the first step of 25 already
        // leaves it.
        if (e.phase == TouchPhase::Began) stage().setFocus(e.target);
        return true;
    });
    EXPECT_TRUE(device.tap(*r));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].x, 200);
    EXPECT_EQ(events[0].y, 300);
    events.clear();
    device.drag(200, 300, 100, 300, 4);
    // One began, four moves and one ended. Each move covers (100 - 200) / 4 = -25, so events[2],
    // the second move, is at 200 - 50 = 150.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[2].phase, TouchPhase::Moved);
    EXPECT_EQ(events[2].x, 150);
    EXPECT_EQ(events.back().phase, TouchPhase::Ended);
    EXPECT_EQ(events.back().xStart, 200);
}

}  // namespace
}  // namespace engine
