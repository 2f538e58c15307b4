// The display tree: transforms, bounds, children order, visibility and the touch listeners
// of every display object, and the stage's touch dispatch with focus capture and consumption.
// Drawing is not here (render/), nor are texts (text.cpp) or the factories (display_factory.cpp).
#include "engine/display.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "engine/device.h"

namespace engine {

// Objects store only their own position, scale, rotation and alpha; content positions, bounds and
// visibility are worked out on demand by climbing the tree, so nothing needs refreshing when a
// parent moves. Embedded content has no parent, and those climbs go on through embeddedIn. Groups
// own their children by shared pointer, the last child in front, while the plain pointer back to
// the parent is cleared on removal. A touch goes first to the object focused for its id; otherwise
// the objects hit are collected front to back and offered the event until a listener returns true.
std::string_view typeName(ObjectType t) {
    switch (t) {
        case ObjectType::Group:
            return "group";
        case ObjectType::Rect:
            return "rect";
        case ObjectType::RoundedRect:
            return "roundedRect";
        case ObjectType::Image:
            return "image";
        case ObjectType::Text:
            return "text";
        case ObjectType::Line:
            return "line";
        case ObjectType::TextField:
            return "textField";
        case ObjectType::TextBox:
            return "textBox";
        case ObjectType::Spinner:
            return "spinner";
        case ObjectType::ProgressView:
            return "progressView";
        case ObjectType::TableView:
            return "tableView";
        case ObjectType::WebView:
            return "webView";
    }
    return "object";
}

// ------------------------------------------------------------------ DisplayObject

DisplayObject::~DisplayObject() = default;

// Fallback for types that don't override it: the size stays as it was and only a warning is
// logged.
void DisplayObject::setSize(double w, double h) {
    (void)w;
    (void)h;
    device_.log().warning("setSize: a " + std::string(typeName(type())) + " has no settable size");
}

std::optional<double> DisplayObject::getNumber(std::string_view name) const {
    if (name == "x") return x;
    if (name == "y") return y;
    if (name == "xScale") return xScale;
    if (name == "yScale") return yScale;
    if (name == "rotation") return rotation;
    if (name == "alpha") return alpha;
    if (name == "anchorX") return anchorX;
    if (name == "anchorY") return anchorY;
    // A group's size is measured from its children, so it can be read here, but setNumber refuses
    // to write it and reports an unknown property.
    if (name == "width") return type() == ObjectType::Group ? localBounds().width() : width();
    if (name == "height") return type() == ObjectType::Group ? localBounds().height() : height();
    return std::nullopt;
}

// Returns false, after a warning, when the name is unknown. Width and height go through setSize
// with the other dimension passed back unchanged.
bool DisplayObject::setNumber(std::string_view name, double value) {
    if (name == "x")
        x = value;
    else if (name == "y")
        y = value;
    else if (name == "xScale")
        xScale = value;
    else if (name == "yScale")
        yScale = value;
    else if (name == "rotation")
        rotation = value;
    else if (name == "alpha")
        alpha = value;
    else if (name == "anchorX")
        anchorX = value;
    else if (name == "anchorY")
        anchorY = value;
    else if (name == "width" && type() != ObjectType::Group)
        setSize(value, height());
    else if (name == "height" && type() != ObjectType::Group)
        setSize(width(), value);
    else {
        device_.log().warning("a " + std::string(typeName(type())) + " has no number property \"" +
                              std::string(name) + "\"");
        return false;
    }
    return true;
}

void DisplayObject::removeSelf() {
    if (!parent_) return;
    auto keep = parent_->remove(*this);  // `this` may be destroyed when `keep` goes
}

void DisplayObject::toFront() {
    if (!parent_) return;
    // The parent is copied first because remove() clears parent_; `self` then keeps the object
    // alive while no group owns it.
    Group* p = parent_;
    auto self = p->remove(*this);
    p->insert(std::move(self));
}

void DisplayObject::toBack() {
    if (!parent_) return;
    Group* p = parent_;
    auto self = p->remove(*this);
    p->insert(0, std::move(self));
}

namespace {
// The next object up: the parent, or for the root of embedded content (a list's rows) the
// object that embeds it.
const DisplayObject* above(const DisplayObject* o) {
    // Returns null only at a true root, which is what ends the climbs below.
    return o->parent() ? static_cast<const DisplayObject*>(o->parent()) : o->embeddedIn();
}
}  // namespace

bool DisplayObject::isOnStage() const {
    const DisplayObject* o = this;
    while (above(o)) o = above(o);
    return o == &device_.stage();
}

bool DisplayObject::isEffectivelyVisible() const {
    // One hidden ancestor hides the whole branch. The test is written as !(alpha > 0) so that a
    // NaN alpha also counts as hidden.
    for (const DisplayObject* o = this; o; o = above(o))
        if (!o->isVisible || !(o->alpha > 0)) return false;
    return true;
}

double DisplayObject::effectiveAlpha() const {
    double a = 1;
    // Each level is clamped before multiplying, so an alpha of 2 counts as 1 and can't make up for
    // a faint parent: 0.5 under 0.5 gives 0.25.
    for (const DisplayObject* o = this; o; o = above(o)) a *= std::clamp(o->alpha, 0.0, 1.0);
    return a;
}

Bounds DisplayObject::localBounds() const {
    double w = width(), h = height();
    return {-anchorX * w, -anchorY * h, (1 - anchorX) * w, (1 - anchorY) * h};
}

namespace {
using Affine = DisplayObject::Affine;

// Scales first, then rotates about the anchor, then moves to (x, y). With rotation 90 and xScale
// 2, the local point (1, 0) lands at (x, y + 2).
Affine ownTransform(const DisplayObject& o) {
    double rad = o.rotation * std::numbers::pi / 180.0;
    double c = std::cos(rad), s = std::sin(rad);
    return {c * o.xScale, s * o.xScale, -s * o.yScale, c * o.yScale, o.x, o.y};
}

// m * n: apply n first, then m.
Affine compose(const Affine& m, const Affine& n) {
    return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b,          m.a * n.c + m.c * n.d,
            m.b * n.c + m.d * n.d, m.a * n.tx + m.c * n.ty + m.tx, m.b * n.tx + m.d * n.ty + m.ty};
}

Point apply(const Affine& m, double px, double py) {
    return {m.a * px + m.c * py + m.tx, m.b * px + m.d * py + m.ty};
}

// All four corners are mapped because a rotation can make any of them the extreme one. The result
// is the upright box around them: a 100 by 100 square turned by 45 degrees gives a box about 141
// wide.
Bounds transformBox(const Affine& m, const Bounds& b) {
    Point p[4] = {apply(m, b.xMin, b.yMin), apply(m, b.xMax, b.yMin), apply(m, b.xMin, b.yMax),
                  apply(m, b.xMax, b.yMax)};
    Bounds r{p[0].x, p[0].y, p[0].x, p[0].y};
    for (const Point& q : p) r = r.united({q.x, q.y, q.x, q.y});
    return r;
}
}  // namespace

// Starts from the object's own transform and puts each ancestor's in front of it, up to and
// including the root's. The order matters, since the matrices don't commute.
DisplayObject::Affine DisplayObject::localToContentTransform() const {
    Affine m = ownTransform(*this);
    const DisplayObject* o = this;
    for (;;) {
        if (o->parent_) {
            o = o->parent_;
        } else if (o->embeddedIn_) {
            // Embedded content has its origin at the owner's top-left corner.
            Bounds box = o->embeddedIn_->localBounds();
            // The shift is applied before the owner's own transform. For a 200 by 100 owner
            // anchored at its centre, the embedded origin moves to (-100, -50) in the owner's
            // space.
            m = compose(Affine{1, 0, 0, 1, box.xMin, box.yMin}, m);
            o = o->embeddedIn_;
        } else {
            break;
        }
        m = compose(ownTransform(*o), m);
    }
    return m;
}

Point DisplayObject::localToContent(double lx, double ly) const {
    return apply(localToContentTransform(), lx, ly);
}

// Inverts the 2 by 2 part by its determinant after taking off the translation. With a scale of 2
// and an origin at (10, 0), content x 30 gives local x 10.
Point DisplayObject::contentToLocal(double cx, double cy) const {
    Affine m = localToContentTransform();
    double det = m.a * m.d - m.b * m.c;
    if (det == 0) return {0, 0};  // scaled to nothing: no point maps back
    double dx = cx - m.tx, dy = cy - m.ty;
    return {(m.d * dx - m.c * dy) / det, (-m.b * dx + m.a * dy) / det};
}

namespace {
// Bounds of `o` in the space of `o`'s parent (after o's own transform), or nothing for an
// empty group.
std::optional<Bounds> boundsInParent(const DisplayObject& o, const Affine& toSpace);

// The optional keeps empty groups out of the union; a zero box in their place would stretch the
// result to include a point where nothing is. Hidden children do count, as visibility isn't looked
// at.
std::optional<Bounds> groupBounds(const Group& g, const Affine& toSpace) {
    std::optional<Bounds> r;
    for (const auto& c : g.children()) {
        auto b = boundsInParent(*c, compose(toSpace, ownTransform(*c)));
        if (b) r = r ? r->united(*b) : *b;
    }
    return r;
}

// `toSpace` must already contain o's own transform. Leaves are measured by their corners in the
// target space, which gives a tighter box than transforming a rotated group's finished box.
std::optional<Bounds> boundsInParent(const DisplayObject& o, const Affine& toSpace) {
    if (o.type() == ObjectType::Group) return groupBounds(static_cast<const Group&>(o), toSpace);
    return transformBox(toSpace, o.localBounds());
}
}  // namespace

Bounds DisplayObject::bounds() const {
    Affine m = localToContentTransform();
    auto b = boundsInParent(*this, m);
    if (b) return *b;
    Point p = apply(m, 0, 0);  // an empty group is a point at its origin
    return {p.x, p.y, p.x, p.y};
}

// Ids count up and aren't reused within the object, so an old id can't remove a newer listener.
// Removing an id that is already gone does nothing.
ListenerId DisplayObject::addTouchListener(TouchListener fn) {
    ListenerId id = nextTouchListenerId_++;
    touchListeners_.emplace_back(id, std::move(fn));
    return id;
}

void DisplayObject::removeTouchListener(ListenerId id) {
    std::erase_if(touchListeners_, [id](const auto& l) { return l.first == id; });
}

void DisplayObject::removeAllTouchListeners() {
    touchListeners_.clear();
}

// Runs the listeners in the order they were added and stops at the first that returns true. One
// added during the call is missing from the copy and first hears the next event.
bool DisplayObject::dispatchTouchInternal(TouchEvent& e) {
    auto copy = touchListeners_;  // a listener may remove itself or its object
    for (auto& [id, fn] : copy) {
        ListenerId lid = id;
        // The copy still holds listeners that an earlier one has just removed, so each is looked
        // up in the live list before it is called.
        bool present = std::any_of(touchListeners_.begin(), touchListeners_.end(),
                                   [lid](const auto& l) { return l.first == lid; });
        if (!present || !fn) continue;
        // Set before each call because the same event object travels on from one hit object to the
        // next.
        e.target = this;
        if (fn(e)) return true;
    }
    return false;
}

// ------------------------------------------------------------------ Group

Group::~Group() {
    // Children may outlive the group through shared pointers held elsewhere; clearing the link
    // keeps them from pointing at a destroyed parent.
    for (auto& c : children_) c->setParentInternal(nullptr);
}

void Group::insert(std::shared_ptr<DisplayObject> child) {
    insert(children_.size(), std::move(child));
}

// Moves the child if it already has a parent; a null child is ignored and an index past the end
// means the front.
void Group::insert(std::size_t index, std::shared_ptr<DisplayObject> child) {
    if (!child) return;
    // Climbs from this group upwards: meeting the child on the way means that it would become its
    // own ancestor, and the recursive walks would never end.
    for (const DisplayObject* o = this; o; o = o->parent()) {
        if (o == child.get()) {
            device_.log().error("a group cannot be inserted into itself or its own children");
            return;
        }
    }
    // Detaching comes before the clamp because the child may already be in this group. Inserting A
    // at 3 into A, B, C first leaves B, C, then clamps the index to 2 and gives B, C, A.
    if (child->parent()) child->parent()->remove(*child);
    index = std::min(index, children_.size());
    child->setParentInternal(this);
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

// Hands the group's reference to the caller, so the child lives at least as long as the returned
// pointer. An object that isn't a direct child gives null.
std::shared_ptr<DisplayObject> Group::remove(DisplayObject& child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [&](const auto& c) { return c.get() == &child; });
    if (it == children_.end()) return nullptr;
    auto kept = std::move(*it);
    children_.erase(it);
    kept->setParentInternal(nullptr);
    return kept;
}

void Group::removeAll() {
    while (!children_.empty()) {
        // Each child leaves the list before its reference is dropped, so a destructor that runs
        // here finds the list consistent.
        auto last = std::move(children_.back());
        children_.pop_back();
        last->setParentInternal(nullptr);
    }
}

int Group::indexOf(const DisplayObject& child) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == &child) return static_cast<int>(i);
    return -1;
}

Bounds Group::localBounds() const {
    auto b = groupBounds(*this, Affine{});
    return b ? *b : Bounds{};
}

// ------------------------------------------------------------------ Line

Bounds Line::localBounds() const {
    if (points.empty()) return {};
    Bounds b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points) b = b.united({p.x, p.y, p.x, p.y});
    // Half the stroke lies on each side of the path: a line from (0, 0) to (100, 0) with stroke 4
    // covers (-2, -2) to (102, 2).
    double h = strokeWidth / 2;
    return {b.xMin - h, b.yMin - h, b.xMax + h, b.yMax + h};
}

// ------------------------------------------------------------------ Stage

void Stage::setFocus(DisplayObject* obj, int touchId) {
    // Dropping the old entry first keeps one focus per touch id; a null object therefore just
    // releases the touch.
    std::erase_if(focus_, [touchId](const auto& f) { return f.first == touchId; });
    // A weak reference, so that holding the focus doesn't keep a removed object alive.
    if (obj) focus_.emplace_back(touchId, obj->weak_from_this());
}

DisplayObject* Stage::focus(int touchId) const {
    for (const auto& [id, w] : focus_)
        if (id == touchId) return w.lock().get();
    return nullptr;
}

namespace {
// isHitTestable lets a hidden object take touches. On a group this also decides whether its
// children are reached at all.
bool canBeHit(const DisplayObject& o) {
    return (o.isVisible && o.alpha > 0) || o.isHitTestable;
}

// Collects, in post-order front first, the objects a touch at (x, y) reaches: each hit leaf,
// and each group after its children when one of them was hit. Returns true when something
// under `g` was hit.
bool collectHits(const Group& g, double x, double y,
                 std::vector<std::shared_ptr<DisplayObject>>& out) {
    bool any = false;
    const auto& kids = g.children();
    // Walks backwards because the last child is drawn in front.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        const auto& c = *it;
        if (!canBeHit(*c)) continue;
        if (c->type() == ObjectType::Group) {
            if (collectHits(static_cast<const Group&>(*c), x, y, out)) {
                any = true;
                // The group follows its own children but precedes siblings behind it, so it hears
                // a touch its children declined before those siblings do.
                out.insert(out.end(), c);
            }
        } else if (c->bounds().contains(x, y)) {
            // Content drawn inside the object (a list's rows) is in front of it.
            if (Group* inner = c->embeddedContent(); inner && canBeHit(*inner))
                collectHits(*inner, x, y, out);
            out.push_back(c);
            any = true;
        }
    }
    return any;
}

// Lists matches front first, with a group ahead of its children, and ignores isHitTestable. `clip`
// is null outside embedded content, where nothing is cut off.
void collectVisible(const Group& g, const std::function<bool(const DisplayObject&)>& match,
                    std::vector<DisplayObject*>& out, const Bounds* clip = nullptr) {
    const auto& kids = g.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        DisplayObject& c = **it;
        if (!c.isVisible || !(c.alpha > 0)) continue;
        if (match(c) && (!clip || c.bounds().intersects(*clip))) out.push_back(&c);
        if (c.type() == ObjectType::Group)
            collectVisible(static_cast<const Group&>(c), match, out, clip);
        if (Group* inner = c.embeddedContent(); inner && inner->isVisible && inner->alpha > 0) {
            // A list's rows count where they show through the list's box.
            Bounds box = c.bounds();
            if (clip) {
                // Nested lists narrow the box step by step. If an inner list spans y 0 to 100 and
                // the clip 150 to 300, yMin becomes 150 and yMax 100, and the inverted box skips
                // the rows.
                box = {std::max(box.xMin, clip->xMin), std::max(box.yMin, clip->yMin),
                       std::min(box.xMax, clip->xMax), std::min(box.yMax, clip->yMax)};
            }
            if (box.xMin <= box.xMax && box.yMin <= box.yMax)
                collectVisible(*inner, match, out, &box);
        }
    }
}

bool rootIsVisible(const Group& root) {
    return root.isEffectivelyVisible();
}

// True when the object is in the stage's tree or the native UI layer's.
bool attachedToDevice(const DisplayObject& o) {
    // Wider than isOnStage(), which accepts the stage alone: objects in the overlay layer may hold
    // the touch focus too.
    const DisplayObject* r = &o;
    while (above(r)) r = above(r);
    return r == &o.device().stage() || r == &o.device().ui().overlayLayer();
}
}  // namespace

bool Stage::dispatchTouchTo(Group& root, TouchEvent& e) {
    if (!canBeHit(root)) return false;
    // Hits are gathered before any listener runs and held by shared pointers, so listeners can
    // change the tree or drop objects without upsetting this loop.
    std::vector<std::shared_ptr<DisplayObject>> hits;
    collectHits(root, e.x, e.y, hits);
    for (auto& o : hits) {
        // A listener in front may have removed this object (or its screen) meanwhile.
        if (o.get() != &root && !o->parent()) continue;
        if (o->dispatchTouchInternal(e)) return true;
    }
    return false;
}

bool Stage::dispatchTouch(TouchEvent e) {
    bool ended = e.phase == TouchPhase::Ended || e.phase == TouchPhase::Cancelled;
    for (auto it = focus_.begin(); it != focus_.end(); ++it) {
        if (it->first != e.touchId) continue;
        // The lock keeps the focused object alive while its listeners run, even if one of them
        // removes it.
        auto focused = it->second.lock();
        if (!focused || !attachedToDevice(*focused)) {
            device_.log().info("touch focus dropped: the focused object left the stage");
            // Erasing invalidates the iterator, so the loop ends here and the touch goes on to
            // ordinary hit testing.
            focus_.erase(it);
            break;
        }
        if (ended) focus_.erase(it);  // the touch is over: the next one starts afresh
        focused->dispatchTouchInternal(e);
        // A focused touch counts as consumed whatever the listeners return. Leaving at once also
        // matters because they may have called setFocus and changed the list being walked.
        return true;
    }
    if (dispatchTouchTo(*this, e)) return true;
    // The stage's own listeners come last, for touches that nothing in the tree consumed.
    if (!touchListeners_.empty()) return dispatchTouchInternal(e);
    if (e.phase == TouchPhase::Began && numChildren() == 0)
        device_.log().debug("touch at (" + std::to_string(e.x) + ", " + std::to_string(e.y) +
                            ") on an empty stage");
    return false;
}

// Matches only below `root`, never the root itself, and gives an empty list when the root or
// anything above it is hidden. The pointers don't own the objects.
std::vector<DisplayObject*> findVisible(const Group& root,
                                        const std::function<bool(const DisplayObject&)>& match) {
    std::vector<DisplayObject*> out;
    if (rootIsVisible(root)) collectVisible(root, match, out);
    return out;
}

std::vector<DisplayObject*> Stage::findVisibleByText(std::string_view text, bool contains) const {
    return findVisible(*this, [&](const DisplayObject& o) {
        std::string shown = o.displayedText();
        // Objects showing no text never match; without this, an empty search text would match them
        // all.
        if (shown.empty()) return false;
        return contains ? shown.find(text) != std::string::npos : shown == text;
    });
}

std::vector<DisplayObject*> Stage::findVisibleById(std::string_view wanted) const {
    return findVisible(*this,
                       [&](const DisplayObject& o) { return !o.id.empty() && o.id == wanted; });
}

}  // namespace engine
