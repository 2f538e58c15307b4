// RFC 6455 frame reading. Every size is checked by subtraction from a bound already known to
// hold, never by adding sizes that come off the wire: a 64-bit length near 2^64 would wrap an
// addition around and let the unmasking run past the buffer.
#include "qz/rooms/frame_reader.h"

#include <cstring>

namespace qz::rooms {

namespace {

namespace opcode {
constexpr unsigned char continuation = 0x0, binary = 0x2, pong = 0xA;
}

// Longest payload of a control frame; it still fits the 7-bit length, so a control frame never
// needs the longer length forms.
constexpr std::uint64_t kMaxControlPayload = 125;

// XORs the payload with the repeating 4-byte key, in place. The key is doubled to fill 8 bytes,
// and since key and data are both copied with memcpy the result is the same in either byte order.
void unmask(char* data, std::size_t len, const unsigned char key[4]) {
    std::uint32_t k32;
    std::memcpy(&k32, key, 4);
    std::uint64_t k64 = (static_cast<std::uint64_t>(k32) << 32) | k32;
    std::size_t i = 0;
    for (; len - i >= 8; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        w ^= k64;
        std::memcpy(data + i, &w, 8);
    }
    // The loop above stops at a multiple of 8, so i & 3 still picks the right key byte for the up
    // to seven bytes left.
    for (; i < len; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

}  // namespace

// Consumes as many whole frames as data holds and returns how many bytes that was; the caller
// keeps the rest and passes it again with more behind it. An unfinished frame is left untouched,
// still masked, so no payload is unmasked twice. After a failure failed_ stays set and later calls
// consume nothing.
std::size_t FrameReader::parse(char* data, std::size_t size, FrameSink& sink) {
    need_ = 0;
    std::size_t pos = 0;
    while (!failed_) {
        std::size_t avail = size - pos;
        if (avail < 2) return pos;
        auto* p = reinterpret_cast<const unsigned char*>(data + pos);
        bool fin = (p[0] & 0x80) != 0;
        unsigned char op = p[0] & 0x0F;
        bool masked = (p[1] & 0x80) != 0;
        std::size_t head = 2;
        std::uint64_t len = p[1] & 0x7F;
        if (len == 126) {
            head += 2;
        } else if (len == 127) {
            head += 8;
        }
        if (masked) head += 4;
        if (avail < head) return pos;
        if (len == 126) {
            len = (std::uint64_t{p[2]} << 8) | p[3];
        } else if (len == 127) {
            len = 0;
            for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
        }
        // Opcodes with bit 3 set are control frames. They may arrive between the fragments of a
        // message and leave message_ and inMessage_ alone.
        bool control = (op & 0x8) != 0;
        bool broken = (p[0] & 0x70) != 0 || !masked || (len >> 63) != 0;  // RFC: top bit is 0
        if (control) {
            broken = broken || !fin || len > kMaxControlPayload || op > opcode::pong;
        } else {
            // A continuation must have a message open, and a new text or binary frame must not:
            // either mismatch breaks the protocol.
            broken = broken || op > opcode::binary || (op == opcode::continuation) != inMessage_;
        }
        if (broken) {
            failed_ = true;
            sink.fail(wsclose::protocolError, "bad frame");
            return pos;
        }
        if (!control) {
            std::size_t used = inMessage_ ? message_.size() : 0;  // never above max_
            // Runs on the header alone, before the payload has arrived, and counts the fragments
            // so far: with max_ 1000 and 900 bytes gathered, a fragment of 101 is refused.
            if (len > max_ - used) {
                failed_ = true;
                sink.fail(wsclose::tooBig, "message too big");
                return pos;
            }
        }
        // len is now at most max_ (or 125): head + len cannot wrap.
        if (avail - head < len) {
            // Size of the whole frame counted from the returned position; need_ stays 0 while even
            // the header is incomplete.
            need_ = head + static_cast<std::size_t>(len);
            return pos;
        }
        unsigned char key[4];
        // Unmasked frames were refused above, so the key is the last four bytes of the header.
        std::memcpy(key, p + head - 4, 4);
        char* payloadStart = data + pos + head;
        auto n = static_cast<std::size_t>(len);
        unmask(payloadStart, n, key);
        std::string_view payload(payloadStart, n);
        pos += head + n;
        bool goOn = true;
        if (control) {
            goOn = sink.control(op, payload);
        } else if (fin && !inMessage_) {
            // An unfragmented message is handed over as a view into the caller's buffer, without a
            // copy.
            goOn = sink.message(op == 0x1, payload);
        } else {
            if (!inMessage_) {
                inMessage_ = true;
                messageText_ = op == 0x1;
                message_.clear();
            }
            message_.append(payload);
            if (fin) {
                // Cleared before the sink is called, so the next data frame starts a new message.
                inMessage_ = false;
                goOn = sink.message(messageText_, message_);
                if (message_.capacity() > 64 * 1024) message_ = std::string();  // after a big one
            }
        }
        if (!goOn) return pos;
    }
    return pos;
}

}  // namespace qz::rooms
