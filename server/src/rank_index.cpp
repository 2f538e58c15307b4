#include "rank_index.hpp"

#include <algorithm>
#include <limits>

namespace qz::server {

namespace {
constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();
}

void RankIndex::clear() {
    fenwick_.clear();
    dense_ = 0;
    outside_.clear();
    players_ = 0;
    scoreOfRow_.clear();
    top_.clear();
    topStale_ = false;
}

void RankIndex::count(std::int64_t score, std::int64_t delta) {
    if (score < 0 || score >= kDenseLimit) {
        auto& n = outside_[score];
        n += delta;
        if (n == 0) outside_.erase(score);
        return;
    }
    const auto index = static_cast<std::size_t>(score) + 1;
    if (fenwick_.empty()) fenwick_.assign(2, 0);  // one slot (index 1), index 0 unused
    // Doubling a Fenwick tree of a power-of-two size: the new upper half is empty, and its last
    // node covers everything, so it takes the old total.
    while (index >= fenwick_.size()) {
        const std::size_t n = fenwick_.size() - 1;
        fenwick_.resize(2 * n + 1, 0);
        fenwick_[2 * n] = fenwick_[n];
    }
    for (std::size_t i = index; i < fenwick_.size(); i += i & (~i + 1)) fenwick_[i] += delta;
    dense_ += delta;
}

std::int64_t RankIndex::playersAbove(std::int64_t score) const {
    std::int64_t above = 0;
    for (auto it = outside_.upper_bound(score); it != outside_.end(); ++it) above += it->second;
    if (score < 0) return above + dense_;
    if (score >= kDenseLimit) return above;
    // Players of the dense range with at most `score` points, subtracted from all of them.
    std::size_t i =
        std::min(static_cast<std::size_t>(score) + 1, fenwick_.empty() ? 0 : fenwick_.size() - 1);
    std::int64_t atMost = 0;
    for (; i > 0; i -= i & (~i + 1)) atMost += fenwick_[i];
    return above + dense_ - atMost;
}

void RankIndex::add(std::int64_t rowId, std::int64_t score) {
    const auto row = static_cast<std::size_t>(rowId);
    if (scoreOfRow_.size() <= row) scoreOfRow_.resize(row + 1, kAbsent);
    scoreOfRow_[row] = score;
    ++players_;
    count(score, 1);
    offer({-score, rowId});
}

void RankIndex::move(std::int64_t rowId, std::int64_t oldScore, std::int64_t newScore) {
    count(oldScore, -1);
    count(newScore, 1);
    scoreOfRow_[static_cast<std::size_t>(rowId)] = newScore;
    if (top_.erase({-oldScore, rowId}) && newScore < oldScore) topStale_ = true;
    offer({-newScore, rowId});
}

void RankIndex::offer(const Key& key) {
    if (topStale_ || depth_ == 0) return;  // rebuilt from every player at the next read anyway
    // With fewer players than the depth the set holds them all; a full set takes only a key
    // better than its last.
    if (top_.size() >= depth_ && !(key < *top_.rbegin())) return;
    top_.insert(key);
    if (top_.size() > depth_) top_.erase(std::prev(top_.end()));
}

void RankIndex::rebuildTop() {
    std::vector<Key> keys;
    keys.reserve(players_);
    for (std::size_t row = 0; row < scoreOfRow_.size(); ++row)
        if (scoreOfRow_[row] != kAbsent)
            keys.push_back({-scoreOfRow_[row], static_cast<std::int64_t>(row)});
    const std::size_t n = std::min(depth_, keys.size());
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n), keys.end());
    top_ = std::set<Key>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
    topStale_ = false;
}

std::vector<RankIndex::Entry> RankIndex::top(std::size_t n) {
    if (n > depth_) {
        depth_ = n;
        topStale_ = true;
    }
    if (topStale_) rebuildTop();
    std::vector<Entry> out;
    out.reserve(std::min(n, top_.size()));
    for (auto it = top_.begin(); it != top_.end() && out.size() < n; ++it)
        out.push_back({it->rowId, -it->negatedScore});
    return out;
}

}  // namespace qz::server
