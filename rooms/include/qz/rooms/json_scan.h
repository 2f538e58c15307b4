// A validating JSON scanner without a document: checks a frame is strict JSON and finds the raw
// text of a few top-level members, so the relay's fast path never builds or re-serialises JSON.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace qz::rooms {

/// The raw text of the top-level members the relay reads; empty views when absent.
struct ScannedFrame {
    /// The "op" string's content, without quotes (set only when it holds no escape).
    std::string_view op;
    std::string_view seq;
    std::string_view ack;
    std::string_view code;
    std::string_view payload;
    /// A key or the op spelled with escapes: only a full parse reads it right.
    bool needsFullParse = false;
};

/// Checks that text is one strict JSON value (RFC 8259: UTF-8, no comments, nothing after it),
/// with containers nested at most maxDepth deep; false when invalid or nested deeper.
bool isValidJson(std::string_view text, int maxDepth = 512);

/// Validates text and, when it is a JSON object, fills out from its top-level members (the last
/// of a repeated key wins); nullopt when text is not a valid JSON object.
std::optional<ScannedFrame> scanFrame(std::string_view text);

/// Reads a JSON integer token: nullopt unless it is an integer (no fraction or exponent) that
/// fits in 64 bits.
std::optional<std::int64_t> readInteger(std::string_view token);

/// Reads a counter the way readCounter does: a non-negative integer token fitting 64 unsigned
/// bits, else 0.
std::uint64_t readCounterToken(std::string_view token);

}  // namespace qz::rooms
