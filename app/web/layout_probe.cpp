// Module._qz_layout_texts: how the page lays texts out (lines, width, height), for the browser
// test that holds it to the native build's layout of the same texts: both targets must give
// the same widths and line breaks.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/graphics.h"
#include "engine/json.h"

extern "C" {

/// casesJson: [{"text", "font", "size", "width"}]. Returns (the caller frees it)
/// [{"lines", "width", "height", "lineHeight"}] in the same order, or {"error"}.
EMSCRIPTEN_KEEPALIVE char* qz_layout_texts(const char* casesJson) {
    engine::Json cases = engine::Json::parse(casesJson, nullptr, false);
    engine::Json out = engine::Json::array();
    if (!cases.is_array()) {
        out = {{"error", "the cases are not a JSON array"}};
    } else {
        engine::Log log;
        engine::Graphics graphics("/assets", log);
        for (const engine::Json& c : cases) {
            engine::TextStyle style;
            style.font = c.value("font", style.font);
            style.fontSize = c.value("size", style.fontSize);
            style.width = c.value("width", 0.0);
            const engine::TextLayout l = graphics.layoutText(c.value("text", ""), style);
            out.push_back({{"lines", l.lines},
                           {"width", l.width},
                           {"height", l.height},
                           {"lineHeight", l.lineHeight}});
        }
    }
    const std::string text = out.dump(-1, ' ', false, engine::Json::error_handler_t::replace);
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}
}
