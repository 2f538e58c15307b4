// Finding what a person looking at a device's screen would find: visible texts, ids and text
// fields, and the point a finger aims at to tap one. One set of rules for every driver of a
// device: the test fixtures, the flows, the window's scripted steps and the web page's probe.
// Not a touch dispatcher: tapping goes through the device's normal input.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/display.h"
#include "engine/geometry.h"
#include "engine/native_ui.h"

namespace engine {

/// Where a finder looks: on the screen, as a person does (flows, the window's steps, the web
/// page), or anywhere in the tree, for tests that follow an object sliding in from off screen.
enum class Where { OnScreen, InTree };

/// True when the object and its ancestors are shown with an opacity above 0 and its bounds
/// meet the screen (and the inside of any list that clips it).
bool isVisibleOnScreen(Device& device, const DisplayObject& object);

/// Visible objects showing exactly this text (or containing it), front first: the native UI
/// layer (alerts, fields) before the stage. Visible: shown with an opacity above 0 and, for
/// Where::OnScreen, on the screen.
std::vector<DisplayObject*> visibleTexts(Device& device, const std::string& text,
                                         bool contains = false, Where where = Where::OnScreen);
/// Visible objects with this id, front first.
std::vector<DisplayObject*> visibleIds(Device& device, const std::string& id,
                                       Where where = Where::OnScreen);
/// Every visible text shown (for failure messages), front first, without repeats.
std::vector<std::string> shownTexts(Device& device, std::size_t limit);

/// The point a tap on the object aims at: the centre of the part of it that is on screen (of
/// the whole object when none of it is).
Point tapPoint(Device& device, const DisplayObject& object);
/// True when a touch at the point would reach some object that listens to touches.
bool somethingListensAt(Device& device, Point point);

/// The visible text field whose label, placeholder or id is `name`; null when none.
TextField* findField(Device& device, const std::string& name);

/// What a driver's step names on the screen: a text, an object's id or a text field.
struct Target {
    enum class By { Text, Id, Field };
    By by = By::Text;
    std::string key;
    /// Reads "#id", "field:LABEL" or a text as a target.
    static Target parse(const std::string& written);
};

/// The visible objects the target names, front first (for a field: the field).
std::vector<DisplayObject*> findTarget(Device& device, const Target& target);

}  // namespace engine
