// Native-looking user interface, drawn by the engine itself in front of everything (never a
// blocking OS dialog): alerts, text fields and boxes with a keyboard focus, the activity
// indicator, spinners, progress views, scrolling lists and web views.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/json.h"
#include "engine/system.h"

namespace engine {

class Device;

// ---------------------------------------------------------------- alerts

/// How an alert ended: a button (index from 0, in the order given) or closed another way
/// (Android back key, a test's closeAlert, cancelAlert).
struct AlertResult {
    bool clicked = false;  // false: closed another way
    int buttonIndex = -1;  // 0-based when clicked
    std::string buttonText;
};

/// Identifies an alert; 0 is never valid.
using AlertId = std::uint64_t;

/// What a shown alert says, for tests.
struct AlertInfo {
    AlertId id = 0;
    std::string title, text;
    std::vector<std::string> buttons;
};

// ---------------------------------------------------------------- text input

/// Keyboard kinds of a text field.
enum class InputType { Default, Email, Number, Password };
/// The label of the keyboard's return key.
enum class ReturnKey { Default, Next, Done, Send };

/// Phases of a text field's user-input events.
enum class InputPhase { Began, Editing, Submitted, Ended };

/// A user-input event of a text field or box.
struct InputEvent {
    InputPhase phase = InputPhase::Began;
    std::string text;           // the whole text after the change
    std::string newCharacters;  // for Editing: what was typed or pasted
};

/// A native single-line text field or multi-line text box (drawn by the engine, with a caret
/// when focused; password fields show bullets).
class TextField : public DisplayObject {
  public:
    TextField(Device& device, double w, double h, bool multiline);
    ~TextField() override;
    ObjectType type() const override {
        return multiline_ ? ObjectType::TextBox : ObjectType::TextField;
    }
    double width() const override { return w_; }
    double height() const override { return h_; }
    void setSize(double w, double h) override {
        w_ = w;
        h_ = h;
    }
    bool isMultiline() const { return multiline_; }

    /// The text (never reports an event when set by code).
    std::string text;
    std::string placeholder;
    /// The label shown beside the field, if any: how a person (and a test driver) names it.
    std::string label;
    InputType inputType = InputType::Default;
    bool isSecure = false;
    ReturnKey returnKey = ReturnKey::Default;
    bool isEditable = true;
    std::string font = "uncb.ttf";
    double fontSize = 15;
    Color textColor{0, 0, 0, 1};
    bool hasBackground = true;

    /// Adds a listener of Began / Editing / Submitted / Ended events.
    ListenerId addInputListener(std::function<void(const InputEvent&)> fn);
    void removeInputListener(ListenerId id);
    /// engine-internal and test driver: report an event to the listeners.
    void emitInternal(const InputEvent& e);

    /// Shows the text, or the bullets of a secure field, or the placeholder when empty.
    std::string displayedText() const override;
    /// True while the field has the keyboard focus (it then draws a caret).
    bool hasKeyboardFocus() const { return focused_; }
    /// Where typing and Backspace act: a byte offset into `text` at a character's start; the
    /// end of the text unless the arrow keys moved it (a single-line field only).
    std::size_t caretPosition() const;
    /// Moves the caret (kept within the text, at a character's start).
    void setCaretPosition(std::size_t byteOffset);

  private:
    double w_, h_;
    bool multiline_;
    bool focused_ = false;
    std::size_t caret_ = std::string::npos;  // npos: the end, wherever the text ends
    ListenerId nextListenerId_ = 1;
    std::vector<std::pair<ListenerId, std::function<void(const InputEvent&)>>> listeners_;
    friend class NativeUi;
};

// ---------------------------------------------------------------- other native objects

/// A turning activity wheel: twelve spokes, one turn a second while running.
class Spinner : public DisplayObject {
  public:
    Spinner(Device& device, double w, double h);
    ObjectType type() const override { return ObjectType::Spinner; }
    double width() const override { return w_; }
    double height() const override { return h_; }
    void setSize(double w, double h) override {
        w_ = w;
        h_ = h;
    }
    /// Starts turning (one step per frame of the device's loop); harmless when running.
    void start();
    void stop();
    bool isRunning() const { return running_; }
    /// How far the wheel has turned, in degrees (0..360).
    double angleDegrees() const { return angle_; }
    /// Colour of the spokes.
    Color color{0.42f, 0.42f, 0.45f, 1};

  private:
    double w_, h_;
    bool running_ = false;
    double angle_ = 0;
    ListenerId frameListener_ = 0;
};

/// A horizontal progress view from 0 to 1.
class ProgressView : public DisplayObject {
  public:
    ProgressView(Device& device, double w, double h) : DisplayObject(device), w_(w), h_(h) {}
    ObjectType type() const override { return ObjectType::ProgressView; }
    double width() const override { return w_; }
    double height() const override { return h_; }
    void setSize(double w, double h) override {
        w_ = w;
        h_ = h;
    }
    /// Sets the filled fraction, kept within 0..1.
    void setProgress(double fraction);
    double progress() const { return progress_; }
    /// Colours of the filled part and of the track.
    Color fillColor{0.0f, 0.478f, 1.0f, 1};
    Color trackColor{0.85f, 0.85f, 0.87f, 1};

  private:
    double w_, h_;
    double progress_ = 0;
};

/// One row of a table view.
struct TableRow {
    double height = 40;
    Color rowColor{1, 1, 1, 1};
    Json params = Json::object();  // the caller's data for this row
};

/// A vertically scrolling list of tappable rows. Rows are rendered by the caller's function
/// into a group (0, 0 at the row's top-left) when they are inserted.
class TableView : public DisplayObject {
  public:
    TableView(Device& device, double w, double h);
    ~TableView() override;
    ObjectType type() const override { return ObjectType::TableView; }
    double width() const override { return w_; }
    double height() const override { return h_; }

    /// Called to draw a row: its group, index (0-based), size and data.
    std::function<void(Group& row, std::size_t index, double w, double h, const Json& params)>
        onRowRender;
    /// Called when a row is tapped (press and release without scrolling).
    std::function<void(std::size_t index, const Json& params)> onRowTouch;

    void insertRow(TableRow row);
    void deleteAllRows();
    std::size_t rowCount() const;
    /// The group holding a row's drawing (for tests), null when out of range.
    Group* rowGroup(std::size_t index) const;
    /// Scroll offset in content units (0 = top).
    double scrollY() const { return scrollY_; }
    /// Scrolls to an offset, kept between the top and the last row's bottom.
    void scrollTo(double y);
    /// Total height of the rows, in content units.
    double contentHeight() const;
    /// The group holding all rows (children of the view; clipped to the view when drawn). Its
    /// (0, 0) is the view's top-left corner; its y is -scrollY().
    Group& content() const { return *content_; }
    Group* embeddedContent() const override { return content_.get(); }
    /// Index of the row at a point of the view's own space (0, 0 = top-left corner, before
    /// scrolling is applied); nullopt when no row is there.
    std::optional<std::size_t> rowAt(double localX, double localY) const;
    /// The row held by a finger, drawn darker until it is released or the list scrolls
    /// (only while rows act on a tap); nullopt when none.
    std::optional<std::size_t> pressedRow() const;
    Bounds localBounds() const override;

  private:
    bool onTouch(TouchEvent& e);
    void showPressed(std::optional<std::size_t> row);
    double w_, h_;
    double scrollY_ = 0;
    std::shared_ptr<Group> content_;
    std::vector<TableRow> rows_;
    std::vector<double> rowTops_;
    std::vector<std::weak_ptr<Group>> rowGroups_;
    struct DragState;
    std::unique_ptr<DragState> drag_;
    friend class NativeUi;
};

/// A web page view. On the headless device nothing is fetched: the test reports when the
/// page has loaded. On the desktop window the page opens in the system's browser instead of
/// the view (showsPagesInApp() is false there, and onOpenedOutside says whether it started).
class WebView : public DisplayObject {
  public:
    WebView(Device& device, double w, double h) : DisplayObject(device), w_(w), h_(h) {}
    ObjectType type() const override { return ObjectType::WebView; }
    double width() const override { return w_; }
    double height() const override { return h_; }
    void setSize(double w, double h) override {
        w_ = w;
        h_ = h;
    }
    /// Asks the view to load an address (the desktop window also hands it to
    /// NativeUi::openExternally).
    void request(const std::string& url);
    const std::string& url() const { return url_; }
    /// Called each time a page has finished loading, with its address.
    std::function<void(const std::string& url)> onLoaded;
    /// True when the page shows inside this view; false on a device that hands pages to the
    /// system's browser (NativeUi::openExternally is set), where onLoaded is never called.
    bool showsPagesInApp() const;
    /// Where pages open outside the app: called after each request with whether the browser
    /// could be started.
    std::function<void(bool started)> onOpenedOutside;
    bool hasTransparentBackground = true;
    /// engine-internal and test driver: a page has finished loading.
    void reportLoadedInternal(const std::string& url);

  private:
    double w_, h_;
    std::string url_;
};

// ---------------------------------------------------------------- the manager

/// The native UI of one device: alerts (one shown at a time, later ones queued), the
/// keyboard focus, the activity indicator, and the factories of the native objects above.
class NativeUi {
  public:
    explicit NativeUi(Device& device);
    ~NativeUi();

    /// Shows an alert (queued behind an alert already shown). The listener is called once,
    /// on the event thread, when the alert ends.
    AlertId showAlert(std::string title, std::string text, std::vector<std::string> buttons,
                      std::function<void(const AlertResult&)> listener = {});
    /// Closes an alert (or removes it from the queue); its listener hears "closed".
    void cancelAlert(AlertId id);
    /// The alert shown now, if any.
    std::optional<AlertInfo> currentAlert() const;
    /// Presses the button with this text on the shown alert; false when none matches.
    bool pressAlertButton(const std::string& buttonText);
    /// Closes the shown alert another way (its listener hears clicked = false).
    bool closeAlert();

    /// Shows or hides the activity indicator (a dimmed panel with a turning wheel that takes
    /// every touch). Calls do not nest: the last call wins.
    void setActivityIndicator(bool visible);
    bool isActivityIndicatorVisible() const { return indicator_; }

    std::shared_ptr<TextField> newTextField(Group* parent, double x, double y, double w, double h);
    std::shared_ptr<TextField> newTextBox(Group* parent, double x, double y, double w, double h);
    std::shared_ptr<Spinner> newSpinner(Group* parent, double x, double y, double w, double h);
    std::shared_ptr<ProgressView> newProgressView(Group* parent, double x, double y, double w,
                                                  double h);
    std::shared_ptr<TableView> newTableView(Group* parent, double x, double y, double w, double h);
    std::shared_ptr<WebView> newWebView(Group* parent, double x, double y, double w, double h);

    /// Gives the keyboard focus to a field (reports Began to it, Ended to the field that had
    /// it); null clears the focus (the keyboard closes).
    void setKeyboardFocus(TextField* field);
    TextField* keyboardFocus() const;

    /// Test driver and window input: type text into the focused field (or `field`, focusing
    /// it first); reports Editing.
    void typeText(TextField& field, const std::string& text);
    /// Presses the return key in a field: reports Submitted.
    void pressReturn(TextField& field);
    /// Deletes the character before the caret of the focused field (Backspace); reports
    /// Editing.
    void backspace();
    /// Key input from the device, before the app's key listeners: while an alert is shown the
    /// back key closes it another way (both phases are consumed; it closes on release); with a
    /// focused field "backspace" deletes, "return" presses return, and "left", "right", "home"
    /// and "end" move the caret of a single-line field. True when consumed.
    bool handleKey(const KeyEvent& e);

    /// Called with a web view's address when it is asked to load one, on a device that opens
    /// pages in the system's browser (the desktop window); returns whether the browser could
    /// be started. Empty where web views show their pages themselves (headless, web).
    std::function<bool(const std::string& url)> openExternally;

    /// The layer in front of everything that holds alerts and the indicator (the device puts
    /// it on top of the stage).
    Group& overlayLayer() const { return *overlay_; }
    /// Lays out the overlay layer for the visible area (called by the device).
    void setVisibleArea(double w, double h);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<Group> overlay_;
    bool indicator_ = false;
};

}  // namespace engine
