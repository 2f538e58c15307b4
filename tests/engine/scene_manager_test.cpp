// The scene manager: the order of the life-cycle moments of a change of screen, transitions
// in time, screens built afresh after removal (also from inside their own hide(Did)),
// overlays that dim and take every touch, and screens unknown or visited twice.
#include <gtest/gtest.h>

#include <functional>

#include "device_fixture.h"

namespace engine {
namespace {

// A screen that writes each life-cycle moment into a journal and can run a hook in each.
class JournalScene : public Scene {
  public:
    // The journal is held by reference and shared by all the screens of a test, which is what
    // makes the order between two screens visible; the tag tells their entries apart.
    JournalScene(std::vector<std::string>& journal, std::string tag,
                 std::function<void(JournalScene&, const std::string&)> hook)
        : journal_(journal), tag_(std::move(tag)), hook_(std::move(hook)) {}
    void create(const Json& params) override { note("create" + paramText(params)); }
    void show(Phase p, const Json& params) override {
        note(std::string(p == Phase::Will ? "show(will)" : "show(did)") + paramText(params));
    }
    void hide(Phase p) override { note(p == Phase::Will ? "hide(will)" : "hide(did)"); }
    void destroy() override { note("destroy"); }

  private:
    static std::string paramText(const Json& params) {
        // Only the parameter "n" is recorded, so {"n": 1} turns "create" into "create n=1" and
        // other parameters leave no trace.
        return params.contains("n") ? " n=" + params["n"].dump() : "";
    }
    // The entry is written before the hook runs, so whatever the hook causes comes after it in the
    // journal. Keep the hook last: it may remove this very scene, and no member is used after it.
    void note(const std::string& what) {
        journal_.push_back(tag_ + "." + what);
        if (hook_) hook_(*this, what);
    }
    std::vector<std::string>& journal_;
    std::string tag_;
    std::function<void(JournalScene&, const std::string&)> hook_;
};

// The fixture registers four screens that all write into one journal. Tests open them through the
// scene manager, move time on with device.advance and compare the journal with the expected order.
// builds counts how often each screen was constructed, which tells a reused screen from a new one,
// and hooks lets a test act from inside a chosen moment.
class SceneManagerTest : public testing::DeviceTest {
  protected:
    SceneManagerTest() {
        // The manager's layer has to be on the stage for its screens to be part of what the device
        // shows and touches.
        stage().insert(scenes().layerPtr());
        for (const char* name : {"A", "B", "C", "pop"}) add(name);
    }
    SceneManager& scenes() { return device.scenes(); }
    void add(const std::string& name) {
        // The name is captured by value because the factory runs later, when the string passed to
        // add may be gone.
        scenes().registerScene(name, [this, name] {
            ++builds[name];
            return std::make_unique<JournalScene>(journal, name,
                                                  [this](JournalScene& s, const std::string& w) {
                                                      // Hooks are looked up when the moment happens, so a
                                                      // test can set them after registration. The key
                                                      // includes any parameter text: "B.show(did)" would
                                                      // not match a screen opened with n = 1. Testing
                                                      // count first avoids calling an empty function that
                                                      // operator[] would insert.
                                                      if (hooks.count(s.name() + "." + w))
                                                          hooks[s.name() + "." + w](s);
                                                  });
        });
    }
    std::vector<std::string> journal;
    std::map<std::string, int> builds;
    std::map<std::string, std::function<void(JournalScene&)>> hooks;
};

TEST_F(SceneManagerTest, ChangeOfScreenReportsItsMomentsInOrder) {
    scenes().gotoScene("A", {});
    journal.clear();
    scenes().gotoScene("B", {Effect::SlideLeft, 300}, Json{{"n", 1}});
    EXPECT_EQ(journal,
              (std::vector<std::string>{"A.hide(will)", "B.create n=1", "B.show(will) n=1"}))
        << "the leaving screen hears it first, before the next one is built";
    EXPECT_TRUE(scenes().isTransitioning());
    EXPECT_EQ(scenes().currentSceneName(), "B");
    device.advance(290);
    EXPECT_EQ(journal.size(), 3u) << "nothing more while the slide runs";
    // 290 + 20 = 310 ms, just past the 300 ms of the slide.
    device.advance(20);
    EXPECT_EQ(journal, (std::vector<std::string>{"A.hide(will)", "B.create n=1", "B.show(will) n=1",
                                                 "A.hide(did)", "B.show(did) n=1"}));
    EXPECT_FALSE(scenes().isTransitioning());
}

TEST_F(SceneManagerTest, InstantChangeReportsEverythingAtOnce) {
    scenes().gotoScene("A", {});
    scenes().gotoScene("B", {Effect::None, 0});
    EXPECT_EQ(journal,
              (std::vector<std::string>{"A.create", "A.show(will)", "A.show(did)", "A.hide(will)",
                                        "B.create", "B.show(will)", "A.hide(did)", "B.show(did)"}));
    // The screen left behind is only made invisible; it stays built and can still be fetched.
    EXPECT_FALSE(scenes().getScene("A")->view().isVisible);
    EXPECT_TRUE(scenes().currentScene()->view().isVisible);
}

TEST_F(SceneManagerTest, SlidesMoveBothScreensAcrossTheArea) {
    scenes().gotoScene("A", {});
    Scene* a = scenes().currentScene();
    scenes().gotoScene("B", {Effect::SlideLeft, 300});
    Scene* b = scenes().currentScene();
    EXPECT_NEAR(b->view().x, 320, 1e-9);
    // Half of the 300 ms moves both screens by half the width of 320: the old one from 0 to -160,
    // the new one from 320 to 160.
    device.advance(150);
    EXPECT_NEAR(a->view().x, -160, 1e-9);
    EXPECT_NEAR(b->view().x, 160, 1e-9);
    device.advance(200);
    EXPECT_EQ(b->view().x, 0);
    EXPECT_EQ(a->view().x, 0) << "the hidden screen is put back in place";
    scenes().gotoScene("A", {Effect::SlideDown, 300});
    // Sliding down, the new screen starts one full height above the area.
    EXPECT_NEAR(a->view().y, -480, 1e-9);
    scenes().gotoScene("C", {Effect::Fade, 400});  // the running slide ends at once first
    EXPECT_EQ(a->view().y, 0);
    // The fade uses its two halves in turn. At 100 of 400 ms the old screen is half gone and the
    // new one still invisible; at 300 ms the new one is half visible.
    device.advance(100);
    EXPECT_NEAR(a->view().alpha, 0.5, 1e-9);
    EXPECT_EQ(scenes().currentScene()->view().alpha, 0);
    device.advance(200);
    EXPECT_NEAR(scenes().currentScene()->view().alpha, 0.5, 1e-9);
}

TEST_F(SceneManagerTest, ScreenRemovingItselfInHideDidIsBuiltAfreshNextTime) {
    // The hook empties and removes the screen while the manager is still in the middle of telling
    // it that it was hidden, and the change must finish all the same.
    hooks["A.hide(did)"] = [this](JournalScene& s) {
        s.view().removeAll();
        scenes().removeScene(s.name());
        journal.push_back("A removed itself");
    };
    scenes().gotoScene("A", {});
    display().newRect(&scenes().currentScene()->view(), 10, 10, 5, 5);
    scenes().gotoScene("B", {Effect::SlideLeft, 300});
    device.advance(400);
    EXPECT_EQ(scenes().getScene("A"), nullptr);
    // destroy runs inside removeScene, so its entry stands before the line the hook writes
    // afterwards.
    EXPECT_EQ(journal[journal.size() - 3], "A.destroy");
    EXPECT_EQ(journal[journal.size() - 2], "A removed itself");
    EXPECT_EQ(journal.back(), "B.show(did)") << "the new screen still hears it was shown";
    scenes().gotoScene("A", {Effect::SlideRight, 300});
    EXPECT_EQ(builds["A"], 2);
    scenes().gotoScene("B", {});
    EXPECT_EQ(builds["B"], 1) << "a screen that stayed built is reused";
}

TEST_F(SceneManagerTest, RemovingHiddenScreensKeepsTheCurrentOne) {
    scenes().gotoScene("A", {});
    scenes().gotoScene("B", {});
    scenes().gotoScene("C", {});
    scenes().removeHidden();
    EXPECT_EQ(scenes().getScene("A"), nullptr);
    EXPECT_EQ(scenes().getScene("B"), nullptr);
    ASSERT_NE(scenes().getScene("C"), nullptr);
    EXPECT_EQ(scenes().layer().numChildren(), 1u) << "their views left the layer";
    scenes().removeScene("nothing");  // harmless
    scenes().removeScene("C");
    // Removing the current screen puts no other in its place: the name becomes empty and the
    // pointer null.
    EXPECT_EQ(scenes().currentSceneName(), "");
    EXPECT_EQ(scenes().currentScene(), nullptr);
}

TEST_F(SceneManagerTest, UnknownOrCurrentScreenIsIgnoredWithALogLine) {
    scenes().gotoScene("A", {});
    journal.clear();
    scenes().gotoScene("nowhere", {Effect::SlideLeft, 300});
    EXPECT_TRUE(loggedSomething("nowhere"));
    scenes().gotoScene("A", {Effect::SlideLeft, 300});
    // The journal was cleared before both calls, so this covers the unknown name and the screen
    // already open: A did not even hear hide(will).
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(scenes().currentSceneName(), "A");
    EXPECT_TRUE(scenes().isRegistered("A"));
    EXPECT_FALSE(scenes().isRegistered("nowhere"));
}

TEST_F(SceneManagerTest, GoingOnFromInsideShowDidStartsTheNextChange) {
    // The next change is asked for while the manager is still reporting the end of the last one.
    hooks["B.show(did)"] = [this](JournalScene&) { scenes().gotoScene("C", {Effect::None, 0}); };
    scenes().gotoScene("A", {});
    scenes().gotoScene("B", {Effect::SlideLeft, 300});
    device.advance(400);
    EXPECT_EQ(scenes().currentSceneName(), "C");
    auto at = std::find(journal.begin(), journal.end(), "B.show(did)");
    ASSERT_NE(at, journal.end());
    // Only the entries from B.show(did) on are compared: B goes through a complete hide of its own
    // before C reports that it is shown.
    EXPECT_EQ(std::vector<std::string>(at, journal.end()),
              (std::vector<std::string>{"B.show(did)", "B.hide(will)", "C.create", "C.show(will)",
                                        "B.hide(did)", "C.show(did)"}));
}

TEST_F(SceneManagerTest, ModalOverlayFadesInDimsAndTakesEveryTouch) {
    scenes().gotoScene("A", {});
    auto button = display().newRect(&scenes().currentScene()->view(), 160, 400, 100, 40);
    int taps = 0;
    button->addTouchListener([&](TouchEvent& e) {
        // A tap has more than one phase; counting only its end makes one tap count once.
        if (e.phase == TouchPhase::Ended) ++taps;
        return true;
    });
    device.tapAt(160, 400);
    EXPECT_EQ(taps, 1);
    journal.clear();
    scenes().showOverlay("pop", {.durationMs = 400, .params = Json{{"n", 2}}});
    EXPECT_EQ(scenes().overlayName(), "pop");
    EXPECT_EQ(journal, (std::vector<std::string>{"pop.create n=2", "pop.show(will) n=2"}));
    EXPECT_TRUE(device.tapAt(160, 400)) << "taken from the first instant, while still transparent";
    EXPECT_EQ(taps, 1);
    device.advance(200);
    // The parent of the overlay's view also holds the dimming rectangle, so fading this group
    // fades both together. At 200 of 400 ms it is half visible.
    Group& root = *scenes().overlay()->view().parent();
    EXPECT_NEAR(root.alpha, 0.5, 0.02);
    device.advance(250);
    EXPECT_EQ(journal.back(), "pop.show(did) n=2");
    EXPECT_TRUE(device.tapAt(160, 400));
    EXPECT_TRUE(device.tapAt(5, 5));
    EXPECT_EQ(taps, 1) << "nothing behind a modal overlay hears a touch";
    ASSERT_GE(root.numChildren(), 1u);
    // The first child lies behind the overlay's view: opaque black at half opacity, which dims the
    // screen below.
    EXPECT_EQ(root.child(0).fillPaint().color, (Color{0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(root.child(0).alpha, 0.5);
    scenes().hideOverlay();
    EXPECT_EQ(scenes().overlay(), nullptr);
    // With the overlay gone the button hears touches again, which also shows that it stayed in
    // place underneath.
    device.tapAt(160, 400);
    EXPECT_EQ(taps, 2);
}

TEST_F(SceneManagerTest, OpeningAnotherScreenClosesTheOverlayFirst) {
    scenes().gotoScene("A", {});
    scenes().showOverlay("pop", {.effect = Effect::None});
    journal.clear();
    scenes().gotoScene("B", {Effect::SlideLeft, 300});
    // The overlay goes through its whole ending at once, before A is told to hide, even though the
    // change itself takes 300 ms.
    EXPECT_EQ(journal, (std::vector<std::string>{"pop.hide(will)", "pop.hide(did)", "pop.destroy",
                                                 "A.hide(will)", "B.create", "B.show(will)"}));
    EXPECT_EQ(scenes().overlayName(), "");
    scenes().showOverlay("pop", {.isModal = false, .effect = Effect::None});
    EXPECT_EQ(builds["pop"], 2) << "an overlay is built afresh each time";
    // The name is the same as that of the open overlay, yet it is replaced and not ignored, unlike
    // a change to the current screen.
    scenes().showOverlay("pop", {.effect = Effect::None});
    EXPECT_EQ(builds["pop"], 3) << "replacing an open overlay";
}

TEST_F(SceneManagerTest, OverlayHiddenWithAnEffectIsDestroyedAfterIt) {
    scenes().gotoScene("A", {});
    scenes().showOverlay("pop", {.effect = Effect::None});
    journal.clear();
    scenes().hideOverlay(Effect::Fade, 300);
    // While the effect runs the overlay is still needed on screen, so hide(did) and destroy wait
    // until its 300 ms are over.
    EXPECT_EQ(journal, (std::vector<std::string>{"pop.hide(will)"}));
    device.advance(320);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"pop.hide(will)", "pop.hide(did)", "pop.destroy"}));
    EXPECT_EQ(scenes().overlay(), nullptr);
    scenes().hideOverlay();  // nothing open: harmless
}

TEST_F(SceneManagerTest, ScreenObjectsDieWithTheScreen) {
    scenes().gotoScene("A", {});
    // Only a weak pointer is kept, so the test itself does not hold the rectangle alive and
    // expired can show when its last owner let go.
    std::weak_ptr<Rect> rect = display().newRect(&scenes().currentScene()->view(), 0, 0, 5, 5);
    // The tween would run for 1000 ms, far longer than the test, so a tween that owned its target
    // would keep the rectangle alive after its screen is gone.
    device.tweens().to(rect.lock(), {{"x", 100}}, {.durationMs = 1000});
    scenes().gotoScene("B", {});
    scenes().removeScene("A");
    EXPECT_TRUE(rect.expired());
    device.advance(100);
    // After one more step of time the tween without a target is dropped, long before its own end.
    EXPECT_EQ(device.tweens().runningCount(), 0u);
}

}  // namespace
}  // namespace engine
