// What a flow can see and touch on a device: visible texts, ids and text fields, the way a
// person looking at the screen would find them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/display.h"
#include "engine/native_ui.h"

namespace quiz::flow {

/// True when the object and its ancestors are shown with an opacity above 0 and its bounds
/// meet the screen (and the inside of any list that clips it).
bool isVisibleOnScreen(engine::Device& device, const engine::DisplayObject& object);

/// Visible objects showing exactly this text (or containing it), front first.
std::vector<engine::DisplayObject*> visibleTexts(engine::Device& device, const std::string& text,
                                                 bool contains);
/// Visible objects with this id, front first.
std::vector<engine::DisplayObject*> visibleIds(engine::Device& device, const std::string& id);
/// Every visible text shown (for failure messages), front first, without repeats.
std::vector<std::string> shownTexts(engine::Device& device, std::size_t limit);

/// The point a tap on the object aims at: the centre of the part of it that is on screen.
engine::Point tapPoint(engine::Device& device, const engine::DisplayObject& object);
/// True when a touch at the point would reach some object that listens to touches.
bool somethingListensAt(engine::Device& device, engine::Point point);

/// The visible text field whose createTextField label, placeholder or id is `name`.
engine::TextField* findField(engine::Device& device, const std::string& name);

}  // namespace quiz::flow
