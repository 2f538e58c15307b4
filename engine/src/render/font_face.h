// One TrueType font file read into memory and rasterised with stb_truetype: the metrics text
// layout measures with and the coverage masks text lines are drawn from. The same code runs
// in the native and the web build, so a text has the same width and line breaks everywhere.
// Not part of the engine's interface.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/canvas.h"

namespace engine {

class FontFace {
  public:
    /// Reads a font file; null with `error` set when it cannot be read or is not a font.
    static std::unique_ptr<FontFace> open(const std::string& path, std::string& error);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    /// Width in whole pixels of one line of valid UTF-8 at a pixel size (em square), from the
    /// first ink or pen position to the last: the width of its mask.
    int lineWidth(const std::string& utf8, int px);
    /// Height in whole pixels of a line at a pixel size (ascent to descent).
    int lineHeight(int px) const;
    /// The coverage mask of one line (lineWidth x lineHeight); empty for an empty line.
    Bitmap renderLine(const std::string& utf8, int px);

  private:
    FontFace();
    struct Glyph {
        int index = 0;
        int pen = 0;  // pen position in pixels before the glyph
    };
    /// The glyphs of a line placed on whole pixels; `minX`/`maxX` span the pens and the ink.
    std::vector<Glyph> place(const std::string& utf8, int px, int& minX, int& maxX);
    int glyphOf(std::uint32_t codePoint);
    float scale(int px) const;

    struct Info;
    std::unique_ptr<Info> info_;
    std::vector<unsigned char> bytes_;
    int ascent_ = 0, descent_ = 0;  // font units (descent negative)
    std::unordered_map<std::uint32_t, int> glyphs_;
};

}  // namespace engine
