// The controls of every screen: the click semantics of every tappable control, the native
// text fields and their return-key chaining, buttons, and the image and animation helpers
// that place and move them. Part of the toolbox behind app.utils.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"

namespace quiz {

struct App;

/// What a text field's return key leads to: a function, another field, or nothing.
class TextFieldGroup;
struct NextField {
    std::function<void()> fn;             // called after the focus is cleared
    std::weak_ptr<TextFieldGroup> field;  // or: the field that takes the focus
    NextField() = default;
    NextField(std::function<void()> f) : fn(std::move(f)) {}  // NOLINT: implicit on purpose
    NextField(const std::shared_ptr<TextFieldGroup>& f) : field(f) {}  // NOLINT
};

/// The group returned by createTextField: an optional label and the native input.
class TextFieldGroup : public engine::Group {
  public:
    explicit TextFieldGroup(engine::Device& device) : engine::Group(device) {}
    /// The native input; callers read and write its `text` and chain fields through it.
    std::shared_ptr<engine::TextField> textField;
    /// The label, when one was given.
    std::shared_ptr<engine::Text> label;
    /// Where the return key leads; may be set after creation (to chain forward).
    NextField next;
};

/// A description for newButton.
struct ButtonImage {
    std::string file;  // under "images/buttons/"
    double width = 0, height = 0;
    std::string selectedFile;  // optional second file for the selected state
};
struct ButtonText {
    std::string msg;
    double offsetX = 0, offsetY = 0;
};
struct ButtonDescription {
    double x = 0, y = 0;
    std::vector<ButtonImage> images;
    std::vector<ButtonText> texts;
    double sensorExtraWidth = 0, sensorExtraHeight = 0;
    std::function<void(engine::TouchEvent&)> onClick;
};

class Controls {
  public:
    explicit Controls(App& app) : app_(app) {}
    ~Controls();
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;

    /// A touch handler with the app's click semantics: press plays `sound` and captures the
    /// focus; release or cancel inside fires `fn` once; leaving the bounds abandons the press;
    /// every phase is consumed. While pressed, the target (or `look`, when the target itself
    /// is not drawn) is slightly shrunk.
    engine::TouchListener createClickHandler(std::function<void(engine::TouchEvent&)> fn,
                                             engine::SoundId sound = 0,
                                             std::weak_ptr<engine::DisplayObject> look = {});
    /// True when (x, y) lies within the object's on-screen bounding box, edges included.
    static bool isWithinBounds(const engine::DisplayObject& object, double x, double y);
    /// A labelled native input. `inputKind`: "password", "email", "number" or "" (plain).
    std::shared_ptr<TextFieldGroup> createTextField(const std::string& labelText,
                                                    const std::string& inputKind, NextField next,
                                                    bool multiline = false, bool lateFocus = false);
    /// Scales an image to fit width x height (only shrinking unless allowed to enlarge).
    static void fitImage(engine::DisplayObject& image, double width, double height,
                         bool allowEnlarging = false);
    /// Sets a property to `startValue` at once and animates it back to its present value.
    engine::TweenId transitionBack(const std::shared_ptr<engine::DisplayObject>& object,
                                   const std::string& property, double startValue,
                                   double durationMs, engine::Easing easing, double delayMs = 0,
                                   std::function<void()> onComplete = {});
    /// A button from images and texts (see ButtonDescription).
    std::shared_ptr<engine::Group> newButton(const ButtonDescription& description);
    /// The back button at (25, 25) whose click goes back with `effect` (slide right).
    std::shared_ptr<engine::Group> newBackButton(std::optional<engine::Effect> effect = {});
    /// A white full-screen flash fading out in 600 ms after `delayMs`.
    void flash(double delayMs = 0, std::function<void()> onComplete = {});

  private:
    App& app_;
    std::vector<engine::TimerId> lateFocusTimers_;  // outside the registry on purpose
};

}  // namespace quiz
