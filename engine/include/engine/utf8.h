// UTF-8 checking shared by texts, fields and the text layout: every text the engine shows is
// valid UTF-8, with each stray byte replaced by U+FFFD.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

/// Length of the valid UTF-8 sequence starting at text[i] (1 to 4), or 0 when the byte there
/// starts none (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

/// The text with every byte that is not part of a valid sequence replaced by U+FFFD; `bad`,
/// when given, hears whether any was.
std::string validUtf8(std::string_view text, bool* bad = nullptr);

}  // namespace engine
