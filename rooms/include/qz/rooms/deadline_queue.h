// Deadlines of the rooms service's timed work (heartbeat time-outs, delayed acks, grace ends,
// empty rooms' ends), kept in a min-heap so that a sweep touches only what is due: an idle
// connection, a session with nothing owed and a room in use cost nothing between their
// deadlines, however many there are.
//
// Entries are never cancelled or moved. Whoever takes a due entry out checks whether its cause
// still holds (the connection still silent, the session still away) and pushes a new deadline
// when the cause moved on; a stale entry is simply dropped. This keeps the relay's hot path free
// of timer updates: a connection that keeps talking re-arms its time-out once per time-out
// period, not once per message.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qz::rooms {

/// A thread-safe queue of (deadline, item); takeDue() hands out what is due, earliest first,
/// equal deadlines in the order they were pushed.
template <class Item>
class DeadlineQueue {
  public:
    struct Due {
        double atMs;
        Item item;
    };

    void push(double atMs, Item item) {
        std::lock_guard hold(m_);
        heap_.push_back(Entry{atMs, nextOrder_++, std::move(item)});
        std::push_heap(heap_.begin(), heap_.end(), Later{});
    }

    /// Takes out every entry whose deadline is at or before nowMs. Entries pushed while the
    /// caller handles these (re-armed ones) wait for the next call, even when already due, so a
    /// handler that re-arms at the same instant cannot loop.
    std::vector<Due> takeDue(double nowMs) {
        std::vector<Due> out;
        std::lock_guard hold(m_);
        while (!heap_.empty() && heap_.front().atMs <= nowMs) {
            std::pop_heap(heap_.begin(), heap_.end(), Later{});
            out.push_back(Due{heap_.back().atMs, std::move(heap_.back().item)});
            heap_.pop_back();
        }
        return out;
    }

    /// The earliest deadline, if any.
    std::optional<double> nextDue() const {
        std::lock_guard hold(m_);
        if (heap_.empty()) return std::nullopt;
        return heap_.front().atMs;
    }

    std::size_t size() const {
        std::lock_guard hold(m_);
        return heap_.size();
    }

    void clear() {
        std::lock_guard hold(m_);
        heap_.clear();
    }

  private:
    struct Entry {
        double atMs;
        std::uint64_t order;
        Item item;
    };
    // std::push_heap builds a max-heap: "later" entries sink, the earliest stays in front.
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.atMs != b.atMs ? a.atMs > b.atMs : a.order > b.order;
        }
    };
    mutable std::mutex m_;
    std::vector<Entry> heap_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace qz::rooms
