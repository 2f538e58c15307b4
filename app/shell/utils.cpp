// Navigation with the back stack, the cancellable timers, click handling, text fields and
// the small helpers every screen uses.
#include "shell/utils.h"

#include <cstdio>
#include <sstream>

#include "shell/app.h"
#include "shell/screen.h"
#include "shell/screen_names.h"

namespace quiz {

namespace {

constexpr double kTransitionMs = 300;
constexpr double kLabelFontSize = 15;
constexpr double kFieldLineFactor = 1.3;
constexpr double kBoxLineFactor = 2.6;
constexpr double kLateFocusMs = 10;
constexpr double kFlashMs = 600;

// The fallback applies when the caller gave no effect at all; an explicit None is respected and
// gets a duration of 0, so the change is immediate.
engine::Transition makeTransition(std::optional<engine::Effect> effect, engine::Effect fallback) {
    engine::Effect e = effect.value_or(fallback);
    return {e, e == engine::Effect::None ? 0.0 : kTransitionMs};
}

// Turns omitted (null) parameters into an empty object, so the target scene can look up keys
// without testing for null first. Other values pass through unchanged.
engine::Json orEmpty(engine::Json params) {
    return params.is_null() ? engine::Json::object() : std::move(params);
}

// A field of a timecode read as a decimal number ("08", "20", "1.5"); anything else is 0.
double decimalOrZero(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    double value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true)
        value = value * 10 + (text[i] - '0');
    // The fraction adds each digit at a tenth of the previous weight: "1.5" is 1 + 5 * 0.1. Digits
    // may be missing on one side of the point, so "5." and ".5" both count.
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
            value += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    // The whole text has to be used up: "12a" stops at the "a" and yields 0, not 12. A lone sign
    // or point has no digit and yields 0 too.
    if (!digits || i != text.size()) return 0;
    return negative ? -value : value;
}

}  // namespace

Utils::Utils(App& app) : app_(app) {}

Utils::~Utils() {
    // Nothing of this app may fire once it is gone: the registry and the late focus moves.
    cancelAllTimers();
    // These callbacks capture this object, so they must not outlive it. The list may still hold
    // ids that have already fired, as it is pruned just when another late focus is queued.
    for (auto id : lateFocusTimers_) app_.device.loop().cancel(id);
}

// ---------------------------------------------------------------- navigation

bool Utils::goTo(const std::string& sceneName, std::optional<engine::Effect> effect,
                 engine::Json params, bool removeCurrent) {
    auto transition = makeTransition(effect, engine::Effect::SlideLeft);
    params = orEmpty(std::move(params));
    auto& scenes = app_.device.scenes();
    if (removeCurrent) scenes.removeScene(scenes.currentSceneName());
    // Takes the top bar back from the main menu's view before that view is destroyed.
    if (app_.topBar && app_.rootLayer) {
        app_.rootLayer->insert(app_.topBar->groupPtr());
        app_.topBar->group().yScale = 1;
    }
    if (app_.bottomBar) app_.bottomBar->group().yScale = 1;
    // The leaving screen's callback is dropped before the scene change, so that one set by the new
    // screen while it opens is not wiped.
    if (app_.multiplayer) app_.multiplayer->setCallback({});
    scenes.gotoScene(sceneName, transition, std::move(params));
    // The top of the stack is the scene being shown; goBack relies on this. Going to the same
    // scene twice pushes its name twice, and going back then passes through both entries.
    backStack_.push_back(sceneName);
    return true;
}

bool Utils::goBack(std::optional<engine::Effect> effect, engine::Json params) {
    // The top entry is the current scene, so going back needs at least two. With fewer, nothing is
    // changed and false tells the caller that no navigation took place.
    if (backStack_.size() <= 1) return false;
    backStack_.pop_back();
    std::string target = backStack_.back();
    auto transition = makeTransition(effect, engine::Effect::SlideRight);
    auto& scenes = app_.device.scenes();
    // Leaving a multiplayer game or the lobby also quits the session. This has to come before
    // gotoScene, because the test reads the name of the scene being left, and before the callback
    // is cleared below, so it is still set during quit.
    if (app_.multiplayer &&
        ((app_.game && app_.game->isMulti) || scenes.currentSceneName() == screens::kLobby)) {
        app_.multiplayer->quit(false);
    }
    params = orEmpty(std::move(params));
    if (app_.multiplayer) app_.multiplayer->setCallback({});
    scenes.gotoScene(target, transition, std::move(params));
    return true;
}

// Keeps the oldest count entries: a stack of menu, list, game cut to 1 leaves menu. The size test
// matters because resize would otherwise pad a shorter stack with empty scene names.
void Utils::clearBackStack(int count) {
    if (count < 0) count = 0;
    if (backStack_.size() > static_cast<std::size_t>(count)) backStack_.resize(count);
}

engine::Scene* Utils::getCurrentScene() const {
    return app_.device.scenes().currentScene();
}

// Works in two calls. The Will phase notes which scene is leaving and stops what is running; the
// later phase empties and removes that scene. The name is kept between them because by the second
// call the current scene may already be the next one.
void Utils::destroyCurrentScene(engine::Phase phase, engine::Scene* scene) {
    auto& scenes = app_.device.scenes();
    if (phase == engine::Phase::Will) {
        sceneBeingHidden_ = scene ? scene->name() : scenes.currentSceneName();
        // This stops every tween of the device, not just those started by the leaving scene. Late
        // focus moves survive, since they are not in the timer registry.
        app_.device.tweens().cancelAll();
        cancelAllTimers();
        return;
    }
    // Empty means that no Will phase came before, or that its scene has already been torn down, so
    // a repeated call does nothing.
    if (sceneBeingHidden_.empty()) return;
    std::string name = std::move(sceneBeingHidden_);
    // A moved-from string has no guaranteed content; clearing it makes the empty test above
    // reliable next time.
    sceneBeingHidden_.clear();
    if (auto* s = scenes.getScene(name)) {
        // The flag is raised before the view is emptied, so code reached during the teardown
        // already sees the screen as destroyed. A scene that is not a Screen has no flag but is
        // still emptied and removed.
        if (auto* screen = dynamic_cast<Screen*>(s)) screen->isDestroyed = true;
        s->view().removeAll();
    }
    scenes.removeScene(name);
}

// Looks at the current scene, not at a particular one. With no current scene, or one that is not a
// Screen, the cast gives null and the answer is false.
bool Utils::isSceneDestroyed() const {
    auto* screen = dynamic_cast<Screen*>(getCurrentScene());
    return screen && screen->isDestroyed;
}

// ---------------------------------------------------------------- timers

engine::TimerId Utils::performWithDelay(double delayMs, std::function<void()> fn, int iterations) {
    // Timers started here end with the screen, because destroyCurrentScene cancels the registry.
    // Ids of timers that have finished stay listed until then.
    auto id = app_.device.loop().performWithDelay(delayMs, std::move(fn), iterations);
    registry_.push_back(id);
    return id;
}

void Utils::cancelAllTimers() {
    // The ids are moved to a local list first, so the registry is already empty while they are
    // cancelled and a change to it cannot disturb the loop.
    auto timers = std::move(registry_);
    registry_.clear();
    for (auto id : timers) app_.device.loop().cancel(id);
}

// ---------------------------------------------------------------- input

namespace {

// The pressed look of every control: slightly shrunk while the finger is on it (as on a phone),
// back to its own size when the press ends however it ends.
constexpr double kPressedScale = 0.95;

// Remembers one pressed control, with its own scale and the scale the press gave it. Comparing the
// current scale with the latter shows whether something else has changed it since. The weak
// pointer lets the control be destroyed in mid-press.
struct PressedLook {
    std::weak_ptr<engine::DisplayObject> object;
    double xScale = 1, yScale = 1;  // its own scale, given back on release
    double pressedX = 1, pressedY = 1;

    void press(engine::DisplayObject* o) {
        // Ends an earlier press that is still open. Otherwise a second press on the same control
        // would record 0.95 as its own scale, shrink it to 0.9025 and leave it too small on
        // release.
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
        // Forgetting the control first makes a second release harmless.
        object.reset();
        // An animation that took over the scale meanwhile keeps it.
        if (o && o->xScale == pressedX && o->yScale == pressedY) {
            // The exact comparison of doubles works because pressedX and pressedY are copies of
            // the values assigned in press, not recomputed ones.
            o->xScale = xScale;
            o->yScale = yScale;
        }
    }
    // Whether a point lies on the control at its own size (a press near its edge stays on it).
    bool contains(engine::DisplayObject& o, double x, double y) {
        auto held = object.lock();
        // A control 100 wide is only 95 wide while pressed, so a finger on its rim would seem to
        // have left it. The own scale is therefore put back for the measurement and the pressed
        // one restored after it. If another object carries the look, or the scale has since
        // changed, the bounds are taken as they are.
        if (held.get() != &o || o.xScale != pressedX || o.yScale != pressedY)
            return Utils::isWithinBounds(o, x, y);
        o.xScale = xScale;
        o.yScale = yScale;
        bool in = Utils::isWithinBounds(o, x, y);
        o.xScale = pressedX;
        o.yScale = pressedY;
        return in;
    }
};

}  // namespace

engine::TouchListener Utils::createClickHandler(std::function<void(engine::TouchEvent&)> fn,
                                                engine::SoundId sound,
                                                std::weak_ptr<engine::DisplayObject> look) {
    // Held by shared pointers because a std::function may be copied: every copy of the listener
    // then sees the same press. The listener also captures this, so it must not be called after
    // this object is gone.
    auto focused = std::make_shared<bool>(false);
    auto pressed = std::make_shared<PressedLook>();
    return [this, fn = std::move(fn), sound, focused, pressed, look](engine::TouchEvent& e) {
        auto* target = e.target;
        auto& stage = app_.device.stage();
        if (e.phase == engine::TouchPhase::Began) {
            // The sound belongs to the touch going down, so it plays even if the press is
            // abandoned later.
            if (sound) app_.device.audio().play(sound);
            stage.setFocus(target, e.touchId);
            *focused = true;
            auto shown = look.lock();
            // The object to shrink can differ from the one touched; if none was given, or it no
            // longer exists, the target itself shrinks.
            pressed->press(shown ? shown.get() : target);
        } else if (*focused && target) {
            if (pressed->contains(*target, e.x, e.y)) {
                if (e.phase == engine::TouchPhase::Ended ||
                    e.phase == engine::TouchPhase::Cancelled) {
                    // Focus, flag and scale are all reset before the callback runs, since the
                    // callback may change the screen and destroy the control. Nothing of the
                    // control is touched after it.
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
        // True is returned in every case, also for a touch that did not begin here or was
        // abandoned.
        return true;
    };
}

bool Utils::isWithinBounds(const engine::DisplayObject& object, double x, double y) {
    return object.bounds().contains(x, y);
}

std::shared_ptr<TextFieldGroup> Utils::createTextField(const std::string& labelText,
                                                       const std::string& inputKind, NextField next,
                                                       bool multiline, bool lateFocus) {
    auto& device = app_.device;
    auto group = std::make_shared<TextFieldGroup>(device);
    group->anchorX = 0.5;
    group->anchorY = 0;
    // The follow-up is stored in the group and read when the field is submitted, so it can still
    // be set or replaced after creation.
    group->next = std::move(next);

    engine::TextStyle labelStyle;
    labelStyle.font = "uncb.ttf";
    labelStyle.fontSize = kLabelFontSize;
    // One line of 15-unit text, measured whether or not there is a label.
    double lineHeight = device.graphics().layoutText("Ag", labelStyle).lineHeight;

    double inputTop = 0;
    if (!labelText.empty()) {
        group->label = device.display().newText(group.get(), labelText, 10, 0, labelStyle);
        group->label->anchorX = 0;
        group->label->anchorY = 0.5;
        group->label->color = Colors::black();
        // The label is centred vertically on y = 0, so half of it hangs below; a label 20 high
        // puts the input's top at 10. Without a label the input starts at 0.
        inputTop = group->label->height() / 2;
    }

    double w = app_.dim.screenWidth - 20;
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
    // Any other kind leaves the field's input type at its default. A password needs both settings:
    // one hides the text, the other sets the input type.
    if (inputKind == "password") {
        field.isSecure = true;
        field.inputType = engine::InputType::Password;
    } else if (inputKind == "email") {
        field.inputType = engine::InputType::Email;
    } else if (inputKind == "number") {
        field.inputType = engine::InputType::Number;
    }

    // The group owns the field and the field owns this listener, so a strong pointer here would
    // form a cycle and the group would not be freed.
    std::weak_ptr<TextFieldGroup> weakGroup = group;
    bool android = device.system().platform() == "android";
    field.addInputListener([this, weakGroup, android, lateFocus](const engine::InputEvent& e) {
        if (e.phase != engine::InputPhase::Submitted) return;
        auto self = weakGroup.lock();
        if (!self) return;
        auto& ui2 = app_.device.ui();
        // Copied because the follow-up function may replace the group's own entry while it is
        // running. A function takes precedence over a next field.
        NextField next2 = self->next;
        auto nextField = next2.field.lock();
        // On Android, or when no late focus was asked for, the focus passes straight to the next
        // field. Otherwise the focus is dropped first and the next field gets it 10 ms later, by
        // timer.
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
            // Drops the ids that are no longer pending, so the list does not grow with each
            // submitted field.
            std::erase_if(lateFocusTimers_, [&loop](auto id) { return !loop.isPending(id); });
            lateFocusTimers_.push_back(
                app_.device.loop().performWithDelay(kLateFocusMs, [this, weakNext] {
                    if (auto n = weakNext.lock(); n && n->textField && n->textField->isOnStage())
                        app_.device.ui().setKeyboardFocus(n->textField.get());
                }));
        }
    });
    return group;
}

// A rough check by length and presence: 6 bytes are refused and 7 can pass. The order and number
// of the two characters do not matter.
bool Utils::isEmailValid(const std::string& text) {
    return text.size() > 6 && text.find('.') != std::string::npos &&
           text.find('@') != std::string::npos;
}

// ---------------------------------------------------------------- text, list, image

std::vector<std::string> Utils::split(const std::string& text, const std::string& separators) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        // Each character of separators counts by itself, not the string as a whole. Empty pieces
        // are dropped: "a::b" gives "a" and "b", and a text of separators alone gives an empty
        // list.
        if (separators.find(c) != std::string::npos) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

double Utils::toMilliseconds(const engine::Json& timecode) const {
    if (!timecode.is_string()) return 0;
    // hours:minutes:seconds.frames; a field that is missing or not a decimal number counts 0.
    auto parts = split(timecode.get<std::string>(), ":");
    auto field = [](const std::vector<std::string>& v, std::size_t i) {
        return i < v.size() ? decimalOrZero(v[i]) : 0.0;
    };
    double hours = field(parts, 0), minutes = field(parts, 1);
    // The point divides seconds from a frame number, not from a decimal fraction: "03.5" is 3
    // seconds and 5 frames, the same as "03.05".
    auto rest = split(parts.size() > 2 ? parts[2] : std::string(), ".");
    double seconds = field(rest, 0), frames = field(rest, 1);
    // Without a sync manager a frame lasts 40 ms, that is 25 frames a second. "01:02:03.10" then
    // gives 3600000 + 120000 + 3000 + 400 = 3723400.
    double perFrame = app_.syncManager ? app_.syncManager->millisecondsPerFrame : 40.0;
    return hours * 3600000 + minutes * 60000 + seconds * 1000 + frames * perFrame;
}

std::optional<std::string> Utils::url_encode(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Line feeds are expanded in a first pass so that the encoder below sees plain bytes. A "\r"
    // already present is kept, so "\r\n" becomes "\r\r\n".
    std::string withCrLf;
    for (char c : *text) {
        if (c == '\n')
            withCrLf += "\r\n";
        else
            withCrLf.push_back(c);
    }
    std::string out;
    static const char* kHex = "0123456789ABCDEF";
    // The bytes must be unsigned: a negative char from a multi-byte character would index kHex out
    // of range. The byte 0xC3 gives "%C3". A literal "+" becomes "%2B" and so stays distinct from
    // a space.
    for (unsigned char c : withCrLf) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out.push_back(c == ' ' ? '+' : static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::mt19937& Utils::reseedForShuffle() {
    auto& loop = app_.device.loop();
    // The seed changes once a second, so two shuffles of equally long lists within the same second
    // give the same order. The generator belongs to the loop, so its other users continue from
    // this seed too.
    loop.seed(static_cast<std::uint32_t>(loop.unixSeconds()));
    return loop.random();
}

void Utils::fitImage(engine::DisplayObject& image, double width, double height,
                     bool allowEnlarging) {
    auto own = image.localBounds();  // unscaled; a group's is the union of its children
    double w = own.width(), h = own.height();
    // An object without a size has no ratio to scale by, and the divisions below would be by zero.
    if (w <= 0 || h <= 0) return;
    // Starts with the factor that fills the height and falls back to the width if the result would
    // be too wide. An image of 200 x 100 in a 100 x 100 box gets 1, then 0.5, and ends at 100 x
    // 50.
    double s = height / h;
    if (width < w * s) s = width / w;
    if (allowEnlarging || s < 1) {
        // Multiplied into the existing scale, while the factor was worked out from the unscaled
        // size; an image scaled beforehand keeps that scale as well.
        image.xScale *= s;
        image.yScale *= s;
    }
}

engine::TweenId Utils::transitionBack(const std::shared_ptr<engine::DisplayObject>& object,
                                      const std::string& property, double startValue,
                                      double durationMs, engine::Easing easing, double delayMs,
                                      std::function<void()> onComplete) {
    if (!object) return 0;
    // The value the object has now is the animation's goal: with alpha at 1 and a start value of
    // 0, the object fades in to 1. If the object or the property is missing, 0 is returned and
    // onComplete is not called.
    auto present = object->getNumber(property);
    if (!present) return 0;
    // Set at once rather than when the tween begins, so the object already shows the start value
    // during the delay.
    object->setNumber(property, startValue);
    engine::TweenOptions options;
    options.durationMs = durationMs;
    options.delayMs = delayMs;
    options.easing = easing ? easing : engine::easing::linear;
    options.onComplete = std::move(onComplete);
    return app_.device.tweens().to(object, {{property, *present}}, std::move(options));
}

void Utils::printTable(const engine::Json& value) const {
    // Invalid UTF-8 is replaced; with the library's default handler, dump would throw on it.
    app_.device.log().debug(value.dump(2, ' ', false, engine::Json::error_handler_t::replace));
}

// ---------------------------------------------------------------- unused by the screens

std::shared_ptr<engine::Group> Utils::newButton(const ButtonDescription& description) {
    auto& display = app_.device.display();
    auto group = display.newGroup();
    group->x = description.x;
    group->y = description.y;
    // The largest width and height among the images, which need not come from the same image, give
    // the base size of the touch area below.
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
    if (description.sensorExtraWidth > 0 || description.sensorExtraHeight > 0) {
        auto sensor = display.newRect(group.get(), 0, 0, maxW + description.sensorExtraWidth,
                                      maxH + description.sensorExtraHeight);
        // The rectangle is not drawn but still receives touches, which makes the button easier to
        // hit than its picture.
        sensor->isVisible = false;
        sensor->isHitTestable = true;
    }
    // No separate look is passed, so the touched target itself shrinks while pressed.
    if (description.onClick) group->addTouchListener(createClickHandler(description.onClick));
    return group;
}

std::shared_ptr<engine::Group> Utils::newBackButton(std::optional<engine::Effect> effect) {
    ButtonDescription d;
    d.x = 25;
    d.y = 25;
    d.images.push_back({"back.png", 29, 23, ""});
    // Added to the 29 x 23 picture, this makes a touch area of 89 x 103.
    d.sensorExtraWidth = 60;
    d.sensorExtraHeight = 80;
    d.onClick = [this, effect](engine::TouchEvent&) {
        // The result is ignored: on the first scene of the back stack the button does nothing.
        goBack(effect.value_or(engine::Effect::SlideRight));
    };
    return newButton(d);
}

void Utils::flash(double delayMs, std::function<void()> onComplete) {
    auto& device = app_.device;
    auto white = device.display().newRect(&device.stage(), 0, 0, app_.dim.screenWidth,
                                          app_.dim.screenHeight);
    white->anchorX = white->anchorY = 0;
    white->setFillColor(Colors::white());
    // The completion handler holds the rectangle weakly, so it copes with one that has been
    // removed and freed in the meantime.
    std::weak_ptr<engine::Rect> weak = white;
    engine::TweenOptions options;
    options.durationMs = kFlashMs;
    options.delayMs = delayMs;
    options.onComplete = [weak, onComplete = std::move(onComplete)] {
        // The white sheet is taken off the stage before the caller's function runs, and that
        // function runs even if the sheet is already gone.
        if (auto w = weak.lock()) w->removeSelf();
        if (onComplete) onComplete();
    };
    device.tweens().to(white, {{"alpha", 0}}, std::move(options));
}

bool Utils::fileExists(const std::string& name, engine::BaseDir base) const {
    return app_.device.files().exists(name, base);
}

double Utils::getLastModified(const std::string& name, engine::BaseDir base) const {
    return app_.device.files().lastModified(name, base);
}

}  // namespace quiz
