// Server frames: a 2, 4 or 10 byte header (7-bit, 16-bit or 64-bit length), then the payload.
#include "qz/rooms/frame_writer.h"

namespace qz::rooms {

void appendFrame(std::string& out, unsigned char opcode, std::string_view payload) {
    char head[10];
    std::size_t n = 0;
    head[n++] = static_cast<char>(0x80 | opcode);
    std::size_t len = payload.size();
    if (len < 126) {
        head[n++] = static_cast<char>(len);
    } else if (len <= 0xFFFF) {
        head[n++] = 126;
        head[n++] = static_cast<char>(len >> 8);
        head[n++] = static_cast<char>(len & 0xFF);
    } else {
        head[n++] = 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            head[n++] = static_cast<char>((static_cast<std::uint64_t>(len) >> shift) & 0xFF);
    }
    out.append(head, n);
    out.append(payload);
}

std::string closePayload(std::uint16_t code, std::string_view reason) {
    std::string p;
    p += static_cast<char>(code >> 8);
    p += static_cast<char>(code & 0xFF);
    p.append(reason.substr(0, 123));  // a control frame carries at most 125 bytes
    return p;
}

}  // namespace qz::rooms
