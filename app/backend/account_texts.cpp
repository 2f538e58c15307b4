// Byte cuts, lower case and the nickname suggestion.
#include "backend/account_texts.h"

namespace quiz {

namespace {

// Works on the raw bytes of UTF-8 text without decoding characters. The nickname builder uses both
// other functions: it cuts the last name to whole characters within two bytes, then lower-cases
// the result, which keeps its byte length.
bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string utf8Prefix(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // The byte after the cut continues a character: step back to that character's start.
    while (end > 0 && isContinuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::string lowerName(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + ('a' - 'A'));
        } else if (i + 1 < out.size()) {
            auto n = static_cast<unsigned char>(out[i + 1]);
            // After 0xC3, the second bytes 0x80 to 0x9E hold the Latin-1 capitals, and adding 0x20
            // gives the small letter: É (C3 89) becomes é (C3 A9).
            if (c == 0xC3 && n >= 0x80 && n <= 0x9E && n != 0x97) {
                out[i + 1] = static_cast<char>(n + 0x20);  // À..Þ -> à..þ
                ++i;
            } else if (c == 0xC5 && n == 0x92) {
                out[i + 1] = static_cast<char>(0x93);  // Œ -> œ
                ++i;
            }
        }
    }
    return out;
}

std::string suggestNickname(const std::string& firstName, const std::string& lastName) {
    std::string first;
    bool inSpace = false;
    for (char c : firstName) {
        if (isSpace(c)) {
            // Runs at either end leave a "_" too: "Jean " with "Dupont" gives "jean__du".
            if (!inSpace) first.push_back('_');
            inSpace = true;
        } else {
            first.push_back(c);
            inSpace = false;
        }
    }
    return lowerName(first) + "_" + lowerName(utf8Prefix(lastName, 2));
}

}  // namespace quiz
