// Writes RFC 6455 server frames (unmasked, final) into a byte queue: the counterpart of
// FrameReader. Kept apart from the sockets so that every length form can be tested directly.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::rooms {

/// Frame opcodes the service writes.
namespace wsopcode {
inline constexpr unsigned char text = 0x1;
inline constexpr unsigned char close = 0x8;
inline constexpr unsigned char ping = 0x9;
inline constexpr unsigned char pong = 0xA;
}  // namespace wsopcode

/// Appends one unmasked, final frame of the opcode with payload to out.
void appendFrame(std::string& out, unsigned char opcode, std::string_view payload);

/// A close frame's payload: the code, then as much of reason as a control frame may carry
/// (125 bytes in all).
std::string closePayload(std::uint16_t code, std::string_view reason);

}  // namespace qz::rooms
