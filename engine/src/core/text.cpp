// Texts of the display tree: the text is kept as valid UTF-8 and laid out through the device's
// Graphics (the real font, in content units), so a text measures the same in tests and on
// screen. Drawing the glyphs is the renderer's business.
#include <string>

#include "engine/device.h"
#include "engine/display.h"

namespace engine {

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t validSequence(const std::string& s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Returns the text with every invalid byte replaced by U+FFFD; `bad` tells whether any was.
std::string sanitizeUtf8(const std::string& s, bool& bad) {
    bad = false;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = validSequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            bad = true;
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}
}  // namespace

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
    std::string clean = sanitizeUtf8(text, bad);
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
