// Reads RFC 6455 client frames from a byte buffer: masked frames, fragments reassembled into
// messages, control frames, and the protocol faults that fail a connection. Kept apart from the
// sockets so that hostile bytes can be fed to it directly (tests, the fuzz target).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::rooms {

/// Close codes the reader fails a connection with.
namespace wsclose {
inline constexpr std::uint16_t protocolError = 1002;
inline constexpr std::uint16_t tooBig = 1009;
}  // namespace wsclose

/// What the reader hands on; each call may stop the reading (return false).
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    /// A whole message (text or binary), unmasked; valid until the call returns.
    virtual bool message(bool text, std::string_view data) = 0;
    /// A control frame (close 0x8, ping 0x9, pong 0xA) with its unmasked payload.
    virtual bool control(unsigned char opcode, std::string_view payload) = 0;
    /// The bytes broke the protocol (1002) or a message exceeds the limit (1009); nothing more
    /// is read after it.
    virtual void fail(std::uint16_t closeCode, std::string_view why) = 0;
};

class FrameReader {
  public:
    /// maxMessageBytes bounds a message's payload, all its fragments together.
    explicit FrameReader(std::size_t maxMessageBytes) : max_(maxMessageBytes) {}

    /// Handles every complete frame at the front of data[0, size) (unmasking them in place) and
    /// returns how many bytes it used. When it stops for want of bytes, need() says how many
    /// the next frame takes from the first unused byte (0: unknown yet, read more).
    std::size_t parse(char* data, std::size_t size, FrameSink& sink);
    std::size_t need() const { return need_; }
    /// A protocol fault was reported; parse() reads nothing more.
    bool failed() const { return failed_; }

  private:
    std::size_t max_;
    std::size_t need_ = 0;
    bool failed_ = false;
    bool inMessage_ = false;
    bool messageText_ = false;
    std::string message_;  // a fragmented message being assembled
};

}  // namespace qz::rooms
