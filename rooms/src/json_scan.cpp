// A strict JSON validator that records the raw spans of a frame's top-level members. It accepts
// exactly what nlohmann::json::parse accepts (UTF-8 per RFC 3629, paired surrogate escapes), so
// the relay may pass a payload on verbatim.
#include "qz/rooms/json_scan.h"

#include <array>
#include <cstring>
#include <limits>

namespace qz::rooms {

namespace {

// Deepest nesting the scanner can track, at one bit a level: 512 levels take eight 64-bit words.
constexpr int kStackDepth = 512;

// Bytes a string may hold as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

// A cursor that moves over the text once. A helper that fails may leave p_ anywhere, so its caller
// has to give up at once and not try another reading. Nothing is copied: recorded spans point into
// the scanned text and are valid only as long as it is.
class Scanner {
  public:
    explicit Scanner(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    bool run(int maxDepth, ScannedFrame* out);

  private:
    // What the loop in run expects next. Explicit states stand in for recursion, so deep nesting
    // in the input costs no call stack.
    enum class State { value, key, afterValue };

    void skipWs() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool hex4(unsigned& cp) {
        if (end_ - p_ < 4) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char h = *p_++;
            unsigned v;
            if (h >= '0' && h <= '9') {
                v = h - '0';
            } else if (h >= 'a' && h <= 'f') {
                v = h - 'a' + 10;
            } else if (h >= 'A' && h <= 'F') {
                v = h - 'A' + 10;
            } else {
                return false;
            }
            cp = cp * 16 + v;
        }
        return true;
    }

    // Skips bytes a string holds as they are, eight at a time while it can.
    void skipPlain() {
        // Tests eight bytes in one step. XOR with a repeated character turns a matching byte into
        // zero, and (v - 1) & ~v then sets the high bit of that byte. OR-ing in x itself flags
        // bytes from 0x80 up, which must go through utf8().
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
        while (end_ - p_ >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p_, 8);
            std::uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
            std::uint64_t special = ((x - kOnes * 0x20) & ~x) |  // a byte below 0x20
                                    ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | x;
            // A borrow can flag a neighbour of a matching byte too, but never without a real match
            // in the word. The byte loop below then finds the exact place.
            if (special & kHighs) break;  // one of the eight needs a closer look
            p_ += 8;
        }
        while (p_ < end_ && kPlain[*p_]) ++p_;
    }

    // One multi-byte UTF-8 sequence starting at p_ (its lead byte is >= 0x80).
    bool utf8() {
        unsigned char lead = *p_;
        int more;
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            // A lower second byte after E0 would be an overlong form: E0 80 80 would spell U+0000
            // in three bytes.
            if (lead == 0xE0) lo = 0xA0;
            // ED followed by A0 or more would encode a surrogate, U+D800 to U+DFFF.
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) lo = 0x90;
            // F4 90 and up would lie beyond U+10FFFF.
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The lead byte and its followers must all be there: more is 1 to 3, so at least more + 1
        // bytes have to remain.
        if (end_ - p_ <= more) return false;
        if (p_[1] < lo || p_[1] > hi) return false;
        for (int i = 2; i <= more; ++i)
            if (p_[i] < 0x80 || p_[i] > 0xBF) return false;
        p_ += more + 1;
        return true;
    }

    // A string whose opening quote was consumed; escaped tells whether it held a backslash.
    bool string(bool& escaped) {
        while (p_ < end_) {
            skipPlain();
            if (p_ >= end_) return false;
            unsigned char ch = *p_;
            if (ch == '"') {
                ++p_;
                return true;
            }
            if (ch < 0x20) return false;
            if (ch >= 0x80) {
                if (!utf8()) return false;
                continue;
            }
            // Quote, control and multi-byte cases are dealt with above, so ch can only be a
            // backslash.
            escaped = true;
            if (++p_ >= end_) return false;
            unsigned char e = *p_++;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    // A low surrogate is valid only right after a high one, where it is read
                    // below; on its own it is refused.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        unsigned low;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Needs at least one digit, which is what refuses "1.", "1e" and a lone "-".
    bool digits() {
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return true;
    }

    // Stops at the first byte that cannot continue the number and leaves judging it to afterValue:
    // of "012" it takes the "0", and the "1" is then refused there. The caller has checked that a
    // byte is present.
    bool number() {
        if (*p_ == '-') ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        return true;
    }

    // The length is checked first, so the loop cannot run past end_. Text glued on, as in "nullx",
    // is refused by afterValue.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
        for (char ch : word)
            if (*p_++ != static_cast<unsigned char>(ch)) return false;
        return true;
    }

    std::string_view span(const unsigned char* from, const unsigned char* to) const {
        return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
    }

    const unsigned char* p_;
    const unsigned char* end_;
};

// Validates the whole text and, when out is given, records its top-level members on the way. On
// false, out may already be partly filled and must not be used.
bool Scanner::run(int maxDepth, ScannedFrame* out) {
    std::array<std::uint64_t, kStackDepth / 64> isObject;  // one bit a level; set before read
    int depth = 0;
    // Keeps every level below within isObject, whatever limit the caller passes.
    maxDepth = std::min(maxDepth, kStackDepth);
    std::string_view* member = nullptr;  // the top-level member whose value is being read
    bool memberIsOp = false;
    const unsigned char* valueStart = nullptr;
    State state = State::value;
    skipWs();
    // A frame must be an object; plain validation, without out, takes any JSON value.
    if (out && (p_ >= end_ || *p_ != '{')) return false;
    for (;;) {
        switch (state) {
            case State::value: {
                skipWs();
                if (p_ >= end_) return false;
                unsigned char ch = *p_;
                if (ch == '{' || ch == '[') {
                    // With maxDepth 1, [1] passes and [[1]] fails; with 0 only scalars pass.
                    if (depth >= maxDepth) return false;
                    auto level = static_cast<std::size_t>(depth++);
                    std::uint64_t bit = std::uint64_t{1} << (level % 64);
                    if (ch == '{') {
                        isObject[level / 64] |= bit;
                    } else {
                        isObject[level / 64] &= ~bit;
                    }
                    ++p_;
                    skipWs();
                    // An empty container is closed right here. That keeps the value and key states
                    // strict, so a trailing comma, as in [1,] or {"a":1,}, is refused.
                    if (p_ < end_ && *p_ == (ch == '{' ? '}' : ']')) {
                        ++p_;
                        --depth;
                        state = State::afterValue;
                    } else {
                        state = ch == '{' ? State::key : State::value;
                    }
                    continue;
                }
                if (ch == '"') {
                    ++p_;
                    bool escaped = false;
                    if (!string(escaped)) return false;
                    // The depth test keeps strings nested inside an op that is an array or object
                    // from being taken for the op itself.
                    if (memberIsOp && depth == 1) {
                        if (escaped) out->needsFullParse = true;
                        // The span leaves out both quotes. An op with escapes stays empty, since
                        // its raw text is not its value; needsFullParse says so.
                        out->op = escaped ? std::string_view() : span(valueStart + 1, p_ - 1);
                        memberIsOp = false;
                    }
                } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
                    if (!number()) return false;
                } else if (ch == 't') {
                    if (!literal("true")) return false;
                } else if (ch == 'f') {
                    if (!literal("false")) return false;
                } else if (ch == 'n') {
                    if (!literal("null")) return false;
                } else {
                    return false;
                }
                state = State::afterValue;
                continue;
            }
            case State::key: {
                skipWs();
                if (p_ >= end_ || *p_ != '"') return false;
                const unsigned char* keyStart = ++p_;
                bool escaped = false;
                if (!string(escaped)) return false;
                std::string_view key = span(keyStart, p_ - 1);
                skipWs();
                if (p_ >= end_ || *p_ != ':') return false;
                ++p_;
                // Only keys of the outermost object count; a "seq" inside the payload is at depth
                // 2 or more and is merely validated.
                if (out && depth == 1) {
                    skipWs();
                    valueStart = p_;
                    member = nullptr;
                    memberIsOp = false;
                    if (escaped) {
                        out->needsFullParse = true;
                    } else if (key == "op") {
                        // Drops the op of an earlier duplicate, so the last one wins even when its
                        // value is not a string.
                        out->op = {};
                        memberIsOp = true;
                    } else if (key == "seq") {
                        member = &out->seq;
                    } else if (key == "ack") {
                        member = &out->ack;
                    } else if (key == "code") {
                        member = &out->code;
                    } else if (key == "payload") {
                        member = &out->payload;
                    }
                }
                state = State::value;
                continue;
            }
            case State::afterValue: {
                // Reached at depth 1 once the member's value is complete, nested containers
                // included, and before whitespace is skipped: for "payload" : {"a":1} , the span
                // is exactly {"a":1}. A repeated key overwrites the earlier span.
                if (depth == 1 && member) {
                    *member = span(valueStart, p_);
                    member = nullptr;
                }
                memberIsOp = false;
                skipWs();
                // The outermost value is complete; anything but whitespace after it makes the text
                // invalid.
                if (depth == 0) return p_ == end_;
                if (p_ >= end_) return false;
                auto level = static_cast<std::size_t>(depth - 1);
                bool inObject = (isObject[level / 64] >> (level % 64)) & 1;
                if (*p_ == ',') {
                    ++p_;
                    state = inObject ? State::key : State::value;
                } else if (*p_ == (inObject ? '}' : ']')) {
                    ++p_;
                    // The state stays afterValue, because the container just closed is itself a
                    // finished value one level up.
                    --depth;
                } else {
                    return false;
                }
                continue;
            }
        }
    }
}

}  // namespace

bool isValidJson(std::string_view text, int maxDepth) {
    return Scanner(text).run(maxDepth, nullptr);
}

// Gives nullopt for text that is not valid JSON or not an object. The spans in the result point
// into text, so the caller must keep it alive while using them.
std::optional<ScannedFrame> scanFrame(std::string_view text) {
    ScannedFrame out;
    if (!Scanner(text).run(kStackDepth, &out)) return std::nullopt;
    return out;
}

// Reads a raw token as a signed integer. Fractions, exponents, quoted strings and values out of
// range give nullopt; so do an empty token and a lone "-".
std::optional<std::int64_t> readInteger(std::string_view token) {
    bool negative = !token.empty() && token.front() == '-';
    if (negative) token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : token) {
        if (ch < '0' || ch > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(ch - '0');
        // Tests for overflow before multiplying, by dividing the room that is left, so v never
        // wraps.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative side reaches one further, to -2^63. That value is returned as min() because
        // its magnitude does not fit an int64 to be negated.
        if (v > kMax + 1) return std::nullopt;
        return v == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                             : -static_cast<std::int64_t>(v);
    }
    if (v > kMax) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// Like readInteger but unsigned over the full 64 bits, with 0 for whatever is not a plain run of
// digits: "42" gives 42, while "-1", "4.2" and an absent member give 0. The caller cannot tell
// these from a real 0.
std::uint64_t readCounterToken(std::string_view token) {
    if (token.empty()) return 0;
    std::uint64_t v = 0;
    for (char ch : token) {
        if (ch < '0' || ch > '9') return 0;
        auto d = static_cast<std::uint64_t>(ch - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace qz::rooms
