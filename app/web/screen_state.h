// What the page's screen shows, for the browser tests and other tools on the page that need to
// find things the way a person looking at the phone would: the screen and overlay names, the
// alert, and every visible text with the point (CSS pixels of the canvas) a tap on it aims at.
#pragma once
#include <string>

#include "engine/web_device.h"

namespace quiz::web {

/// {"scene", "overlay", "alert": {title, text, buttons} | null,
///  "texts": [{"text", "x", "y", "listens"}], front first}
std::string screenState(engine::WebDevice& device);

/// {"x", "y"} of the visible text field labelled (or with the placeholder or id) `name`, or
/// null when none is shown.
std::string fieldAt(engine::WebDevice& device, const std::string& name);

/// {"x", "y"} of the visible object with this id (front first), or null.
std::string idAt(engine::WebDevice& device, const std::string& id);

}  // namespace quiz::web
