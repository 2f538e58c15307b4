// Texts of the display tree: the text is kept as valid UTF-8 and laid out through the device's
// Graphics (the real font, in content units), so a text measures the same in tests and on
// screen. Drawing the glyphs is the renderer's business.
#include <string>

#include "engine/device.h"
#include "engine/display.h"
#include "engine/utf8.h"

namespace engine {

Text::Text(Device& device, std::string text, TextStyle style)
    : DisplayObject(device), style_(std::move(style)) {
    setText(std::move(text));
}

double Text::width() const {
    return w_;
}
double Text::height() const {
    return h_;
}

void Text::setText(std::string text) {
    bool bad = false;
    std::string clean = validUtf8(text, &bad);
    if (bad) device_.log().warning("text is not valid UTF-8; invalid bytes are shown as U+FFFD");
    text_ = std::move(clean);
    relayout();
}

void Text::setFontSize(double size) {
    style_.fontSize = size;
    relayout();
}

void Text::setStyle(TextStyle style) {
    style_ = std::move(style);
    relayout();
}

void Text::relayout() {
    TextLayout layout = device_.graphics().layoutText(text_, style_);
    lines_ = std::move(layout.lines);
    w_ = layout.width;
    h_ = layout.height;
    lineHeight_ = layout.lineHeight;
}

}  // namespace engine
