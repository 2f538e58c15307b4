// The toolbox every screen uses: navigation with the app's back stack and the clean-up of a
// screen being left, the registry of cancellable timers, the click semantics of every
// tappable control, the native text fields and their return-key chaining, and small text,
// list, image and animation helpers.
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

class Utils {
  public:
    explicit Utils(App& app);
    ~Utils();
    Utils(const Utils&) = delete;
    Utils& operator=(const Utils&) = delete;

    // ---- navigation ----
    /// Opens a screen by name (effect absent: slide left, 300 ms) and appends it to the back
    /// stack. Returns true.
    bool goTo(const std::string& sceneName, std::optional<engine::Effect> effect = {},
              engine::Json params = engine::Json::object(), bool removeCurrent = false);
    /// Returns to the previous entry of the back stack (effect absent: slide right). False, and
    /// nothing happens, when the stack holds one entry or fewer.
    bool goBack(std::optional<engine::Effect> effect = {},
                engine::Json params = engine::Json::object());
    /// Keeps the first `count` entries of the back stack.
    void clearBackStack(int count = 1);
    /// The current screen object.
    engine::Scene* getCurrentScene() const;
    /// The standard handler for a screen being hidden; `scene` is the screen being hidden
    /// (the current one when absent).
    void destroyCurrentScene(engine::Phase phase, engine::Scene* scene = nullptr);
    /// The isDestroyed mark of the current screen.
    bool isSceneDestroyed() const;
    /// The back stack, oldest first.
    const std::vector<std::string>& backStack() const { return backStack_; }

    // ---- timers ----
    /// Starts a timer recorded in the registry; with a repeat count it fires that many times.
    engine::TimerId performWithDelay(double delayMs, std::function<void()> fn, int iterations = 1);
    /// Cancels every timer of the registry (fired ones harmlessly) and empties it.
    void cancelAllTimers();

    // ---- input ----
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
    /// Longer than 6 bytes and holding both a "." and an at sign.
    static bool isEmailValid(const std::string& text);

    // ---- text, list, image and animation ----
    /// The maximal non-empty runs of characters that are none of `separators`.
    static std::vector<std::string> split(const std::string& text, const std::string& separators);
    /// A timecode "HH:MM:SS.FF" in ms, with the play-along's ms per frame; 0 for a non-text.
    double toMilliseconds(const engine::Json& timecode) const;
    /// URL encoding of downloaded photo names ("\n" -> %0D%0A, space -> "+"); nullopt in,
    /// nullopt out.
    static std::optional<std::string> url_encode(const std::optional<std::string>& text);
    /// Shuffles in place after reseeding the random generator with the time in whole seconds.
    template <typename T>
    std::vector<T>& shuffleTable(std::vector<T>& list) {
        auto& rng = reseedForShuffle();
        for (std::size_t i = list.size(); i >= 2; --i) {
            std::uniform_int_distribution<std::size_t> pick(1, i);
            std::size_t j = pick(rng);
            std::swap(list[i - 1], list[j - 1]);
        }
        return list;
    }
    /// Scales an image to fit width x height (only shrinking unless allowed to enlarge).
    static void fitImage(engine::DisplayObject& image, double width, double height,
                         bool allowEnlarging = false);
    /// Sets a property to `startValue` at once and animates it back to its present value.
    engine::TweenId transitionBack(const std::shared_ptr<engine::DisplayObject>& object,
                                   const std::string& property, double startValue,
                                   double durationMs, engine::Easing easing, double delayMs = 0,
                                   std::function<void()> onComplete = {});
    /// Writes a value to the debug console, nested and indented.
    void printTable(const engine::Json& value) const;

    /// A button from images and texts (see ButtonDescription).
    std::shared_ptr<engine::Group> newButton(const ButtonDescription& description);
    /// The back button at (25, 25) whose click goes back with `effect` (slide right).
    std::shared_ptr<engine::Group> newBackButton(std::optional<engine::Effect> effect = {});
    /// A white full-screen flash fading out in 600 ms after `delayMs`.
    void flash(double delayMs = 0, std::function<void()> onComplete = {});
    static double halfPos(double a, double b) { return a + (b - a) / 2; }
    bool fileExists(const std::string& name, engine::BaseDir base) const;
    double getLastModified(const std::string& name, engine::BaseDir base) const;

  private:
    std::mt19937& reseedForShuffle();
    App& app_;
    std::vector<std::string> backStack_;
    std::vector<engine::TimerId> registry_;
    std::vector<engine::TimerId> lateFocusTimers_;  // outside the registry on purpose
    std::string sceneBeingHidden_;
};

}  // namespace quiz
