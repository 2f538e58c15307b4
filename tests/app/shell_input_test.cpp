// Click handling and text fields: the press, drag and release rules of every control, the
// consumption that keeps taps from reaching what is behind, the iOS keyboard dismissal on
// empty space, and the return key's chaining from field to field.
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

// A 100 x 50 control centred on (160, 240) in the root layer, in front of the screens.
struct Control {
    std::shared_ptr<engine::Rect> rect;
    std::vector<engine::TouchPhase> fired;  // the phase of each event the function received
};

// Adds a control that records what its click function receives. It covers x 110 to 210 and y 215
// to 265, which the touch positions in the cases below rely on. The caller must keep the returned
// pointer: once it is gone, nothing more is recorded.
std::shared_ptr<Control> addControl(ShellPhone& phone, engine::SoundId sound = 0) {
    auto c = std::make_shared<Control>();
    c->rect = phone.device.display().newRect(phone.app->rootLayer.get(), 160, 240, 100, 50);
    // The control holds the rectangle and the rectangle holds its listener, so a strong pointer in
    // the listener would close a circle and none of them would ever be freed.
    std::weak_ptr<Control> weak = c;
    c->rect->addTouchListener(phone.app->utils->createClickHandler(
        [weak](engine::TouchEvent& e) {
            if (auto ctl = weak.lock()) ctl->fired.push_back(e.phase);
        },
        sound));
    return c;
}

struct TouchStep {
    engine::TouchPhase phase;
    double x, y;
};

// A series of touches on one control and the phases its function must receive; an empty list means
// that it must not be called.
struct ClickCase {
    const char* what;
    std::vector<TouchStep> touches;
    std::vector<engine::TouchPhase> fired;
};

TEST(ClickHandler, FiresOnlyOnAReleaseOrCancelThatNeverLeftTheControl) {
    using P = engine::TouchPhase;
    // Inside and outside follow from the control's box: (200, 260) is inside, (300, 240) is past
    // the right side at 210, (160, 400) is below the bottom at 265, and (210, 265) is the exact
    // corner, which still counts as inside.
    const std::vector<ClickCase> cases = {
        {"press and release inside", {{P::Began, 160, 240}, {P::Ended, 170, 245}}, {P::Ended}},
        {"press, move inside, release",
         {{P::Began, 160, 240}, {P::Moved, 200, 260}, {P::Ended, 200, 260}},
         {P::Ended}},
        {"cancel while inside", {{P::Began, 160, 240}, {P::Cancelled, 165, 240}}, {P::Cancelled}},
        {"drag out, back in, release inside",
         {{P::Began, 160, 240}, {P::Moved, 300, 240}, {P::Moved, 160, 240}, {P::Ended, 160, 240}},
         {}},
        {"drag out and release outside",
         {{P::Began, 160, 240}, {P::Moved, 160, 400}, {P::Ended, 160, 400}},
         {}},
        {"release on the very edge", {{P::Began, 160, 240}, {P::Ended, 210, 265}}, {P::Ended}},
    };
    for (const auto& c : cases) {
        // A new phone for each case, so that a press left over from one cannot affect the next.
        ShellPhone phone;
        phone.start();
        auto control = addControl(phone);
        for (const auto& t : c.touches) phone.device.touch(t.phase, t.x, t.y);
        EXPECT_EQ(control->fired, c.fired) << c.what;
        // The next touch starts afresh.
        phone.device.tapAt(160, 240);
        // The tap adds exactly one event, even after a case that abandoned its press: being
        // dragged off spoils only that press.
        EXPECT_EQ(control->fired.size(), c.fired.size() + 1) << c.what << ", then a tap";
    }
}

// Follows the scale through the three ways a press can end: release, drag out and cancel. The
// scales are compared exactly, because the old value has to come back as it was, without a
// rounding remainder that would add up over many presses.
TEST(ClickHandler, AHeldControlLooksPressedUntilThePressEndsHoweverItEnds) {
    using P = engine::TouchPhase;
    ShellPhone phone;
    phone.start();
    auto control = addControl(phone);
    auto& r = *control->rect;
    phone.device.touch(P::Began, 160, 240);
    EXPECT_LT(r.xScale, 1);
    EXPECT_GT(r.xScale, 0.9) << "slightly shrunk, not squashed";
    EXPECT_EQ(r.xScale, r.yScale);
    phone.device.touch(P::Ended, 160, 240);
    EXPECT_EQ(r.xScale, 1);
    EXPECT_EQ(r.yScale, 1);
    EXPECT_EQ(control->fired.size(), 1u);
    // Dragged off: the press is abandoned and the control shows its own size again.
    phone.device.touch(P::Began, 160, 240);
    phone.device.touch(P::Moved, 300, 240);
    // The size comes back on the move that leaves the control, before the finger is lifted.
    EXPECT_EQ(r.xScale, 1);
    phone.device.touch(P::Ended, 300, 240);
    // A control drawn at another scale gets that scale back.
    r.xScale = r.yScale = 2;
    phone.device.touch(P::Began, 160, 240);
    EXPECT_LT(r.xScale, 2);
    phone.device.touch(P::Cancelled, 160, 240);
    EXPECT_EQ(r.xScale, 2);
    // One call from the first release and one from the cancel; the press that was dragged off
    // added none.
    EXPECT_EQ(control->fired.size(), 2u);
}

TEST(ClickHandler, PlaysTheControlsSoundOnThePress) {
    ShellPhone phone;
    phone.start();
    auto control = addControl(phone, phone.app->sounds->get("answer_selected"));
    // Counted just before the press, so sounds played since the start do not matter and the press
    // must add exactly one.
    auto before = phone.device.audio().played().size();
    phone.device.touch(engine::TouchPhase::Began, 160, 240);
    ASSERT_EQ(phone.device.audio().played().size(), before + 1);
    EXPECT_EQ(phone.device.audio().played().back(), "sounds/reponse_choisie.wav");
    // The sound belongs to the press and the function to the release, so at this point only the
    // sound has happened.
    EXPECT_TRUE(control->fired.empty());
}

TEST(ClickHandler, ConsumesEveryPhaseSoNothingBehindHearsIt) {
    ShellPhone phone;
    phone.start();
    int behind = 0;
    // Covers x 10 to 310 and y 90 to 390, so the move to (300, 240) leaves the control but is
    // still over this rectangle. It would hear that move if the control stopped consuming once its
    // press was abandoned.
    auto back = phone.device.display().newRect(phone.app->rootLayer.get(), 160, 240, 300, 300);
    back->addTouchListener([&behind](engine::TouchEvent&) {
        ++behind;
        // False leaves the event unconsumed, so this listener only counts and does not change
        // where the touches go.
        return false;
    });
    auto control = addControl(phone);  // in front of `back`
    phone.device.touch(engine::TouchPhase::Began, 160, 240);
    phone.device.touch(engine::TouchPhase::Moved, 300, 240);  // out: the press is abandoned
    phone.device.touch(engine::TouchPhase::Moved, 160, 240);
    phone.device.touch(engine::TouchPhase::Ended, 160, 240);
    EXPECT_EQ(behind, 0);
    EXPECT_TRUE(control->fired.empty());
    phone.device.tapAt(160, 240);
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(control->fired.size(), 1u);
}

// A text field in the root layer, in front of the screens (so it outlives screen changes).
std::shared_ptr<TextFieldGroup> addField(ShellPhone& phone, const std::string& label,
                                         NextField next = {}, bool lateFocus = false) {
    auto field = phone.app->utils->createTextField(label, "", std::move(next), false, lateFocus);
    phone.app->rootLayer->insert(field);
    // Two fields added this way lie on top of each other. The tests give focus, text and the
    // return key to a field directly and never tap one, so the overlap has no effect on them.
    field->y = 100;
    return field;
}

TEST(KeyboardDismissal, OnIosATapOnEmptySpaceClosesTheKeyboardAndATapOnAControlDoesNot) {
    ShellPhone phone(Phone{"iphone4", "ios"});
    phone.startSettled();
    auto field = addField(phone, "Email\u00a0:");
    auto control = addControl(phone);
    auto& ui = phone.device.ui();
    // Focus is set directly, so the taps that follow are the only thing that can take it away.
    ui.setKeyboardFocus(field->textField.get());
    phone.device.tapAt(160, 240);  // the control consumes the tap
    EXPECT_EQ(ui.keyboardFocus(), field->textField.get());
    EXPECT_EQ(control->fired.size(), 1u);
    // x 5 is left of the control, which starts at 110, and of the field's label and input, which
    // start at 10.
    phone.device.tapAt(5, 300);  // empty space: the background
    EXPECT_EQ(ui.keyboardFocus(), nullptr);
}

TEST(KeyboardDismissal, OnAndroidATapOnEmptySpaceLeavesTheKeyboardOpen) {
    ShellPhone phone(Phone{"android"});
    phone.startSettled();
    auto field = addField(phone, "Email\u00a0:");
    phone.device.ui().setKeyboardFocus(field->textField.get());
    // The same tap that closes the keyboard on iOS.
    phone.device.tapAt(5, 300);
    EXPECT_EQ(phone.device.ui().keyboardFocus(), field->textField.get());
}

// Checks the layout inside the group: the label is centred on the group's y 0 and the input starts
// at the label's lower edge, or at y 0 when there is no label.
TEST(TextField, LaysOutTheLabelAndTheInputOneUnderTheOther) {
    ShellPhone phone;
    phone.start();
    const auto& dim = phone.app->dim;
    auto labelled = phone.app->utils->createTextField("Email\u00a0:", "email", {});
    auto bare = phone.app->utils->createTextField("", "password", {});
    auto box = phone.app->utils->createTextField("Question:", "", {}, true);
    engine::TextStyle style;
    style.font = "uncb.ttf";
    style.fontSize = 15;
    // The input's height is a multiple of the line height of its font, so the line is measured
    // here in the same font and size: 1.3 lines for a single-line input, 2.6 for a multi-line one.
    double line = phone.device.graphics().layoutText("Ag", style).lineHeight;

    ASSERT_TRUE(labelled->label);
    auto label = labelled->label->bounds();
    EXPECT_DOUBLE_EQ(label.xMin, 10);
    EXPECT_NEAR((label.yMin + label.yMax) / 2, 0, 1e-9);  // centred on the group's origin
    EXPECT_EQ(labelled->label->displayedText(), "Email\u00a0:");
    auto input = labelled->textField->bounds();
    EXPECT_NEAR(input.yMin, label.yMax, 1e-9);
    // 20 less than the screen and centred on it leaves 10 on each side: on a screen 320 wide the
    // input runs from 10 to 310.
    EXPECT_NEAR(input.width(), dim.screenWidth - 20, 1e-9);
    EXPECT_NEAR((input.xMin + input.xMax) / 2, dim.centerX, 1e-9);
    EXPECT_NEAR(input.height(), 1.3 * line, 1e-9);
    EXPECT_EQ(labelled->textField->inputType, engine::InputType::Email);
    EXPECT_FALSE(labelled->textField->isSecure);
    // The key reads Next even though this field was given nothing to move on to.
    EXPECT_EQ(labelled->textField->returnKey, engine::ReturnKey::Next);
    EXPECT_EQ(labelled->textField->font, "uncb.ttf");

    EXPECT_FALSE(bare->label);
    EXPECT_NEAR(bare->textField->bounds().yMin, 0, 1e-9);
    EXPECT_NEAR(bare->textField->bounds().height(), 1.3 * line, 1e-9);
    EXPECT_TRUE(bare->textField->isSecure);
    EXPECT_EQ(bare->textField->returnKey, engine::ReturnKey::Next);

    EXPECT_TRUE(box->textField->isMultiline());
    EXPECT_TRUE(box->textField->isEditable);
    EXPECT_NEAR(box->textField->bounds().height(), 2.6 * line, 1e-9);
}

enum class NextKind { Field, Function, Nothing };

// What the return key must do for one platform, focus setting and kind of next. Late focus makes a
// difference only on iOS and only when the next is a field; on Android the move is immediate even
// with it set.
struct ReturnCase {
    const char* what;
    std::string platform;
    bool lateFocus;
    NextKind next;
    bool nextFocusedAtOnce;
    bool nextFocusedAfter10Ms;
};

TEST(TextField, TheReturnKeyMovesOnAsThePlatformAndTheLateFocusSay) {
    const std::vector<ReturnCase> cases = {
        {"ios, next field", "ios", false, NextKind::Field, true, true},
        {"android, late focus, next field", "android", true, NextKind::Field, true, true},
        {"ios, late focus, next field", "ios", true, NextKind::Field, false, true},
        {"ios, next function", "ios", false, NextKind::Function, false, false},
        {"ios, late focus, next function", "ios", true, NextKind::Function, false, false},
        {"android, next function", "android", false, NextKind::Function, false, false},
        {"ios, no next", "ios", false, NextKind::Nothing, false, false},
        {"ios, late focus, no next", "ios", true, NextKind::Nothing, false, false},
    };
    for (const auto& c : cases) {
        ShellPhone phone(Phone{"iphone4", c.platform});
        phone.start();
        auto& ui = phone.device.ui();
        // Made before the first field, which needs it as its next.
        auto second = addField(phone, "Mot de passe\u00a0:");
        int calls = 0;
        bool focusClearedInCall = false;
        // Stays empty for NextKind::Nothing.
        NextField next;
        if (c.next == NextKind::Field) next = NextField(second);
        if (c.next == NextKind::Function)
            next = NextField([&] {
                ++calls;
                // Noted during the call, because the focus must already be cleared when the
                // function runs, so that it can set a new one.
                focusClearedInCall = ui.keyboardFocus() == nullptr;
            });
        auto first = addField(phone, "Email\u00a0:", next, c.lateFocus);
        phone.device.typeText(*first->textField, "ana@example.ch");
        // Typing gives the field the focus. Without it the checks after the return key would prove
        // nothing.
        ASSERT_EQ(ui.keyboardFocus(), first->textField.get()) << c.what;
        phone.device.pressReturn(*first->textField);
        EXPECT_EQ(ui.keyboardFocus() == second->textField.get(), c.nextFocusedAtOnce) << c.what;
        if (!c.nextFocusedAtOnce) {
            // When the focus does not move at once it is cleared; it does not wait in the first
            // field.
            EXPECT_EQ(ui.keyboardFocus(), nullptr) << c.what;
        }
        // 9 ms and then 2 more put the checks on either side of the 10 ms delay: a late move has
        // not happened at 9 and has at 11.
        phone.device.advance(9);
        EXPECT_EQ(ui.keyboardFocus() == second->textField.get(), c.nextFocusedAtOnce) << c.what;
        phone.device.advance(2);
        EXPECT_EQ(ui.keyboardFocus() == second->textField.get(), c.nextFocusedAfter10Ms) << c.what;
        EXPECT_EQ(calls, c.next == NextKind::Function ? 1 : 0) << c.what;
        if (calls) {
            EXPECT_TRUE(focusClearedInCall) << c.what;
        }
    }
}

TEST(TextField, TheLateFocusMoveSurvivesLeavingTheScreen) {
    ShellPhone phone(Phone{"iphone4", "ios"});
    phone.startSettled();
    phone.registerTestScreen("test_next");
    auto second = addField(phone, "Mot de passe\u00a0:");
    auto first = addField(phone, "Email\u00a0:", NextField(second), true);
    bool registryTimerFired = false;
    // Due at 5 ms, before the focus move at 10. Its staying silent shows that the change of screen
    // did cancel the registry, so the focus move cannot be one of the registry's timers.
    phone.app->utils->performWithDelay(5, [&] { registryTimerFired = true; });
    phone.device.ui().setKeyboardFocus(first->textField.get());
    phone.device.pressReturn(*first->textField);
    // No effect, so the screen changes at once, while both timers are still waiting.
    phone.app->utils->goTo("test_next", engine::Effect::None);  // cancels the registry
    phone.device.advance(20);
    EXPECT_FALSE(registryTimerFired);
    EXPECT_EQ(phone.device.ui().keyboardFocus(), second->textField.get());
}

TEST(TextField, TheLateFocusMoveIsDroppedWhenTheNextFieldIsGone) {
    ShellPhone phone(Phone{"iphone4", "ios"});
    phone.start();
    auto second = addField(phone, "Mot de passe\u00a0:");
    auto first = addField(phone, "Email\u00a0:", NextField(second), true);
    phone.device.ui().setKeyboardFocus(first->textField.get());
    phone.device.pressReturn(*first->textField);
    // Takes the field off the layer; the reset then drops the test's own pointer. The pending move
    // finds no field at 10 ms and the focus stays empty.
    second->removeSelf();
    second.reset();
    phone.device.advance(20);
    EXPECT_EQ(phone.device.ui().keyboardFocus(), nullptr);
}

}  // namespace
}  // namespace quiz::shelltest
