// The text of the messages the relay writes without a JSON document: a numbered message's
// head, an event's tail (serialised once, shared by every recipient) and a bare ack. Together
// they make the JSON object of those members, in the order written here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::rooms {

/// Appends the decimal digits of v.
void appendNumber(std::string& out, std::int64_t v);
void appendNumber(std::string& out, std::uint64_t v);

/// Appends `{"op":"<op>","seq":<seq>,"ack":<ack>`: the head of a numbered message, left open
/// for its tail.
void appendNumberedHead(std::string& out, std::string_view op, std::uint64_t seq,
                        std::uint64_t ack);

/// Writes an event's tail into out (cleared first): `,"room":<roomJson>,"code":<code>,
/// "payload":<payload>,"from":<actor>}`. roomJson is the room's name already quoted as JSON,
/// payload the sender's raw JSON text.
void writeEventTail(std::string& out, std::string_view roomJson, std::int64_t code,
                    std::string_view payload, int actor);

/// Appends `{"op":"ack","ack":<ack>}`.
void appendAck(std::string& out, std::uint64_t ack);

}  // namespace qz::rooms
