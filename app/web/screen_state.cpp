// The screen's state as JSON, found by the engine's finder (the rules the flows use too).
#include "web/screen_state.h"

#include <set>

#include "engine/finder.h"
#include "engine/json.h"

namespace quiz::web {

namespace {

// Content coordinates are what the engine's finder works in. The conversion to CSS pixels happens
// only here, as the last step before output, so callers must pass a point that is not yet
// converted.
engine::Json pointJson(engine::WebDevice& device, engine::Point content) {
    engine::Point css = device.contentToCss(content);
    return {{"x", css.x}, {"y", css.y}};
}

}  // namespace

std::string screenState(engine::WebDevice& device) {
    engine::Json out = engine::Json::object();
    out["scene"] = device.scenes().currentSceneName();
    out["overlay"] = device.scenes().overlayName();
    if (auto alert = device.ui().currentAlert())
        out["alert"] = {
            {"title", alert->title}, {"text", alert->text}, {"buttons", alert->buttons}};
    else
        out["alert"] = nullptr;
    engine::Json texts = engine::Json::array();
    std::set<std::string> seen;
    for (auto* o : engine::visibleTexts(device, "", true)) {
        engine::Point p = engine::tapPoint(device, *o);
        engine::Json t = pointJson(device, p);
        t["text"] = o->displayedText();
        // Asked with the unconverted point p, not with the x and y already in t, which are CSS
        // pixels.
        t["listens"] = engine::somethingListensAt(device, p);
        texts.push_back(std::move(t));
    }
    out["texts"] = std::move(texts);
    // Compact output. With the replace handler, invalid UTF-8 in a displayed text becomes U+FFFD;
    // the default strict handler would throw and lose the whole state.
    return out.dump(-1, ' ', false, engine::Json::error_handler_t::replace);
}

std::string fieldAt(engine::WebDevice& device, const std::string& name) {
    engine::TextField* field = engine::findField(device, name);
    // The JSON literal as text, so the result parses whether or not a field is found.
    if (!field) return "null";
    return pointJson(device, engine::tapPoint(device, *field)).dump();
}

std::string idAt(engine::WebDevice& device, const std::string& id) {
    auto found = engine::visibleIds(device, id);
    if (found.empty()) return "null";
    // When several visible objects share the id, the first one found wins.
    return pointJson(device, engine::tapPoint(device, *found.front())).dump();
}

}  // namespace quiz::web
