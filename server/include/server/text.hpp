// Small text helpers for validation and output: UTF-8 checks, trimming, escaping, decoding.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qz::server {

/// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);
/// Number of code points of valid UTF-8 text.
std::size_t utf8Length(std::string_view text);
/// True when the text holds a control character (below U+0020, or DEL).
bool hasControlCharacter(std::string_view text);
std::string trim(std::string_view text);
/// ASCII letters lowered; other bytes unchanged.
std::string asciiLower(std::string_view text);
/// Decodes %XX escapes (and "+" as space when `plusIsSpace`); nothing for a bad escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);
/// Parses an application/x-www-form-urlencoded body or query.
std::map<std::string, std::string> parseForm(std::string_view text);
std::string htmlEscape(std::string_view text);
/// True for a plausible e-mail address: local@domain.tld, no spaces, at most 254 bytes.
bool isEmailAddress(std::string_view text);
/// True for a name made only of letters, digits, ".", "-", "_" and "~", not starting with ".".
bool isSafeFileName(std::string_view name);
/// A safe file name made from any text (unsafe bytes become "_").
std::string safeFileName(std::string_view name);
/// Compares for equality after trimming and lowering ASCII letters.
bool sameAnswer(std::string_view a, std::string_view b);

}  // namespace qz::server
