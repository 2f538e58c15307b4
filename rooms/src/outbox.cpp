// Trimming a session's outbox: acknowledged frames are skipped at once and compacted away in
// bulk, so a stream of small acks costs no copying per ack.
#include "qz/rooms/outbox.h"

namespace qz::rooms {

std::string_view Outbox::commit(std::uint64_t seq, std::size_t from) {
    entries_.push_back({seq, from, buf_.size() - from});
    return frame(entries_.back());
}

void Outbox::trim(std::uint64_t ack) {
    while (first_ < entries_.size() && entries_[first_].seq <= ack) ++first_;
    if (first_ == entries_.size()) {
        entries_.clear();
        buf_.clear();
        first_ = 0;
        // Not `buf_ = std::string()`: moving an empty (short) string in keeps our allocation.
        if (buf_.capacity() > kKeepBytes) buf_.shrink_to_fit();
    } else if (first_ >= 64 && 2 * first_ >= entries_.size()) {
        // Compact once the acknowledged head is at least half of what is kept.
        std::size_t cut = entries_[first_].offset;
        buf_.erase(0, cut);
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(first_));
        for (auto& e : entries_) e.offset -= cut;
        first_ = 0;
    }
}

}  // namespace qz::rooms
