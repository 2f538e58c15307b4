// The question's normal form, safe header values and the id's text.
#include "community/question_texts.h"

#include <cmath>
#include <utility>

namespace quiz {

namespace {

// Prepares texts for the upload's headers, working byte by byte on UTF-8. Only ASCII white space
// and line-breaking bytes are compared singly, which cannot split a multi-byte character;
// ligatures are replaced as whole sequences.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The search resumes after the inserted text, so a replacement is never searched again. The text
// to find must not be empty, or the loop would not end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

std::string normaliseQuestion(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inSpace = false;
    for (char c : text) {
        if (isSpace(c)) {
            // Only the first character of a run writes a space: "a \t\nb" becomes "a b".
            if (!inSpace) out.push_back(' ');
            inSpace = true;
        } else {
            out.push_back(c);
            inSpace = false;
        }
    }
    const std::pair<const char*, const char*> ligatures[] = {
        {"œ", "oe"}, {"Œ", "OE"}, {"æ", "ae"}, {"Æ", "AE"}};
    for (const auto& [from, to] : ligatures) replaceAll(out, from, to);
    return out;
}

std::string headerValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Tested before the single characters, so that CR LF gives one space and not two.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.push_back(' ');
            ++i;
        } else if (c == '\r' || c == '\n' || c == '\0') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string idText(const engine::Json& id) {
    if (id.is_string()) return id.get<std::string>();
    // Must come before the general number case, which would also accept integers.
    if (id.is_number_integer()) return id.dump();
    if (id.is_number()) {
        double d = id.get<double>();
        // A whole number loses its fraction, 42.0 giving "42"; the limit keeps the cast within
        // long long.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<long long>(d));
        return id.dump();
    }
    // Null, booleans, arrays and objects give an empty text.
    return {};
}

}  // namespace quiz
