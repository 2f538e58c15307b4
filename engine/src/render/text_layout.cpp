// Text metrics from the real font file: fonts are opened at one fixed, high point size and
// scaled to the requested size, so a text measures the same whatever the pixel density.
// Lines wrap at the style's width on spaces; a word wider than the width is broken.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/utf8.h"
#include "render/graphics_impl.h"

namespace engine {

namespace {
namespace fs = std::filesystem;

constexpr const char* kAppFont = "uncb.ttf";
// These are tried in order and the first that exists wins, so the condensed bold face comes before
// the wider ones.
constexpr const char* kSystemFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

// The error_code overload keeps a failed lookup, such as a folder that may not be read, from
// throwing; it simply counts as no file.
bool isFile(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Splits a valid UTF-8 text into its code points.
std::vector<std::string> codePoints(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        // The lower bound of 1 keeps i moving even if the sequence length comes back as 0; without
        // it the loop would not end.
        std::size_t n = std::max<std::size_t>(1, utf8SequenceLength(s, i));
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// Empty pieces are kept: "a\n\nb" gives "a", "" and "b", and an empty text gives one empty piece.
// Blank lines therefore survive in layout(), which skips the empty pieces itself when it splits on
// spaces.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}
}  // namespace

// The outcome is cached under the requested name even when it is empty, so a missing font is
// searched for and warned about once, not on every measurement. An empty path tells font() to give
// no face.
const std::string& GraphicsCore::fontPath(const std::string& name) {
    auto it = fontPaths.find(name);
    if (it != fontPaths.end()) return it->second;
    std::string found;
    fs::path p(name);
    if (p.is_absolute() && isFile(name))
        found = name;
    else if (!name.empty() && isFile((fs::path(assetsDir) / p).string()))
        found = (fs::path(assetsDir) / p).string();
    if (found.empty()) {
        std::string app = (fs::path(assetsDir) / kAppFont).string();
        // When the app font itself was asked for, the lookup above has already failed for this
        // same path, so the search goes straight on to the system fonts.
        if (name != kAppFont && isFile(app))
            found = app;
        else
            for (const char* f : kSystemFonts)
                if (isFile(f)) {
                    found = f;
                    break;
                }
        log.warning("font \"" + name + "\" not found; texts in it use " +
                    (found.empty() ? std::string("estimated metrics") : found));
    }
    return fontPaths.emplace(name, found).first->second;
}

// Faces are cached by path rather than by name, so two names that fall back to the same file share
// one face. The map owns it and callers only borrow the pointer.
FontFace* GraphicsCore::font(const std::string& name) {
    const std::string& path = fontPath(name);
    if (path.empty()) return nullptr;
    auto it = fonts.find(path);
    if (it != fonts.end()) return it->second.get();
    std::string error;
    std::unique_ptr<FontFace> f = FontFace::open(path, error);
    if (!f) log.error("font file " + path + " cannot be opened: " + error);
    return fonts.emplace(path, std::move(f)).first->second.get();  // estimates when null
}

// Without a face every code point counts as 0.55 of the font size: ten characters at size 20
// measure 110.
double GraphicsCore::measureLine(const std::string& fontName, double fontSize,
                                 const std::string& line) {
    if (line.empty()) return 0;
    FontFace* f = font(fontName);
    if (!f) return 0.55 * fontSize * static_cast<double>(codePoints(line).size());
    return f->lineWidth(line, kMeasurePt) * fontSize / kMeasurePt;
}

double GraphicsCore::lineHeight(const std::string& fontName, double fontSize) {
    FontFace* f = font(fontName);
    if (!f) return 1.2 * fontSize;
    return f->lineHeight(kMeasurePt) * fontSize / kMeasurePt;
}

TextLayout Graphics::layoutText(const std::string& utf8, const TextStyle& style) {
    return impl_->layout(utf8, style);
}

// The UTF-8 check must come first, because codePoints() relies on valid text. Dropping '\r' turns
// a CRLF pair into a single line break.
TextLayout GraphicsCore::layout(const std::string& utf8, const TextStyle& style) {
    GraphicsCore& im = *this;
    bool bad = false;
    std::string text = validUtf8(utf8, &bad);
    if (bad) im.log.warning("text is not valid UTF-8; invalid bytes are shown as U+FFFD");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::replace(text.begin(), text.end(), '\t', ' ');

    const double size = std::max(0.0, style.fontSize);
    auto measure = [&](const std::string& s) { return im.measureLine(style.font, size, s); };
    TextLayout out;
    out.lineHeight = im.lineHeight(style.font, size);
    const double maxW = style.width;

    for (const std::string& paragraph : split(text, '\n')) {
        // A paragraph that fits is kept exactly as written, with its runs of spaces; only wrapped
        // paragraphs have them collapsed. A width of 0 or less turns wrapping off.
        if (maxW <= 0 || measure(paragraph) <= maxW) {
            out.lines.push_back(paragraph);
            continue;
        }
        std::string line;
        for (const std::string& word : split(paragraph, ' ')) {
            if (word.empty()) continue;  // runs of spaces wrap like one
            std::string candidate = line.empty() ? word : line + " " + word;
            if (measure(candidate) <= maxW) {
                line = std::move(candidate);
                continue;
            }
            if (!line.empty()) out.lines.push_back(line);
            line.clear();
            if (measure(word) <= maxW) {
                line = word;
                continue;
            }
            // A word wider than the box is broken between characters.
            for (const std::string& cp : codePoints(word)) {
                // The first character of a line is taken without measuring, so a box narrower than
                // one character still gets one per line. With characters 10 wide and a box of 30,
                // "abcdefgh" yields "abc" and "def", while "gh" stays in line for the next word to
                // join.
                if (!line.empty() && measure(line + cp) > maxW) {
                    out.lines.push_back(line);
                    line.clear();
                }
                line += cp;
            }
        }
        // This also runs when no word was found: a paragraph of spaces wider than the box becomes
        // one empty line.
        out.lines.push_back(line);
    }

    if (maxW > 0) {
        out.width = maxW;
    } else {
        for (const auto& l : out.lines) out.width = std::max(out.width, measure(l));
    }
    // A height set in the style wins even when the lines need more room; no line is dropped to fit
    // it.
    out.height =
        style.height > 0 ? style.height : out.lineHeight * static_cast<double>(out.lines.size());
    return out;
}

}  // namespace engine
