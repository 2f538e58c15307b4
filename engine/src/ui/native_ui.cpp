// The native UI manager: the overlay layer in front of everything, the activity indicator,
// the factories of native objects, and the keyboard focus with typing, return and backspace.
// Alerts are in alerts.cpp.
#include <algorithm>

#include "engine/utf8.h"
#include "ui/native_ui_impl.h"

namespace engine {

namespace {
// Builds an overlay of two layers, the activity indicator and the alerts, and routes keys to an
// open alert or to the focused text field. Changes of the visible area pass through
// setVisibleArea(), which lays out both layers again. The focus is held weakly, so it does not
// keep a field alive. Edits by typeText() and backspace() change the field's text and caret first
// and then tell its listener. Caret positions are byte offsets into UTF-8 text, with npos meaning
// the end.
constexpr double kIndicatorBox = 86;
constexpr double kIndicatorWheel = 40;

template <class T>
std::shared_ptr<T> placed(std::shared_ptr<T> obj, Group* parent, double x, double y) {
    obj->x = x;
    obj->y = y;
    // Without a parent the object is in no group, and the returned pointer is what keeps it alive.
    if (parent) parent->insert(obj);
    return obj;
}
}  // namespace

std::shared_ptr<Rect> newBackdrop(Device& device, double w, double h, float dim,
                                  std::function<void(const TouchEvent&)> onTouch) {
    auto r = std::make_shared<Rect>(device, w, h);
    r->anchorX = r->anchorY = 0;
    r->setFillColor({0, 0, 0, dim});
    r->isHitTestable = true;
    r->addTouchListener([onTouch = std::move(onTouch)](TouchEvent& e) {
        if (onTouch) onTouch(e);
        return true;  // nothing behind a backdrop hears the touch
    });
    return r;
}

NativeUi::NativeUi(Device& device) : impl_(std::make_unique<Impl>(device)) {
    overlay_ = std::make_shared<Group>(device);
    Impl& im = *impl_;
    im.indicatorLayer = std::make_shared<Group>(device);
    im.indicatorLayer->isVisible = false;
    im.indicatorBackdrop = newBackdrop(device, im.visibleWidth, im.visibleHeight, 0.25f);
    im.indicatorBox = std::make_shared<RoundedRect>(device, kIndicatorBox, kIndicatorBox, 12);
    im.indicatorBox->setFillColor({0.08f, 0.08f, 0.08f, 0.78f});
    im.indicatorWheel = std::make_shared<Spinner>(device, kIndicatorWheel, kIndicatorWheel);
    im.indicatorWheel->color = {0.96f, 0.96f, 0.96f, 1};
    im.indicatorLayer->insert(im.indicatorBackdrop);
    im.indicatorLayer->insert(im.indicatorBox);
    im.indicatorLayer->insert(im.indicatorWheel);
    im.alertLayer = std::make_shared<Group>(device);
    overlay_->insert(im.indicatorLayer);
    overlay_->insert(im.alertLayer);  // an alert shows in front of the indicator
    im.layoutIndicator();
}

NativeUi::~NativeUi() {
    // A running wheel has a frame listener in the device's loop; stopping it removes that listener
    // now instead of at a later frame.
    impl_->indicatorWheel->stop();
    overlay_->removeAll();
}

void NativeUi::setVisibleArea(double w, double h) {
    Impl& im = *impl_;
    im.visibleWidth = w;
    im.visibleHeight = h;
    im.layoutIndicator();
    // The panel's sizes are worked out when it is built, so it is built anew, while the
    // indicator's existing objects are just resized and moved.
    if (im.current) im.buildAlertPanel();
}

void NativeUi::Impl::layoutIndicator() {
    indicatorBackdrop->setSize(visibleWidth, visibleHeight);
    indicatorBox->x = indicatorWheel->x = visibleWidth / 2;
    indicatorBox->y = indicatorWheel->y = visibleHeight / 2;
}

void NativeUi::setActivityIndicator(bool visible) {
    indicator_ = visible;
    impl_->indicatorLayer->isVisible = visible;
    // Repeated calls with the same value do not add frame listeners, because start() returns at
    // once while the wheel is running.
    if (visible)
        impl_->indicatorWheel->start();
    else
        impl_->indicatorWheel->stop();
}

// ------------------------------------------------------------------ factories

std::shared_ptr<TextField> NativeUi::newTextField(Group* parent, double x, double y, double w,
                                                  double h) {
    return placed(std::make_shared<TextField>(impl_->device, w, h, false), parent, x, y);
}

std::shared_ptr<TextField> NativeUi::newTextBox(Group* parent, double x, double y, double w,
                                                double h) {
    return placed(std::make_shared<TextField>(impl_->device, w, h, true), parent, x, y);
}

std::shared_ptr<Spinner> NativeUi::newSpinner(Group* parent, double x, double y, double w,
                                              double h) {
    return placed(std::make_shared<Spinner>(impl_->device, w, h), parent, x, y);
}

std::shared_ptr<ProgressView> NativeUi::newProgressView(Group* parent, double x, double y, double w,
                                                        double h) {
    return placed(std::make_shared<ProgressView>(impl_->device, w, h), parent, x, y);
}

std::shared_ptr<TableView> NativeUi::newTableView(Group* parent, double x, double y, double w,
                                                  double h) {
    return placed(std::make_shared<TableView>(impl_->device, w, h), parent, x, y);
}

std::shared_ptr<WebView> NativeUi::newWebView(Group* parent, double x, double y, double w,
                                              double h) {
    return placed(std::make_shared<WebView>(impl_->device, w, h), parent, x, y);
}

// ------------------------------------------------------------------ keyboard focus

TextField* NativeUi::keyboardFocus() const {
    // Null once the focused field has been destroyed. The pointer does not own the field, so code
    // that calls listeners should lock the weak pointer instead, as backspace() does.
    return static_cast<TextField*>(impl_->focus.lock().get());
}

void NativeUi::setKeyboardFocus(TextField* field) {
    // Both fields are held by shared pointers here, since a listener called below may release
    // either of them. A null field just takes the focus away.
    auto old = std::static_pointer_cast<TextField>(impl_->focus.lock());
    if (old.get() == field) return;
    std::shared_ptr<TextField> next;
    if (field) {
        next = std::static_pointer_cast<TextField>(field->weak_from_this().lock());
        if (!next) {
            impl_->device.log().warning("a text field that no shared_ptr owns cannot be focused");
            return;
        }
    }
    // Changed before the old field hears Ended, so its listener already sees the new focus. If
    // that listener moves the focus again, its choice stands and the check below keeps this field
    // from hearing Began.
    impl_->focus = next;
    if (next) next->caret_ = std::string::npos;  // a field is entered at the end of its text
    if (old) {
        old->focused_ = false;
        old->emitInternal({InputPhase::Ended, old->text, {}});
    }
    // The Ended listener may have moved the focus elsewhere already.
    if (next && impl_->focus.lock() == next) {
        next->focused_ = true;
        next->emitInternal({InputPhase::Began, next->text, {}});
    }
}

void NativeUi::typeText(TextField& field, const std::string& text) {
    if (keyboardFocus() != &field) setKeyboardFocus(&field);
    if (!field.isEditable) {
        impl_->device.log().info("typing into a field that is not editable changes nothing");
        return;
    }
    bool bad = false;
    std::string typed = validUtf8(text, &bad);
    if (bad) impl_->device.log().warning("typed text is not valid UTF-8; invalid bytes replaced");
    if (!field.isMultiline())  // a single-line field has no line breaks
        std::erase_if(typed, [](char c) { return c == '\n' || c == '\r'; });
    // Typing a lone line break into a single-line field ends here, with no Editing event.
    if (typed.empty()) return;
    // Keeps the field alive while its listener runs, even if the listener removes it.
    auto keep = field.weak_from_this().lock();
    // A caret at npos is left so and keeps following the end of the text. Otherwise it moves past
    // the typed bytes: "xy" typed at 1 in "abcd" gives "axybcd" with the caret at 3.
    const bool atEnd = field.caret_ == std::string::npos;
    const std::size_t at = field.caretPosition();
    field.text.insert(at, typed);
    if (!atEnd) field.caret_ = at + typed.size();
    field.emitInternal({InputPhase::Editing, field.text, typed});
}

void NativeUi::pressReturn(TextField& field) {
    auto keep = field.weak_from_this().lock();
    field.emitInternal({InputPhase::Submitted, field.text, {}});
}

void NativeUi::backspace() {
    auto field = std::static_pointer_cast<TextField>(impl_->focus.lock());
    if (!field || !field->isEditable || field->text.empty()) return;
    std::string& t = field->text;
    const bool atEnd = field->caret_ == std::string::npos;
    const std::size_t end = field->caretPosition();
    if (end == 0) return;  // nothing before the caret
    // Steps back over UTF-8 continuation bytes to remove a whole character. In "né", bytes 6E C3
    // A9, the caret at 3 gives cut 2, which is a continuation byte, so cut becomes 1 and two bytes
    // are erased.
    std::size_t cut = end - 1;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t.erase(cut, end - cut);
    if (!atEnd) field->caret_ = cut;
    field->emitInternal({InputPhase::Editing, t, {}});
}

bool NativeUi::handleKey(const KeyEvent& e) {
    // An alert takes both phases of the key, so nothing else reacts to the press, but it closes on
    // the release.
    if (e.keyName == "back" && impl_->current) {
        if (e.phase == KeyPhase::Up) closeAlert();
        return true;
    }
    auto field = std::static_pointer_cast<TextField>(impl_->focus.lock());
    // While an alert is open its keys do not reach the field behind it; false leaves them to the
    // caller.
    if (!field || impl_->current) return false;
    bool down = e.phase == KeyPhase::Down;
    if (e.keyName == "backspace") {
        // Acts on the press, yet the release is reported as handled too, so the caller does not
        // see half a key stroke.
        if (down) backspace();
        return true;
    }
    if (e.keyName == "return" || e.keyName == "enter") {
        if (down) pressReturn(*field);
        return true;
    }
    const bool left = e.keyName == "left", right = e.keyName == "right";
    const bool home = e.keyName == "home", end = e.keyName == "end";
    if (left || right || home || end) {
        // A text box's caret stays at its end: its lines wrap, and the keys scroll the page.
        if (field->isMultiline()) return false;
        if (!down) return true;
        const std::string& t = field->text;
        // A position as a real offset, never npos. Left and right move by whole characters: in
        // "é", two bytes long, right goes from 0 to 2 and left from 2 to 0. At either end the
        // caret stays, and the key still counts as handled.
        std::size_t at = field->caretPosition();
        if (home) {
            at = 0;
        } else if (end) {
            at = t.size();
        } else if (left && at > 0) {
            --at;
            while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
        } else if (right && at < t.size()) {
            ++at;
            while (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) ++at;
        }
        field->setCaretPosition(at);
        return true;
    }
    return false;
}

}  // namespace engine
