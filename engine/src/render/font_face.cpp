// TrueType fonts through stb_truetype. Glyphs sit on whole pixels, each advancing by its
// rounded advance plus the rounded kerning with the next one (the way a hinted rasteriser
// places them), so a line measured at one size and drawn at another differs only by rounding.
#include "render/font_face.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/utf8.h"

namespace engine {

// Defined here so that the header needs no stb_truetype types; it only forward-declares Info and
// holds it through a pointer.
struct FontFace::Info {
    stbtt_fontinfo font{};
};

namespace {
// The code points of a valid UTF-8 text (a stray byte stands for U+FFFD).
std::vector<std::uint32_t> decode(const std::string& s) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        // A length of 0 marks a byte that starts no valid sequence. Skipping just that one byte
        // keeps the loop advancing and lets decoding resume at the next byte.
        std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte is masked down to its payload bits, then each continuation byte adds six
        // more: E2 80 A2 gives 0x2, then 0x80, then 0x2022.
        std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out.push_back(cp);
        i += n;
    }
    return out;
}
}  // namespace

FontFace::FontFace() : info_(std::make_unique<Info>()) {}
// Stays in this file because unique_ptr needs the complete Info to delete it.
FontFace::~FontFace() = default;

std::unique_ptr<FontFace> FontFace::open(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the file";
        return nullptr;
    }
    std::unique_ptr<FontFace> f(new FontFace());
    f->bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file takes offset -1, so stb_truetype is not handed an empty buffer. The font info
    // keeps pointing into bytes_, which must therefore stay unchanged for as long as the face
    // lives.
    int offset = f->bytes_.empty() ? -1 : stbtt_GetFontOffsetForIndex(f->bytes_.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&f->info_->font, f->bytes_.data(), offset)) {
        error = "not a TrueType font";
        return nullptr;
    }
    int lineGap = 0;
    stbtt_GetFontVMetrics(&f->info_->font, &f->ascent_, &f->descent_, &lineGap);
    return f;
}

float FontFace::scale(int px) const {
    // The em square, not the ascent-to-descent height, maps to px: with 1000 units per em and px
    // 20 the factor is 0.02.
    return stbtt_ScaleForMappingEmToPixels(&info_->font, static_cast<float>(px));
}

int FontFace::glyphOf(std::uint32_t cp) {
    auto it = glyphs_.find(cp);
    if (it != glyphs_.end()) return it->second;
    int g = stbtt_FindGlyphIndex(&info_->font, static_cast<int>(cp));
    // Code points the font lacks are cached too, as glyph 0, so a repeated one costs no second
    // search.
    glyphs_.emplace(cp, g);
    return g;
}

int FontFace::lineHeight(int px) const {
    // The small subtraction absorbs float noise: 24.00001 stays 24 rows, while 24.3 still becomes
    // 25.
    return static_cast<int>(std::ceil(scale(px) * static_cast<float>(ascent_ - descent_) - 1e-4f));
}

// Both lineWidth and renderLine go through here, which keeps a measured width equal to the width
// of the drawn mask.
std::vector<FontFace::Glyph> FontFace::place(const std::string& utf8, int px, int& minX,
                                             int& maxX) {
    std::vector<Glyph> out;
    const float s = scale(px);
    minX = 0;
    maxX = 0;
    int pen = 0;
    // Glyph index 0 is valid, so -1 stands for "no glyph yet" and the first glyph gets no kerning.
    int previous = -1;
    for (std::uint32_t cp : decode(utf8)) {
        int g = glyphOf(cp);
        if (previous >= 0)
            pen += static_cast<int>(std::lround(
                s * static_cast<float>(stbtt_GetGlyphKernAdvance(&info_->font, previous, g))));
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&info_->font, g, &advance, &bearing);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&info_->font, g, s, s, &x0, &y0, &x1, &y1);
        out.push_back({g, pen});
        // A glyph without ink, such as a space, widens the span through its advance alone. Ink
        // reaching left of the line's start makes minX negative.
        if (x1 > x0) {
            minX = std::min(minX, pen + x0);
            maxX = std::max(maxX, pen + x1);
        }
        // Kerning and advance are rounded separately to keep the pen whole: 10.4 with a kerning of
        // -0.6 moves it 10 - 1 = 9 pixels, not 10.
        pen += static_cast<int>(std::lround(s * static_cast<float>(advance)));
        maxX = std::max(maxX, pen);
        previous = g;
    }
    return out;
}

int FontFace::lineWidth(const std::string& utf8, int px) {
    if (utf8.empty() || px <= 0) return 0;
    int minX = 0, maxX = 0;
    place(utf8, px, minX, maxX);
    return maxX - minX;
}

Bitmap FontFace::renderLine(const std::string& utf8, int px) {
    Bitmap mask;
    if (utf8.empty() || px <= 0) return mask;
    int minX = 0, maxX = 0;
    std::vector<Glyph> glyphs = place(utf8, px, minX, maxX);
    const float s = scale(px);
    mask.width = maxX - minX;
    mask.height = lineHeight(px);
    if (mask.width <= 0 || mask.height <= 0) return Bitmap{};
    mask.alpha.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height),
                      0);
    // Counts rows from the mask's top down to the baseline. Glyph boxes have y growing downwards,
    // so y0 is negative for ink above it.
    const int baseline = static_cast<int>(std::ceil(s * static_cast<float>(ascent_) - 1e-4f));
    std::vector<unsigned char> glyph;
    for (const Glyph& g : glyphs) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&info_->font, g.index, s, s, &x0, &y0, &x1, &y1);
        int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) continue;
        glyph.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        stbtt_MakeGlyphBitmap(&info_->font, glyph.data(), w, h, w, s, s, g.index);
        // Overlapping glyphs keep the stronger coverage; ink beyond the line's height is cut.
        for (int y = 0; y < h; ++y) {
            int my = baseline + y0 + y;
            if (my < 0 || my >= mask.height) continue;
            for (int x = 0; x < w; ++x) {
                // Column 0 of the mask is minX, not pen 0: with minX -2, a first glyph whose x0 is
                // -2 starts at column 0.
                int mx = g.pen + x0 + x - minX;
                if (mx < 0 || mx >= mask.width) continue;
                std::uint8_t& d =
                    mask.alpha[static_cast<std::size_t>(my) * static_cast<std::size_t>(mask.width) +
                               static_cast<std::size_t>(mx)];
                d = std::max(d, glyph[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(x)]);
            }
        }
    }
    return mask;
}

}  // namespace engine
