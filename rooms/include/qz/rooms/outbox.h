// One session's outbox: the numbered frames it sent that its client has not acknowledged, back
// to back in one buffer, so that a relayed event is written once (straight into it) and a
// resume can send everything again. Appending and trimming allocate nothing once the buffer
// has grown to the session's traffic. Not thread-safe: the session's own lock guards it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::rooms {

class Outbox {
  public:
    /// Where the next frame starts; append its text to buffer() and commit(seq, start).
    std::size_t start() const { return buf_.size(); }
    std::string& buffer() { return buf_; }
    /// Keeps the text appended since `from` as the frame numbered seq; returns that frame.
    std::string_view commit(std::uint64_t seq, std::size_t from);
    /// Frames kept.
    std::size_t size() const { return entries_.size() - first_; }
    /// Bytes of the frames kept (what a resume would send again).
    std::size_t bytes() const {
        return first_ < entries_.size() ? buf_.size() - entries_[first_].offset : 0;
    }
    /// Forgets the frames numbered up to ack.
    void trim(std::uint64_t ack);
    /// Calls f(frame) for every frame kept, oldest first.
    template <class F>
    void forEach(F&& f) const {
        for (std::size_t i = first_; i < entries_.size(); ++i) f(frame(entries_[i]));
    }

  private:
    /// Capacity an emptied buffer may keep; a larger one (after a burst) is given back.
    static constexpr std::size_t kKeepBytes = 256 * 1024;
    struct Entry {
        std::uint64_t seq;
        std::size_t offset, length;
    };
    std::string_view frame(const Entry& e) const {
        return std::string_view(buf_).substr(e.offset, e.length);
    }
    std::string buf_;
    std::vector<Entry> entries_;
    std::size_t first_ = 0;  // entries before it are acknowledged, waiting to be compacted
};

}  // namespace qz::rooms
