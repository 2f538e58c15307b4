// Text helpers: UTF-8, trimming, escaping, form decoding, file names.
#include "server/text.hpp"

#include <cctype>

namespace qz::server {

// Checks, cleans up and decodes text with functions that keep no state between calls. The larger
// ones build on the small: parseForm splits a form and hands its pieces to percentDecode,
// sameAnswer compares through trim and asciiLower, and both file name functions share one
// character test. Lengths and limits are in bytes, except in utf8Length.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            // The lead byte's low bits start the code point and each continuation byte adds six:
            // C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte must lie inside the text: a lone C3 has i + extra = 1 and n =
        // 1, so it is refused before the loop reads past the end.
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses code points written longer than needed (C0 AF would give 0x2F), those above
        // 0x10FFFF, and the surrogates, which UTF-8 does not allow.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Counts the bytes that are not continuation bytes, hence code points: a letter followed by a
// combining accent counts as two. The text is expected to be valid already.
std::size_t utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Tabs and line breaks count as control characters too.
bool hasControlCharacter(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

std::string trim(std::string_view text) {
    const char* spaces = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(spaces);
    // Text made only of spaces becomes empty; past this point last is sure to be found.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(spaces);
    return std::string(text.substr(first, last - first + 1));
}

// Changes A to Z only, whatever the locale, so the bytes of accented letters stay intact.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// One malformed escape voids the whole text. The result is raw bytes, not checked as UTF-8.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be there: "%41" passes with i + 2 = 2 and size 3, "%4" does not.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits before decoding, so an escaped & or = stays part of its key or value. A pair that fails
// to decode is dropped alone, and a repeated key keeps its first value, since emplace does not
// overwrite.
std::map<std::string, std::string> parseForm(std::string_view text) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // start may equal the size after a trailing '&'; that gives an empty pair, which is skipped,
    // and the next start ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            // Without '=', the whole pair is the key and the value is empty; "a=b=c" gives "b=c"
            // for a.
            auto key = percentDecode(pair.substr(0, eq), true);
            auto value = percentDecode(
                eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
            if (key && value) fields.emplace(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return fields;
}

// Escapes both kinds of quote, for attribute values as well as text. Escape once only: a second
// pass turns "&amp;" into "&amp;amp;".
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Judges the address by its shape alone.
bool isEmailAddress(std::string_view text) {
    if (text.size() < 6 || text.size() > 254) return false;
    const auto at = text.find('@');
    // The part before '@' has 1 to 64 bytes.
    if (at == std::string_view::npos || at == 0 || at > 64) return false;
    if (text.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == ',' || c == ';' || c == '<' || c == '>' || c == '(' ||
            c == ')' || c == '[' || c == ']' || c == '\\' || c == '"')
            return false;
    }
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return false;
    const auto dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || domain.size() - dot - 1 < 2) return false;
    if (domain.find("..") != std::string_view::npos || domain.front() == '-' ||
        domain.front() == '.')
        return false;
    return true;
}

namespace {
// isalnum follows the locale above 0x7F, so both callers also require a byte below 0x80.
bool isSafeFileChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
           c == '~';
}
}  // namespace

// Without separators or a leading dot, the name can be neither a path nor "." or "..".
bool isSafeFileName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name)
        if (!isSafeFileChar(c) || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Replaces byte by byte: a two-byte accented letter becomes "__". The result is cut at 100 bytes.
std::string safeFileName(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (out.size() >= 100) break;
        out.push_back(isSafeFileChar(c) && static_cast<unsigned char>(c) < 0x80 ? c : '_');
    }
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    // Reached by an empty name or one made of dots alone.
    if (out.empty()) out = "fichier";
    return out;
}

bool sameAnswer(std::string_view a, std::string_view b) {
    return asciiLower(trim(a)) == asciiLower(trim(b));
}

}  // namespace qz::server
