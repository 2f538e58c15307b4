// Finding what a flow looks for on the screen of a headless device.
#include "flow/flow_finder.h"

#include <algorithm>
#include <functional>
#include <set>

#include "shell/utils.h"

namespace quiz::flow {

namespace {

// Searches the display tree for what can be seen, and works out where a tap lands. The lookups by
// text, id and field share visibleMatching, which gathers from the overlay layer, then from the
// stage, and drops what isVisibleOnScreen rejects. On the touch side, tapPoint picks a point and
// somethingListensAt walks the tree at that point. Nothing is cached: each call reads the tree as
// it stands, and the pointers returned are not owned by the caller.
engine::Bounds screenBounds(engine::Device& device) {
    const auto& m = device.metrics();
    return {0, 0, m.visibleWidth, m.visibleHeight};
}

// Strict overlap: an object that only touches the screen's edge is off screen.
bool overlaps(const engine::Bounds& a, const engine::Bounds& b) {
    // With a screen 320 wide, an object starting at x = 320 is out and one starting at 319 is in.
    // An object of zero width strictly inside the screen still counts.
    return a.xMin < b.xMax && b.xMin < a.xMax && a.yMin < b.yMax && b.yMin < a.yMax;
}

// Visible objects under both roots (the native UI layer is in front), front first.
std::vector<engine::DisplayObject*> visibleMatching(
    engine::Device& device, const std::function<bool(const engine::DisplayObject&)>& match) {
    std::vector<engine::DisplayObject*> found =
        engine::findVisible(device.ui().overlayLayer(), match);
    auto onStage = engine::findVisible(device.stage(), match);
    found.insert(found.end(), onStage.begin(), onStage.end());
    // Adds the tests of the screen's edge and of list frames; erase_if keeps the order, so the
    // result remains front first.
    std::erase_if(found, [&](engine::DisplayObject* o) { return !isVisibleOnScreen(device, *o); });
    return found;
}

bool canBeHit(const engine::DisplayObject& o) {
    // An invisible object can still catch touches when it is hit-testable, as the catcher of the
    // rules overlay does.
    return (o.isVisible && o.alpha > 0) || o.isHitTestable;
}

// Mirrors the touch dispatch: true when a hit object, or a group above one, listens.
bool listensAt(const engine::Group& g, double x, double y, bool& hit) {
    const auto& kids = g.children();
    // Walks backwards because later children lie in front. A hit object without a listener does
    // not end the search; what lies behind it is tried next.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        const auto& c = **it;
        if (!canBeHit(c)) continue;
        if (c.type() == engine::ObjectType::Group) {
            // Each group has its own flag, so its listener counts only when something inside that
            // group was hit, not when a sibling was.
            bool childHit = false;
            if (listensAt(static_cast<const engine::Group&>(c), x, y, childHit)) return true;
            if (childHit) {
                hit = true;
                if (c.hasTouchListeners()) return true;
            }
        } else if (c.bounds().contains(x, y)) {
            hit = true;
            if (c.hasTouchListeners()) return true;
        }
    }
    return false;
}

}  // namespace

bool isVisibleOnScreen(engine::Device& device, const engine::DisplayObject& object) {
    // Written as a negated comparison, so an alpha that is not a number is rejected too.
    if (!object.isEffectivelyVisible() || !(object.effectiveAlpha() > 0)) return false;
    auto b = object.bounds();
    if (!overlaps(b, screenBounds(device))) return false;
    // A list draws only the rows inside its own frame.
    for (const engine::DisplayObject* p = object.parent(); p; p = p->parent())
        if (p->type() == engine::ObjectType::TableView && !overlaps(b, p->bounds())) return false;
    return true;
}

std::vector<engine::DisplayObject*> visibleTexts(engine::Device& device, const std::string& text,
                                                 bool contains) {
    return visibleMatching(device, [&](const engine::DisplayObject& o) {
        std::string shown = o.displayedText();
        // Without this, an empty search text with `contains` would match every visible object,
        // even those that show no text.
        if (shown.empty()) return false;
        return contains ? shown.find(text) != std::string::npos : shown == text;
    });
}

std::vector<engine::DisplayObject*> visibleIds(engine::Device& device, const std::string& id) {
    return visibleMatching(
        device, [&](const engine::DisplayObject& o) { return !o.id.empty() && o.id == id; });
}

std::vector<std::string> shownTexts(engine::Device& device, std::size_t limit) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto* o : visibleMatching(
             device, [](const engine::DisplayObject& o) { return !o.displayedText().empty(); })) {
        std::string t = o->displayedText();
        // A repeated text keeps its first, frontmost place: A, B, A gives A, B.
        if (seen.insert(t).second) out.push_back(t);
        if (out.size() >= limit) break;
    }
    return out;
}

engine::Point tapPoint(engine::Device& device, const engine::DisplayObject& object) {
    auto b = object.bounds();
    auto s = screenBounds(device);
    // Clips the object to the screen first: a box from -20 to 60 is tapped at x = 30, not at its
    // own centre 20. The object must overlap the screen, or the clipped edges cross and the point
    // lies outside it.
    double x0 = std::max(b.xMin, s.xMin), x1 = std::min(b.xMax, s.xMax);
    double y0 = std::max(b.yMin, s.yMin), y1 = std::min(b.yMax, s.yMax);
    return {(x0 + x1) / 2, (y0 + y1) / 2};
}

bool somethingListensAt(engine::Device& device, engine::Point p) {
    bool hit = false;
    auto& overlay = device.ui().overlayLayer();
    if (canBeHit(overlay) && listensAt(overlay, p.x, p.y, hit)) return true;
    hit = false;
    auto& stage = device.stage();
    if (listensAt(stage, p.x, p.y, hit)) return true;
    // The stage's own listener counts even where no object was hit, whereas a group needs a hit
    // inside it.
    return stage.hasTouchListeners();
}

engine::TextField* findField(engine::Device& device, const std::string& name) {
    auto named = [&](const engine::DisplayObject& o) {
        // A labelled group matches by its label and stands for the field it holds; a bare field
        // matches by placeholder or id.
        if (auto* group = dynamic_cast<const TextFieldGroup*>(&o))
            return group->label && group->label->text() == name && group->textField;
        if (auto* field = dynamic_cast<const engine::TextField*>(&o))
            return field->placeholder == name || (!field->id.empty() && field->id == name);
        return false;
    };
    for (auto* o : visibleMatching(device, named)) {
        auto* field = dynamic_cast<engine::TextField*>(o);
        if (auto* group = dynamic_cast<TextFieldGroup*>(o)) field = group->textField.get();
        // A visible group may hold a field that is hidden or off screen, so the field is tested
        // itself and the search moves on to the next match if it fails.
        if (field && isVisibleOnScreen(device, *field)) return field;
    }
    return nullptr;
}

}  // namespace quiz::flow
