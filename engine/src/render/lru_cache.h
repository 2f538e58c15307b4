// A cache of rendered pictures bounded by the bytes they hold: the least recently used entries
// go first when a new one would pass the budget. Not part of the engine's interface.
#pragma once
#include <cstddef>
#include <list>
#include <map>
#include <utility>

namespace engine {

/// `Value` has `std::size_t bytes() const`.
template <class Key, class Value>
class LruCache {
  public:
    explicit LruCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

    /// The entry for a key (now the most recently used), null when there is none.
    const Value* find(const Key& k) {
        auto it = index_.find(k);
        if (it == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return &it->second->second;
    }
    /// Stores an entry, dropping the least recently used ones to stay within the budget (an
    /// entry larger than the whole budget is still stored, alone).
    const Value& put(const Key& k, Value v) {
        erase(k);
        std::size_t size = v.bytes();
        while (!entries_.empty() && bytes_ + size > budget_) dropOldest();
        entries_.emplace_front(k, std::move(v));
        index_.emplace(k, entries_.begin());
        bytes_ += size;
        return entries_.front().second;
    }
    void erase(const Key& k) {
        auto it = index_.find(k);
        if (it == index_.end()) return;
        bytes_ -= it->second->second.bytes();
        entries_.erase(it->second);
        index_.erase(it);
    }
    void clear() {
        entries_.clear();
        index_.clear();
        bytes_ = 0;
    }
    std::size_t bytes() const { return bytes_; }
    std::size_t size() const { return entries_.size(); }
    std::size_t budget() const { return budget_; }

  private:
    void dropOldest() {
        auto& last = entries_.back();
        bytes_ -= last.second.bytes();
        index_.erase(last.first);
        entries_.pop_back();
    }

    using Entry = std::pair<Key, Value>;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::list<Entry> entries_;
    std::map<Key, typename std::list<Entry>::iterator> index_;
};

}  // namespace engine
