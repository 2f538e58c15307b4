// Writing the relay's messages by hand: to_chars for the numbers, and nothing allocated once
// the target buffers have grown.
#include "qz/rooms/relay_text.h"

#include <charconv>

namespace qz::rooms {

namespace {
template <class Int>
void appendDigits(std::string& out, Int v) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars can't run out of
    // room and its error code needs no check.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}
}  // namespace

void appendNumber(std::string& out, std::int64_t v) {
    appendDigits(out, v);
}
void appendNumber(std::string& out, std::uint64_t v) {
    appendDigits(out, v);
}

// Leaves the object open for a tail that starts with a comma and closes it:
// `{"op":"x","seq":7,"ack":3`. op is copied unescaped.
void appendNumberedHead(std::string& out, std::string_view op, std::uint64_t seq,
                        std::uint64_t ack) {
    out += "{\"op\":\"";
    out += op;
    out += "\",\"seq\":";
    appendNumber(out, seq);
    out += ",\"ack\":";
    appendNumber(out, ack);
}

// roomJson and payload must already be valid JSON, since they go in without quotes or escaping.
void writeEventTail(std::string& out, std::string_view roomJson, std::int64_t code,
                    std::string_view payload, int actor) {
    out.clear();
    out += ",\"room\":";
    out += roomJson;
    out += ",\"code\":";
    appendNumber(out, code);
    out += ",\"payload\":";
    out += payload;
    out += ",\"from\":";
    // A plain int would be ambiguous between the two appendNumber overloads.
    appendNumber(out, static_cast<std::int64_t>(actor));
    out += '}';
}

void appendAck(std::string& out, std::uint64_t ack) {
    out += "{\"op\":\"ack\",\"ack\":";
    appendNumber(out, ack);
    out += '}';
}

}  // namespace qz::rooms
