// Finding what a person looking at the screen would find on a device: see finder.h.
#include "engine/finder.h"

#include <algorithm>
#include <functional>
#include <set>

namespace engine {

namespace {

// Two questions are answered here: which objects can be seen, and whether a tap at a point would
// reach a listener. The searches by text, id and field are match functions over one shared search,
// which lists the native UI layer before the stage and then drops what is off screen. For taps,
// one function picks a point on an object and another walks both trees front to back. The pointers
// returned belong to the display trees, so use them before the trees change.
Bounds screenBounds(Device& device) {
    const auto& m = device.metrics();
    return {0, 0, m.visibleWidth, m.visibleHeight};
}

// Strict overlap: an object that only touches the screen's edge is off screen.
bool overlaps(const Bounds& a, const Bounds& b) {
    return a.xMin < b.xMax && b.xMin < a.xMax && a.yMin < b.yMax && b.yMin < a.yMax;
}

// Visible objects under both roots (the native UI layer is in front), front first.
std::vector<DisplayObject*> visibleMatching(Device& device,
                                            const std::function<bool(const DisplayObject&)>& match,
                                            Where where = Where::OnScreen) {
    std::vector<DisplayObject*> found = findVisible(device.ui().overlayLayer(), match);
    auto onStage = findVisible(device.stage(), match);
    found.insert(found.end(), onStage.begin(), onStage.end());
    // With another value of where, objects outside the screen or scrolled out of a list stay in
    // the result.
    if (where == Where::OnScreen)
        std::erase_if(found, [&](DisplayObject* o) { return !isVisibleOnScreen(device, *o); });
    return found;
}

bool canBeHit(const DisplayObject& o) {
    // The hit-testable flag lets a hidden or fully transparent object still take touches.
    return (o.isVisible && o.alpha > 0) || o.isHitTestable;
}

// Mirrors the touch dispatch: true when a hit object, or a group above one, listens.
bool listensAt(const Group& g, double x, double y, bool& hit) {
    const auto& kids = g.children();
    // Later children lie in front, so the walk runs backwards.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        const auto& c = **it;
        if (!canBeHit(c)) continue;
        if (c.type() == ObjectType::Group) {
            bool childHit = false;
            if (listensAt(static_cast<const Group&>(c), x, y, childHit)) return true;
            if (childHit) {
                // A group has no area of its own here: it is hit only through a descendant whose
                // bounds hold the point. A tap in the gap between two children therefore does not
                // reach the group's listeners.
                hit = true;
                if (c.hasTouchListeners()) return true;
            }
        } else if (c.bounds().contains(x, y)) {
            // A hit object without listeners does not end the walk, so siblings behind it still
            // get their turn. The flag tells the group above that its own listeners count.
            hit = true;
            if (c.hasTouchListeners()) return true;
        }
    }
    return false;
}

bool namesField(const DisplayObject& o, const std::string& name) {
    auto* field = dynamic_cast<const TextField*>(&o);
    // An empty id is ruled out first so that an empty name cannot match fields that have no id.
    return field && (field->label == name || field->placeholder == name ||
                     (!field->id.empty() && field->id == name));
}

}  // namespace

bool isVisibleOnScreen(Device& device, const DisplayObject& object) {
    // Visibility and alpha are the effective ones, so a hidden or transparent ancestor hides the
    // object too.
    if (!object.isEffectivelyVisible() || !(object.effectiveAlpha() > 0)) return false;
    auto b = object.bounds();
    if (!overlaps(b, screenBounds(device))) return false;
    // A list draws only the rows inside its own frame.
    for (const DisplayObject* p = object.parent(); p; p = p->parent())
        if (p->type() == ObjectType::TableView && !overlaps(b, p->bounds())) return false;
    return true;
}

std::vector<DisplayObject*> visibleTexts(Device& device, const std::string& text, bool contains,
                                         Where where) {
    return visibleMatching(
        device,
        [&](const DisplayObject& o) {
            std::string shown = o.displayedText();
            // Objects without text are left out first, since a search for an empty part would
            // otherwise match them all.
            if (shown.empty()) return false;
            return contains ? shown.find(text) != std::string::npos : shown == text;
        },
        where);
}

std::vector<DisplayObject*> visibleIds(Device& device, const std::string& id, Where where) {
    return visibleMatching(
        device, [&](const DisplayObject& o) { return !o.id.empty() && o.id == id; }, where);
}

std::vector<std::string> shownTexts(Device& device, std::size_t limit) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto* o : visibleMatching(
             device, [](const DisplayObject& o) { return !o.displayedText().empty(); })) {
        std::string t = o->displayedText();
        // A repeated text keeps its frontmost place: "OK", "Cancel", "OK" gives "OK", "Cancel".
        if (seen.insert(t).second) out.push_back(t);
        if (out.size() >= limit) break;
    }
    return out;
}

Point tapPoint(Device& device, const DisplayObject& object) {
    auto b = object.bounds();
    auto s = screenBounds(device);
    // With no part on screen, the centre of the whole object is returned, so the point may lie
    // outside the screen.
    if (!overlaps(b, s)) return {(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2};
    // Only the visible part counts. On a screen 320 wide, an object from 300 to 400 gives x = 310,
    // while its own centre, 350, would be off screen.
    double x0 = std::max(b.xMin, s.xMin), x1 = std::min(b.xMax, s.xMax);
    double y0 = std::max(b.yMin, s.yMin), y1 = std::min(b.yMax, s.yMax);
    return {(x0 + x1) / 2, (y0 + y1) / 2};
}

bool somethingListensAt(Device& device, Point p) {
    bool hit = false;
    auto& overlay = device.ui().overlayLayer();
    // The layer itself is tested here because the walk tests only children.
    if (canBeHit(overlay) && listensAt(overlay, p.x, p.y, hit)) return true;
    hit = false;
    auto& stage = device.stage();
    if (listensAt(stage, p.x, p.y, hit)) return true;
    // Listeners on the stage itself count at any point, even where no object was hit.
    return stage.hasTouchListeners();
}

TextField* findField(Device& device, const std::string& name) {
    auto found =
        visibleMatching(device, [&](const DisplayObject& o) { return namesField(o, name); });
    // The cast holds because namesField accepts nothing but text fields.
    return found.empty() ? nullptr : static_cast<TextField*>(found.front());
}

Target Target::parse(const std::string& written) {
    // "#save" means the id "save", while a lone "#" is searched as text. "field:Name" means the
    // field "Name".
    if (written.size() > 1 && written[0] == '#') return {By::Id, written.substr(1)};
    if (written.rfind("field:", 0) == 0) return {By::Field, written.substr(6)};
    return {By::Text, written};
}

std::vector<DisplayObject*> findTarget(Device& device, const Target& target) {
    switch (target.by) {
        case Target::By::Id:
            return visibleIds(device, target.key);
        case Target::By::Field:
            // A field search gives at most one object, the frontmost match, while id and text
            // searches give every match.
            if (auto* field = findField(device, target.key)) return {field};
            return {};
        case Target::By::Text:
            break;
    }
    return visibleTexts(device, target.key);
}

}  // namespace engine
