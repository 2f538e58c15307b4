// The texts of a question proposal as they travel in the upload's headers: the question's
// normal form, header values that cannot break a header line, and the player's id as text.
#pragma once
#include <string>

#include "engine/json.h"

namespace quiz {

/// Every run of white space (space, tab, line feed, carriage return, vertical tab, form feed)
/// becomes one space, then "œ", "Œ", "æ", "Æ" become "oe", "OE", "ae", "AE". Nothing is trimmed.
std::string normaliseQuestion(const std::string& text);

/// The text as typed, except that a line break (CR, LF or CR LF) or a NUL byte becomes one
/// space: a header value must stay on its line.
std::string headerValue(const std::string& text);

/// An id as decimal text (a number) or as it is (a text).
std::string idText(const engine::Json& id);

}  // namespace quiz
