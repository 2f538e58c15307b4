// Small text rules of the account and ranking screens: cutting a text to a number of bytes
// without leaving half a character, lower-casing the letters of French-speaking names, and
// the nickname the registration form suggests from a first and a last name.
#pragma once
#include <string>

namespace quiz {

/// The first `maxBytes` bytes of a UTF-8 text; a character that the cut would split is left
/// out whole, so the result is always valid UTF-8 (a 2-byte cut of "Ülrich" gives "Ü", of
/// "Zürich" gives "Z").
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

/// Lower case of the ASCII letters and of the capitals of Latin-1 ("À" to "Þ", "×" aside) and
/// "Œ"; every other byte is kept.
std::string lowerName(const std::string& text);

/// The suggested nickname: the first name with every run of white space replaced by one "_",
/// in lower case; then "_"; then the first two bytes of the last name (a split character left
/// out), in lower case. "Jean  Marc" + "Dupont" gives "jean_marc_du".
std::string suggestNickname(const std::string& firstName, const std::string& lastName);

}  // namespace quiz
