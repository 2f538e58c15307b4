// Text fields and boxes: a tap gives the keyboard focus, typing / return / backspace report
// Editing and Submitted, moving the focus reports Ended then Began, secure fields show
// bullets, and the focused field draws a caret.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine::testing {
namespace {

// Sends taps, typed text and keys to text fields and boxes on a test device and compares what
// comes back: events, text, focus and caret. field() puts a control on the stage with a listener
// that writes into the shared log events, so with two fields the log also shows the order between
// them. googletest makes a fresh fixture object for each test, so the log starts empty. Keys and
// backspace go through device.ui() to the field that has the focus, so they change nothing until
// one is focused.
class Fields : public DeviceTest {
  protected:
    // An entry reads name:phase:text, followed by + and the new characters if there are some:
    // typing "!" after "Zoé" logs nick:Editing:Zoé!+!.
    std::shared_ptr<TextField> field(const std::string& name, double y, bool box = false) {
        auto f = box ? device.ui().newTextBox(&stage(), 160, y, 300, 52)
                     : device.ui().newTextField(&stage(), 160, y, 300, 26);
        // name is copied into the listener because the parameter may refer to a temporary, such as
        // the string made from "mail", which is gone once field() has returned.
        f->addInputListener([this, name](const InputEvent& e) {
            // Indexed by the numeric value of the phase, so the order must match the enumerators
            // of InputPhase.
            static const char* phases[] = {"Began", "Editing", "Submitted", "Ended"};
            events.push_back(name + ":" + phases[static_cast<int>(e.phase)] + ":" + e.text +
                             (e.newCharacters.empty() ? "" : "+" + e.newCharacters));
        });
        return f;
    }
    std::vector<std::string> events;
};

TEST_F(Fields, ATapFocusesTheFieldAndReportsBegan) {
    auto f = field("mail", 100);
    f->text = "a@b.fr";
    EXPECT_TRUE(device.tap(*f));
    EXPECT_EQ(device.ui().keyboardFocus(), f.get());
    EXPECT_TRUE(f->hasKeyboardFocus());
    EXPECT_EQ(events, (std::vector<std::string>{"mail:Began:a@b.fr"}));
    device.tap(*f);  // already focused: nothing new
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(Fields, TypingReturnAndBackspaceReportTheirEvents) {
    auto f = field("nick", 100);
    // typeText focuses the field itself, hence a Began without a tap. The three characters arrive
    // as one Editing event, and the second call logs no new Began.
    device.typeText(*f, "Zoé");
    device.typeText(*f, "!");
    device.ui().backspace();
    device.ui().backspace();  // "é" is one character of two bytes
    device.pressReturn(*f);
    EXPECT_EQ(events, (std::vector<std::string>{"nick:Began:", "nick:Editing:Zoé+Zoé",
                                                "nick:Editing:Zoé!+!", "nick:Editing:Zoé",
                                                "nick:Editing:Zo", "nick:Submitted:Zo"}));
    EXPECT_EQ(f->text, "Zo");
}

TEST_F(Fields, MovingTheFocusEndsTheOldFieldBeforeTheNewOneBegins) {
    auto a = field("a", 100), b = field("b", 150);
    device.ui().setKeyboardFocus(a.get());
    device.tap(*b);
    device.ui().setKeyboardFocus(nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"a:Began:", "a:Ended:", "b:Began:", "b:Ended:"}));
    EXPECT_EQ(device.ui().keyboardFocus(), nullptr);
    EXPECT_FALSE(a->hasKeyboardFocus());
    EXPECT_FALSE(b->hasKeyboardFocus());
}

TEST_F(Fields, AFocusMovedTenMillisecondsLaterArrives) {
    auto a = field("a", 100), b = field("b", 150);
    a->addInputListener([&](const InputEvent& e) {
        // Dropping the focus below makes the field report Ended to its listeners, this one
        // included, so without this check the body would run again from inside itself.
        if (e.phase != InputPhase::Submitted) return;
        device.ui().setKeyboardFocus(nullptr);
        device.loop().performWithDelay(10, [&] { device.ui().setKeyboardFocus(b.get()); });
    });
    device.typeText(*a, "x");
    device.pressReturn(*a);
    EXPECT_EQ(device.ui().keyboardFocus(), nullptr);
    device.advance(10);
    EXPECT_EQ(device.ui().keyboardFocus(), b.get());
    EXPECT_EQ(events.back(), "b:Began:");
}

TEST_F(Fields, WhatTheFieldShows) {
    struct Case {
        const char* text;
        bool secure;
        const char* placeholder;
        const char* shown;
    };
    // Secure text shows one bullet (U+2022, three bytes) per character, not per byte: "été" has
    // five bytes but gives three bullets. An empty secure field shows its placeholder unmasked.
    const Case cases[] = {
        {"motdepasse", false, "", "motdepasse"},
        {"été", true, "", "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"},
        {"", true, "Mot de passe", "Mot de passe"},
        {"", false, "", ""},
    };
    auto f = field("f", 100);
    for (const Case& c : cases) {
        f->text = c.text;
        f->isSecure = c.secure;
        f->placeholder = c.placeholder;
        EXPECT_EQ(f->displayedText(), c.shown) << c.text;
    }
    f->isSecure = false;
    f->text = "Visible";
    EXPECT_EQ(device.findVisibleText("Visible").front(), f.get());
}

TEST_F(Fields, ASingleLineFieldHasNoLineBreaksButABoxKeepsThem) {
    auto f = field("f", 100), box = field("box", 200, true);
    device.typeText(*f, "un\ndeux");
    device.typeText(*box, "un\ndeux");
    EXPECT_EQ(f->text, "undeux");
    EXPECT_EQ(box->text, "un\ndeux");
    EXPECT_EQ(box->type(), ObjectType::TextBox);
    EXPECT_EQ(f->type(), ObjectType::TextField);
}

TEST_F(Fields, TypedBytesThatAreNotUtf8AreReplaced) {
    auto f = field("f", 100);
    device.typeText(*f, "caf\xE9");
    EXPECT_EQ(f->text, "caf\xEF\xBF\xBD");
    EXPECT_TRUE(loggedSomething("UTF-8"));
}

TEST_F(Fields, AFieldThatIsNotEditableKeepsItsText) {
    auto f = field("f", 100);
    f->isEditable = false;
    f->text = "fixe";
    device.tap(*f);
    EXPECT_EQ(device.ui().keyboardFocus(), nullptr);
    device.typeText(*f, "x");
    EXPECT_EQ(f->text, "fixe");
}

TEST_F(Fields, ARemovedFieldLosesTheFocusQuietly) {
    auto f = field("f", 100);
    device.ui().setKeyboardFocus(f.get());
    TextField* raw = f.get();
    f->removeSelf();
    f.reset();
    EXPECT_EQ(device.ui().keyboardFocus(), nullptr);
    device.ui().backspace();  // nothing focused: nothing happens
    (void)raw;
}

TEST_F(Fields, AListenerMayRemoveItsFieldOnSubmit) {
    auto f = field("f", 100);
    // A shared_ptr captured here would let the field keep itself alive through its own listener,
    // and it would not expire at the end.
    std::weak_ptr<TextField> weak = f;
    f->addInputListener([weak](const InputEvent& e) {
        if (auto self = weak.lock(); self && e.phase == InputPhase::Submitted) self->removeSelf();
    });
    device.typeText(*f, "x");
    // Gives up the test's own reference. The temporary from weak.lock() below keeps the field
    // alive until pressReturn has returned, so the listener can remove it while its event is still
    // being handled.
    f.reset();
    device.pressReturn(*weak.lock());
    EXPECT_TRUE(weak.expired());
}

TEST_F(Fields, KeysReachTheFocusedField) {
    auto f = field("f", 100);
    device.typeText(*f, "ab");
    EXPECT_TRUE(device.ui().handleKey({"backspace", KeyPhase::Down}));
    EXPECT_TRUE(device.ui().handleKey({"return", KeyPhase::Down}));
    // handleKey tells whether the key was used. A letter is not: text comes in through typing, not
    // through key names.
    EXPECT_FALSE(device.ui().handleKey({"a", KeyPhase::Down}));
    EXPECT_EQ(events.back(), "f:Submitted:a");
    device.ui().setKeyboardFocus(nullptr);
    EXPECT_FALSE(device.ui().handleKey({"backspace", KeyPhase::Down}));
}

TEST_F(Fields, TheFocusedFieldDrawsACaretAfterItsText) {
    auto bg = display().newRect(&stage(), 160, 240, 320, 480);
    bg->setFillColor({0.9f, 0.9f, 0.9f, 1});
    auto f = field("f", 100);
    f->toFront();
    // Counts pixels with little red (top byte) and much blue (second lowest byte) inside the
    // field. The screen has two pixels per unit, hence the doubling. The 0.9 grey behind has a red
    // of about 230 and is not counted.
    auto caretPixels = [&] {
        Pixels p = device.renderScreen();
        Bounds b = f->bounds();
        int n = 0;
        for (int y = static_cast<int>(b.yMin * 2); y < static_cast<int>(b.yMax * 2); ++y)
            for (int x = static_cast<int>(b.xMin * 2); x < static_cast<int>(b.xMax * 2); ++x) {
                std::uint32_t px = p.at(x, y);
                if ((px >> 24) < 40 && ((px >> 8) & 0xFF) > 200) ++n;  // the caret's blue
            }
        return n;
    };
    f->text = "Paris";
    // Zero before focusing shows that text and background do not count as blue, so what is counted
    // afterwards is the caret.
    EXPECT_EQ(caretPixels(), 0);
    device.ui().setKeyboardFocus(f.get());
    EXPECT_GT(caretPixels(), 20);
}

TEST_F(Fields, ArrowKeysMoveTheCaretWhereTypingAndBackspaceAct) {
    auto f = field("f", 100);
    device.typeText(*f, "Zoé");
    auto key = [&](const char* k) { return device.ui().handleKey({k, KeyPhase::Down}); };
    EXPECT_EQ(f->caretPosition(), f->text.size()) << "a field is typed into at its end";
    EXPECT_TRUE(key("left"));
    EXPECT_EQ(f->caretPosition(), 2u) << "one character back: the two bytes of \"é\"";
    // The caret position is in bytes: at 2 the x goes in before "é", and the caret ends up behind
    // the x.
    device.typeText(*f, "x");
    EXPECT_EQ(f->text, "Zoxé");
    EXPECT_TRUE(key("home"));
    device.typeText(*f, "<");
    EXPECT_EQ(f->text, "<Zoxé");
    device.ui().backspace();
    EXPECT_EQ(f->text, "Zoxé");
    device.ui().backspace();  // nothing before the caret
    EXPECT_EQ(f->text, "Zoxé");
    // From 0, two steps right put the caret behind "Zo", so backspace takes the o.
    EXPECT_TRUE(key("right"));
    EXPECT_TRUE(key("right"));
    device.ui().backspace();
    EXPECT_EQ(f->text, "Zxé");
    EXPECT_TRUE(key("end"));
    device.typeText(*f, "!");
    EXPECT_EQ(f->text, "Zxé!");
    EXPECT_TRUE(key("right")) << "at the end it stays there";
    EXPECT_EQ(f->caretPosition(), f->text.size());
    // A text box keeps its caret at the end and leaves the keys to others.
    auto box = field("box", 200, true);
    // Typing moves the focus from f to the box, so the keys below are put to the box.
    device.typeText(*box, "ab");
    EXPECT_FALSE(key("left"));
    device.typeText(*box, "c");
    EXPECT_EQ(box->text, "abc");
}

TEST_F(Fields, TheCaretIsDrawnWhereItStands) {
    auto bg = display().newRect(&stage(), 160, 240, 320, 480);
    bg->setFillColor({0.9f, 0.9f, 0.9f, 1});
    auto f = field("f", 100);
    f->toFront();
    device.typeText(*f, "Lausanne");
    // Columns form the outer loop, so the first hit is the caret's left edge, in pixels. -1 means
    // that no caret was found.
    auto caretX = [&] {
        Pixels p = device.renderScreen();
        Bounds b = f->bounds();
        for (int x = static_cast<int>(b.xMin * 2); x < static_cast<int>(b.xMax * 2); ++x)
            for (int y = static_cast<int>(b.yMin * 2); y < static_cast<int>(b.yMax * 2); ++y) {
                std::uint32_t px = p.at(x, y);
                if ((px >> 24) < 40 && ((px >> 8) & 0xFF) > 200) return x;
            }
        return -1;
    };
    int atEnd = caretX();
    device.ui().handleKey({"home", KeyPhase::Down});
    int atStart = caretX();
    // Rules out -1, which the next check alone would take for a caret far to the left.
    EXPECT_GT(atStart, 0);
    EXPECT_LT(atStart, atEnd - 40) << "the caret moved to the start of the text";
}

}  // namespace
}  // namespace engine::testing
