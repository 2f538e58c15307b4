// The display tree: groups, shapes, images, texts and lines, with their transforms,
// opacity, visibility, children order, on-screen bounds, touch listeners and test
// introspection. Objects are shared_ptr-owned by their parent group; a callback that may
// run later holds a std::weak_ptr and does nothing once the object is gone.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event_loop.h"
#include "engine/geometry.h"

namespace engine {

class Device;
class Group;
class DisplayObject;

/// What kind of object a display object is (for introspection and rendering).
enum class ObjectType {
    Group,
    Rect,
    RoundedRect,
    Image,
    Text,
    Line,
    TextField,     // native single-line field (native_ui.h)
    TextBox,       // native multi-line box (native_ui.h)
    Spinner,       // native_ui.h
    ProgressView,  // native_ui.h
    TableView,     // native_ui.h
    WebView,       // native_ui.h
};

/// Name of a type, e.g. "rect", "text", for logs and tests.
std::string_view typeName(ObjectType t);

/// A fill: a flat colour, or a radial gradient from an inner to an outer colour.
struct Paint {
    enum class Kind { None, Solid, RadialGradient } kind = Kind::Solid;
    Color color{1, 1, 1, 1};  // Solid, or the gradient's inner colour
    Color outer{0, 0, 0, 1};  // gradient's outer colour
    /// Gradient centre as a fraction of the object's box (0.5, 0.5 = middle).
    double centerX = 0.5, centerY = 0.5;
    /// Gradient radius as a fraction of the box's larger side.
    double radius = 0.5;
    static Paint solid(Color c) { return Paint{Kind::Solid, c}; }
    static Paint none() { return Paint{Kind::None}; }
    static Paint radial(Color inner, Color outerColor, double r = 0.5) {
        Paint p{Kind::RadialGradient, inner, outerColor};
        p.radius = r;
        return p;
    }
};

/// The phase of a touch.
enum class TouchPhase { Began, Moved, Ended, Cancelled };

/// One touch event as listeners receive it. Coordinates are content units on the stage.
struct TouchEvent {
    TouchPhase phase = TouchPhase::Began;
    double x = 0, y = 0;              // current point
    double xStart = 0, yStart = 0;    // where the touch began
    int touchId = 1;                  // same for every phase of one touch
    double timeMs = 0;                // device time since launch
    DisplayObject* target = nullptr;  // the object whose listener is being called
};

/// A touch listener; returns true to consume the touch (nothing behind it receives it).
using TouchListener = std::function<bool(TouchEvent&)>;

/// Base of every display object. Public fields are read every frame: change them freely.
class DisplayObject : public std::enable_shared_from_this<DisplayObject> {
  public:
    explicit DisplayObject(Device& device) : device_(device) {}
    virtual ~DisplayObject();
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    /// The kind of object.
    virtual ObjectType type() const = 0;

    // ---- transform and appearance (content units, degrees, 0..1) ----
    double x = 0, y = 0;                  // position of the anchor point in the parent's space
    double anchorX = 0.5, anchorY = 0.5;  // 0 = left/top edge, 0.5 = centre, 1 = right/bottom
    double xScale = 1, yScale = 1;
    double rotation = 0;    // degrees, clockwise, around the anchor point
    double alpha = 1;       // opacity 0..1, multiplied down the tree
    bool isVisible = true;  // invisible objects are not drawn
    /// When true, an invisible (isVisible false or alpha 0) object still receives touches.
    bool isHitTestable = false;
    /// Optional name for tests and flows ("tapOn: {id: ...}").
    std::string id;

    /// Unscaled width and height of the object's own box (0 for groups: see bounds()).
    virtual double width() const { return 0; }
    virtual double height() const { return 0; }
    /// Sets the unscaled size where the type allows it (rects, images, native objects).
    virtual void setSize(double w, double h);

    /// Reads a numeric property by name ("x", "y", "xScale", "yScale", "rotation", "alpha",
    /// "width", "height", "anchorX", "anchorY"); nullopt for an unknown name.
    virtual std::optional<double> getNumber(std::string_view name) const;
    /// Writes a numeric property by name; false for an unknown name (logged).
    virtual bool setNumber(std::string_view name, double value);

    // ---- the tree ----
    /// The parent group, or null when the object is not in the tree.
    Group* parent() const { return parent_; }
    /// Removes the object from its parent (it is destroyed when nobody else holds it).
    /// Harmless when it has no parent.
    void removeSelf();
    /// Moves the object to the front (last drawn) / back of its parent.
    void toFront();
    void toBack();
    /// True when the object is in a tree that reaches the device's stage.
    bool isOnStage() const;
    /// True when it and all its ancestors are visible with opacity above 0.
    bool isEffectivelyVisible() const;
    /// Opacity after multiplying by every ancestor's.
    double effectiveAlpha() const;

    /// The object's own box in its local space (before its transform), e.g. for a rect of
    /// width w with anchorX 0.5: xMin = -w/2. Groups return the union of their children.
    virtual Bounds localBounds() const;
    /// Axis-aligned bounds on the stage, in content units, after every transform.
    Bounds bounds() const;
    /// Maps a local point to stage coordinates and back.
    Point localToContent(double lx, double ly) const;
    Point contentToLocal(double cx, double cy) const;

    // ---- touch ----
    /// Adds a touch listener; returns its id.
    ListenerId addTouchListener(TouchListener fn);
    /// Removes one listener; harmless when it is gone.
    void removeTouchListener(ListenerId id);
    /// Removes every touch listener.
    void removeAllTouchListeners();
    bool hasTouchListeners() const { return !touchListeners_.empty(); }

    // ---- introspection for tests ----
    /// The text shown, for texts, fields and native objects that show one ("" otherwise).
    virtual std::string displayedText() const { return {}; }
    /// The image file, for images ("" otherwise).
    virtual std::string imageFile() const { return {}; }
    /// The fill, for shapes (Paint::none() otherwise).
    virtual Paint fillPaint() const { return Paint::none(); }

    Device& device() const { return device_; }

    /// A group of objects drawn inside this one (a list's rows), or null. Such content is
    /// placed with its origin at this object's top-left corner, found by text, hit by touches
    /// (clipped to this object's box) and reports bounds on the stage like any child.
    virtual Group* embeddedContent() const { return nullptr; }
    /// The object whose embedded content this object is the root of, or null.
    const DisplayObject* embeddedIn() const { return embeddedIn_; }

    // engine-internal
    void setParentInternal(Group* g) { parent_ = g; }
    void setEmbeddedInInternal(const DisplayObject* owner) { embeddedIn_ = owner; }
    bool dispatchTouchInternal(TouchEvent& e);
    /// The local-to-stage transform as a 2x3 affine matrix (a, b, c, d, tx, ty).
    struct Affine {
        double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    };
    Affine localToContentTransform() const;

  protected:
    Device& device_;
    Group* parent_ = nullptr;
    const DisplayObject* embeddedIn_ = nullptr;
    std::vector<std::pair<ListenerId, TouchListener>> touchListeners_;
    ListenerId nextTouchListenerId_ = 1;
};

/// A group of children drawn in order (first = back). A group's position moves its children;
/// its anchors are ignored (its origin is where its children's (0, 0) is).
class Group : public DisplayObject {
  public:
    explicit Group(Device& device) : DisplayObject(device) { anchorX = anchorY = 0; }
    ~Group() override;
    ObjectType type() const override { return ObjectType::Group; }

    /// Adds a child at the front (or at `index`, 0 = back); takes it from its old parent.
    void insert(std::shared_ptr<DisplayObject> child);
    void insert(std::size_t index, std::shared_ptr<DisplayObject> child);
    /// Removes a child; returns it (null when it is not a child).
    std::shared_ptr<DisplayObject> remove(DisplayObject& child);
    /// Removes every child, the last added first.
    void removeAll();
    std::size_t numChildren() const { return children_.size(); }
    DisplayObject& child(std::size_t i) const { return *children_.at(i); }
    std::shared_ptr<DisplayObject> childPtr(std::size_t i) const { return children_.at(i); }
    const std::vector<std::shared_ptr<DisplayObject>>& children() const { return children_; }
    /// Index of a child, or -1.
    int indexOf(const DisplayObject& child) const;

    Bounds localBounds() const override;

  private:
    std::vector<std::shared_ptr<DisplayObject>> children_;
};

/// A filled rectangle, optionally with a stroke.
class Rect : public DisplayObject {
  public:
    Rect(Device& device, double w, double h) : DisplayObject(device), w_(w), h_(h) {}
    ObjectType type() const override { return ObjectType::Rect; }
    double width() const override { return w_; }
    double height() const override { return h_; }
    void setSize(double w, double h) override {
        w_ = w;
        h_ = h;
    }
    Paint fill = Paint::solid({1, 1, 1, 1});
    Color strokeColor{0, 0, 0, 0};
    double strokeWidth = 0;
    Paint fillPaint() const override { return fill; }
    /// Convenience: a solid fill.
    void setFillColor(Color c) { fill = Paint::solid(c); }

  protected:
    double w_, h_;
};

/// A rectangle with rounded corners.
class RoundedRect : public Rect {
  public:
    RoundedRect(Device& device, double w, double h, double cornerRadius)
        : Rect(device, w, h), cornerRadius(cornerRadius) {}
    ObjectType type() const override { return ObjectType::RoundedRect; }
    double cornerRadius;
};

/// An image from a file. The "@2x" / "@4x" variant is drawn when the content scale is at
/// least 1.5 / 3 and the variant exists; the size stays the nominal one.
class Image : public DisplayObject {
  public:
    /// `path` is as given (relative to the base directory it was loaded from); `resolvedPath`
    /// is the file actually read ("" when it could not be loaded: a grey box is drawn).
    Image(Device& device, std::string path, std::string resolvedPath, double w, double h)
        : DisplayObject(device),
          path_(std::move(path)),
          resolved_(std::move(resolvedPath)),
          w_(w),
          h_(h) {}
    ObjectType type() const override { return ObjectType::Image; }
    double width() const override { return w_; }
    double height() const override { return h_; }
    void setSize(double w, double h) override {
        w_ = w;
        h_ = h;
    }
    std::string imageFile() const override { return path_; }
    /// The file read, with its @2x/@4x suffix when a variant was chosen; "" when missing.
    const std::string& resolvedPath() const { return resolved_; }
    bool isLoaded() const { return !resolved_.empty(); }
    /// Pixel size of the loaded file (0 x 0 when missing).
    int pixelWidth = 0, pixelHeight = 0;
    /// Multiplies every pixel's colour (white = unchanged).
    Color tint{1, 1, 1, 1};
    /// File pixels per content unit of the image's own size: 4 for an "@4x" file, 2 for "@2x".
    double pixelsPerUnit = 1;
    /// Nine-slice insets in content units, measured on the image at its own size: the corners
    /// keep their size, the edges stretch along themselves and the middle both ways, so a
    /// framed picture keeps its frame at any size. All zero: the whole picture is stretched.
    struct Slice {
        double left = 0, top = 0, right = 0, bottom = 0;
        bool any() const { return left > 0 || top > 0 || right > 0 || bottom > 0; }
    } slice;

  private:
    std::string path_, resolved_;
    double w_, h_;
};

/// Horizontal alignment of a text's lines within its width.
enum class TextAlign { Left, Center, Right };

/// How a text is laid out: font file, size and optional wrapping width.
struct TextStyle {
    std::string font = "uncb.ttf";  // font file, relative to the assets folder
    double fontSize = 14;           // content units
    double width = 0;               // 0 = no wrapping: one line per "\n"
    double height = 0;              // 0 = as tall as the lines; else fixed box height
    TextAlign align = TextAlign::Left;
};

/// A text drawn in a font file. Its box is measured from the real font (stb_truetype), the same in
/// tests as on screen.
class Text : public DisplayObject {
  public:
    Text(Device& device, std::string text, TextStyle style);
    ObjectType type() const override { return ObjectType::Text; }
    double width() const override;
    double height() const override;
    /// Changes the text (re-measured at once). Text that is not UTF-8 is shown with the
    /// invalid bytes replaced, and logged.
    void setText(std::string text);
    const std::string& text() const { return text_; }
    /// Changes the font size (re-measured at once).
    void setFontSize(double size);
    double fontSize() const { return style_.fontSize; }
    const TextStyle& style() const { return style_; }
    void setStyle(TextStyle style);
    Color color{0, 0, 0, 1};
    void setFillColor(Color c) { color = c; }
    std::string displayedText() const override { return text_; }
    Paint fillPaint() const override { return Paint::solid(color); }
    /// The laid-out lines (after wrapping), for the renderer.
    const std::vector<std::string>& lines() const { return lines_; }
    /// Height of one line in content units.
    double lineHeight() const { return lineHeight_; }

  private:
    void relayout();
    std::string text_;
    TextStyle style_;
    std::vector<std::string> lines_;
    double w_ = 0, h_ = 0, lineHeight_ = 0;
};

/// A straight polyline between points given in local coordinates.
class Line : public DisplayObject {
  public:
    Line(Device& device, std::vector<Point> points)
        : DisplayObject(device), points(std::move(points)) {
        anchorX = anchorY = 0;
    }
    ObjectType type() const override { return ObjectType::Line; }
    std::vector<Point> points;
    Color strokeColor{0, 0, 0, 1};
    double strokeWidth = 1;
    Bounds localBounds() const override;
    Paint fillPaint() const override { return Paint::solid(strokeColor); }
};

/// The root of a device's display tree. Touches that no object consumes reach the stage's
/// own listeners. Holds the touch focus.
class Stage : public Group {
  public:
    explicit Stage(Device& device) : Group(device) {}
    /// Gives `obj` the focus of touch `touchId`: its later phases go to `obj` alone, even
    /// outside its bounds. Null releases the focus.
    void setFocus(DisplayObject* obj, int touchId = 1);
    DisplayObject* focus(int touchId = 1) const;
    /// Delivers a touch: to the focused object if any, else front to back to the visible (or
    /// hit-testable) objects whose bounds contain the point, until one consumes it; then to the
    /// stage's own listeners. Returns true if consumed. The order is the reverse drawing order
    /// with each group after all its children ("post-order, front first"): a group hears a
    /// touch only when one of its children was hit and no object in front of that consumed it,
    /// so a control in front consumes a tap before a background group's listener hears it.
    /// Listeners are copied before they are called, so a listener may remove its own object.
    bool dispatchTouch(TouchEvent e);
    /// Delivers a touch to the objects under another root (the native UI layer) in the same
    /// order, without focus and without the stage's own listeners. Returns true if consumed.
    bool dispatchTouchTo(Group& root, TouchEvent& e);
    /// Visible objects whose displayed text equals `text` (or contains it), front first.
    std::vector<DisplayObject*> findVisibleByText(std::string_view text,
                                                  bool contains = false) const;
    /// Visible objects with this id, front first.
    std::vector<DisplayObject*> findVisibleById(std::string_view id) const;

  private:
    std::vector<std::pair<int, std::weak_ptr<DisplayObject>>> focus_;
};

/// Visible objects under `root` (root excluded) for which `match` is true, front first.
std::vector<DisplayObject*> findVisible(const Group& root,
                                        const std::function<bool(const DisplayObject&)>& match);

/// Factories for display objects of one device. Each inserts the new object into `parent`
/// (when given) at the front and returns it.
class Display {
  public:
    explicit Display(Device& device) : device_(device) {}
    std::shared_ptr<Group> newGroup(Group* parent = nullptr);
    /// A rect whose anchor point is its centre by default, at (x, y).
    std::shared_ptr<Rect> newRect(Group* parent, double x, double y, double w, double h);
    std::shared_ptr<RoundedRect> newRoundedRect(Group* parent, double x, double y, double w,
                                                double h, double cornerRadius);
    /// An image file from the assets folder (or an absolute path, or a path under the temporary
    /// or documents directory when given as such by Files::path), drawn at w x h; w and h <= 0
    /// mean the file's own pixel size. A missing file logs a line and gives an unloaded image.
    std::shared_ptr<Image> newImage(Group* parent, const std::string& file, double w = 0,
                                    double h = 0);
    std::shared_ptr<Text> newText(Group* parent, const std::string& text, double x, double y,
                                  TextStyle style = {});
    std::shared_ptr<Line> newLine(Group* parent, std::vector<Point> points);

    /// Pixels per content unit (e.g. 2 on a 640 x 960 screen).
    double contentScale() const;

  private:
    Device& device_;
};

}  // namespace engine
