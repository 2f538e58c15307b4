// text_layout_dump ASSETS CASES.json: the native build's layout of each case (lines, width,
// height, line height) as JSON on stdout, in the page probe's format (app/web/layout_probe.cpp),
// so that the browser test can hold the two targets to the same layout.
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/graphics.h"
#include "engine/json.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: text_layout_dump ASSETS CASES.json\n";
        return 2;
    }
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    const engine::Json cases = engine::Json::parse(text.str(), nullptr, false);
    if (!cases.is_array()) {
        std::cerr << "text_layout_dump: " << argv[2] << " is not a JSON array\n";
        return 2;
    }
    engine::Log log;
    engine::Graphics graphics(argv[1], log);
    engine::Json out = engine::Json::array();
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
    std::cout << out.dump(-1, ' ', false, engine::Json::error_handler_t::replace) << "\n";
    return 0;
}
