// Clicks, text fields, buttons and their image and animation helpers: see controls.h.
#include "shell/controls.h"

#include "shell/app.h"
#include "shell/utils.h"

namespace quiz {

namespace {

constexpr double kLabelFontSize = 15;
constexpr double kFieldLineFactor = 1.3;
constexpr double kBoxLineFactor = 2.6;
constexpr double kLateFocusMs = 10;
constexpr double kFlashMs = 600;

}  // namespace

// The late focus moves are outside the screen timers: they are cancelled with the app.
Controls::~Controls() {
    // Their callbacks hold a plain pointer to this object, so none may run after it is gone.
    for (auto id : lateFocusTimers_) app_.device.loop().cancel(id);
}

namespace {

// The pressed look of every control: slightly shrunk while the finger is on it (as on a phone),
// back to its own size when the press ends however it ends.
constexpr double kPressedScale = 0.95;

// Keeps both the object's own scale and the shrunk one it was given, so that release can tell
// whether something else has changed the scale since. The weak pointer lets the object be
// destroyed during a press.
struct PressedLook {
    std::weak_ptr<engine::DisplayObject> object;
    double xScale = 1, yScale = 1;  // its own scale, given back on release
    double pressedX = 1, pressedY = 1;

    void press(engine::DisplayObject* o) {
        // Ends an unfinished press first; otherwise the shrunk scale would be taken for the
        // object's own, and a second press would go from 0.95 to 0.9025.
        release();
        if (!o) return;
        object = o->weak_from_this();
        xScale = o->xScale;
        yScale = o->yScale;
        pressedX = o->xScale = xScale * kPressedScale;
        pressedY = o->yScale = yScale * kPressedScale;
    }
    void release() {
        auto o = object.lock();
        // Forgetting the object makes a second release do nothing.
        object.reset();
        // An animation that took over the scale meanwhile keeps it.
        if (o && o->xScale == pressedX && o->yScale == pressedY) {
            o->xScale = xScale;
            o->yScale = yScale;
        }
    }
    // Whether a point lies on the control at its own size (a press near its edge stays on it).
    bool contains(engine::DisplayObject& o, double x, double y) {
        // When another object is shown pressed, or an animation has changed the scale, the point
        // is tested against the object as it stands.
        auto held = object.lock();
        if (held.get() != &o || o.xScale != pressedX || o.yScale != pressedY)
            return Controls::isWithinBounds(o, x, y);
        // The own scale is put back just for the test. A control 100 wide, scaled about its
        // centre, shrinks to 95: a finger 49 from the centre would otherwise fall outside and
        // abandon the press without having moved.
        o.xScale = xScale;
        o.yScale = yScale;
        bool in = Controls::isWithinBounds(o, x, y);
        o.xScale = pressedX;
        o.yScale = pressedY;
        return in;
    }
};

}  // namespace

engine::TouchListener Controls::createClickHandler(std::function<void(engine::TouchEvent&)> fn,
                                                   engine::SoundId sound,
                                                   std::weak_ptr<engine::DisplayObject> look) {
    // The press state is shared by all copies of the returned listener, and belongs to one
    // control: each call of createClickHandler makes its own.
    auto focused = std::make_shared<bool>(false);
    auto pressed = std::make_shared<PressedLook>();
    return [this, fn = std::move(fn), sound, focused, pressed, look](engine::TouchEvent& e) {
        auto* target = e.target;
        auto& stage = app_.device.stage();
        if (e.phase == engine::TouchPhase::Began) {
            if (sound) app_.device.audio().play(sound);
            // With the focus, later phases of this touch come here even when the finger is off the
            // control, which is how leaving it is noticed.
            stage.setFocus(target, e.touchId);
            *focused = true;
            // If the look has been destroyed meanwhile, the target itself is shrunk.
            auto shown = look.lock();
            pressed->press(shown ? shown.get() : target);
        } else if (*focused && target) {
            // The bounds are those of the target even when another object is shown pressed. A move
            // inside them changes nothing.
            if (pressed->contains(*target, e.x, e.y)) {
                if (e.phase == engine::TouchPhase::Ended ||
                    e.phase == engine::TouchPhase::Cancelled) {
                    // Focus, flag and scale are all settled before fn is called, since fn may
                    // remove the control or change the screen.
                    stage.setFocus(nullptr, e.touchId);
                    *focused = false;
                    pressed->release();
                    if (fn) fn(e);
                }
            } else {
                // Leaving the control abandons the press for good.
                stage.setFocus(nullptr, e.touchId);
                *focused = false;
                pressed->release();
            }
        }
        return true;
    };
}

bool Controls::isWithinBounds(const engine::DisplayObject& object, double x, double y) {
    return object.bounds().contains(x, y);
}

std::shared_ptr<TextFieldGroup> Controls::createTextField(const std::string& labelText,
                                                          const std::string& inputKind,
                                                          NextField next, bool multiline,
                                                          bool lateFocus) {
    auto& device = app_.device;
    auto group = std::make_shared<TextFieldGroup>(device);
    group->anchorX = 0.5;
    group->anchorY = 0;
    group->next = std::move(next);

    engine::TextStyle labelStyle;
    labelStyle.font = "uncb.ttf";
    labelStyle.fontSize = kLabelFontSize;
    // One line of 15-unit text, measured whether or not there is a label.
    double lineHeight = device.graphics().layoutText("Ag", labelStyle).lineHeight;

    // The label is centred on the group's origin and the input begins at its lower edge: a label
    // 20 high spans -10 to 10 and the input starts at 10. Without a label the input starts at 0.
    double inputTop = 0;
    if (!labelText.empty()) {
        group->label = device.display().newText(group.get(), labelText, 10, 0, labelStyle);
        group->label->anchorX = 0;
        group->label->anchorY = 0.5;
        group->label->color = Colors::black();
        inputTop = group->label->height() / 2;
    }

    double w = app_.dim.screenWidth - 20;
    // A line height of 18 gives a field 23.4 high, or a box of 46.8.
    double h = lineHeight * (multiline ? kBoxLineFactor : kFieldLineFactor);
    auto& ui = device.ui();
    group->textField = multiline ? ui.newTextBox(group.get(), app_.dim.centerX, inputTop, w, h)
                                 : ui.newTextField(group.get(), app_.dim.centerX, inputTop, w, h);
    auto& field = *group->textField;
    field.label = labelText;  // how a person, and the test drivers, name the field
    field.anchorY = 0;
    field.font = "uncb.ttf";
    field.fontSize = kLabelFontSize;
    field.isEditable = true;
    // Next on every field, the last one of a form included.
    field.returnKey = engine::ReturnKey::Next;
    // A kind other than these three leaves the field's input type at its default.
    if (inputKind == "password") {
        field.isSecure = true;
        field.inputType = engine::InputType::Password;
    } else if (inputKind == "email") {
        field.inputType = engine::InputType::Email;
    } else if (inputKind == "number") {
        field.inputType = engine::InputType::Number;
    }

    // The group owns the field and the field holds this listener, so a strong pointer here would
    // keep the group alive for good.
    std::weak_ptr<TextFieldGroup> weakGroup = group;
    bool android = device.system().platform() == "android";
    field.addInputListener([this, weakGroup, android, lateFocus](const engine::InputEvent& e) {
        if (e.phase != engine::InputPhase::Submitted) return;
        auto self = weakGroup.lock();
        if (!self) return;
        auto& ui2 = app_.device.ui();
        // Read at the moment of submission, so a next set after creation counts. The copy also
        // stays valid if the function it holds replaces the group's next or destroys the group.
        NextField next2 = self->next;
        auto nextField = next2.field.lock();
        // On android, or without lateFocus, the focus goes straight to the next field. Otherwise
        // it is cleared first and given to that field 10 ms later. A function is called at once on
        // both paths, ahead of any field.
        if (android || !lateFocus) {
            if (next2.fn) {
                ui2.setKeyboardFocus(nullptr);
                next2.fn();
            } else if (nextField && nextField->textField) {
                ui2.setKeyboardFocus(nextField->textField.get());
            } else {
                ui2.setKeyboardFocus(nullptr);
            }
            return;
        }
        ui2.setKeyboardFocus(nullptr);
        if (next2.fn) {
            next2.fn();
        } else if (nextField) {
            // Outside the registry on purpose: a screen change must not cancel it.
            std::weak_ptr<TextFieldGroup> weakNext = nextField;
            auto& loop = app_.device.loop();
            // Drops the timers that have already run, so the list does not grow with each
            // submission.
            std::erase_if(lateFocusTimers_, [&loop](auto id) { return !loop.isPending(id); });
            lateFocusTimers_.push_back(
                app_.device.loop().performWithDelay(kLateFocusMs, [this, weakNext] {
                    // The next field may have been destroyed, or taken off the stage by a screen
                    // change, during the delay.
                    if (auto n = weakNext.lock(); n && n->textField && n->textField->isOnStage())
                        app_.device.ui().setKeyboardFocus(n->textField.get());
                }));
        }
    });
    return group;
}

void Controls::fitImage(engine::DisplayObject& image, double width, double height,
                        bool allowEnlarging) {
    auto own = image.localBounds();  // unscaled; a group's is the union of its children
    double w = own.width(), h = own.height();
    // An object without extent, such as an empty group, is left alone; it would divide by zero
    // below.
    if (w <= 0 || h <= 0) return;
    // Fits the height first, then falls back to the width if that would overflow. An image of 200
    // x 100 in a box of 100 x 80 gets 0.8, which would make it 160 wide, so the scale becomes 0.5
    // and the result 100 x 50.
    double s = height / h;
    if (width < w * s) s = width / w;
    if (allowEnlarging || s < 1) {
        // Multiplies the present scale, while the size was measured unscaled: the fit is exact
        // only for an object still at scale 1, and a second call scales it again.
        image.xScale *= s;
        image.yScale *= s;
    }
}

engine::TweenId Controls::transitionBack(const std::shared_ptr<engine::DisplayObject>& object,
                                         const std::string& property, double startValue,
                                         double durationMs, engine::Easing easing, double delayMs,
                                         std::function<void()> onComplete) {
    if (!object) return 0;
    auto present = object->getNumber(property);
    // Read before the start value overwrites it, as it is the target of the animation. During
    // another animation of the same property it is the value of that instant. Without such a
    // property nothing starts, 0 is returned and onComplete is not called.
    if (!present) return 0;
    object->setNumber(property, startValue);
    engine::TweenOptions options;
    options.durationMs = durationMs;
    options.delayMs = delayMs;
    // During a delay the object already stands at the start value. An empty easing means linear.
    options.easing = easing ? easing : engine::easing::linear;
    options.onComplete = std::move(onComplete);
    return app_.device.tweens().to(object, {{property, *present}}, std::move(options));
}

std::shared_ptr<engine::Group> Controls::newButton(const ButtonDescription& description) {
    auto& display = app_.device.display();
    auto group = display.newGroup();
    group->x = description.x;
    group->y = description.y;
    double maxW = 0, maxH = 0;
    for (const auto& img : description.images) {
        auto image =
            display.newImage(group.get(), "images/buttons/" + img.file, img.width, img.height);
        maxW = std::max(maxW, img.width);
        maxH = std::max(maxH, img.height);
    }
    for (const auto& t : description.texts) {
        engine::TextStyle style;
        style.fontSize = 18;
        auto text = display.newText(group.get(), t.msg, t.offsetX, t.offsetY, style);
        text->color = Colors::black();
    }
    // The sensor is not drawn but still takes touches, widening the tappable area beyond the
    // largest image. The back button's image of 29 x 23 gets a sensor of 89 x 103.
    if (description.sensorExtraWidth > 0 || description.sensorExtraHeight > 0) {
        auto sensor = display.newRect(group.get(), 0, 0, maxW + description.sensorExtraWidth,
                                      maxH + description.sensorExtraHeight);
        sensor->isVisible = false;
        sensor->isHitTestable = true;
    }
    // Without onClick the group gets no listener of its own.
    if (description.onClick) group->addTouchListener(createClickHandler(description.onClick));
    return group;
}

std::shared_ptr<engine::Group> Controls::newBackButton(std::optional<engine::Effect> effect) {
    ButtonDescription d;
    d.x = 25;
    d.y = 25;
    d.images.push_back({"back.png", 29, 23, ""});
    d.sensorExtraWidth = 60;
    d.sensorExtraHeight = 80;
    d.onClick = [this, effect](engine::TouchEvent&) {
        // The utils pointer is read at the click, not when the button is built.
        app_.utils->goBack(effect.value_or(engine::Effect::SlideRight));
    };
    return newButton(d);
}

void Controls::flash(double delayMs, std::function<void()> onComplete) {
    auto& device = app_.device;
    // Placed directly on the stage, not in a screen's group, and opaque from the start: with a
    // delay of 200 the screen stays white for 200 ms and the fade ends at 800.
    auto white = device.display().newRect(&device.stage(), 0, 0, app_.dim.screenWidth,
                                          app_.dim.screenHeight);
    white->anchorX = white->anchorY = 0;
    white->setFillColor(Colors::white());
    std::weak_ptr<engine::Rect> weak = white;
    engine::TweenOptions options;
    options.durationMs = kFlashMs;
    options.delayMs = delayMs;
    options.onComplete = [weak, onComplete = std::move(onComplete)] {
        // The rectangle is removed before onComplete is called, so whatever that function shows is
        // not under it. If it is already gone, onComplete is called all the same.
        if (auto w = weak.lock()) w->removeSelf();
        if (onComplete) onComplete();
    };
    device.tweens().to(white, {{"alpha", 0}}, std::move(options));
}

}  // namespace quiz
