// The leaderboard's order in memory: a player's rank and the board's first rows, each update
// in a few array steps instead of an erase and an insert in a tree of every player.
//
// A rank is 1 + the number of players with more points, so it is a count over score values:
// a Fenwick tree indexed by score answers it in O(log max score) on one small contiguous array
// (scores of a few hundred thousand points: a few hundred KB, which stays in cache), where a
// balanced tree of a million (score, row) nodes missed the cache at every level, twice per
// upload. Scores outside the dense range (negative, or past kDenseLimit) are counted in small
// ordered maps: the server never makes them, but the store accepts any total.
//
// The board's first rows are kept apart, as a set of the best `depth` (score, row) keys: a
// player's points only grow with uploads, so a moved player enters or climbs inside that set and
// never needs the rest; a player who lost points while on the board (not something an upload
// does) makes the set rebuilt from every player at the next read.
//
// Not thread-safe: the store guards it with its rank lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qz::server {

class RankIndex {
  public:
    struct Entry {
        std::int64_t rowId;
        std::int64_t score;
        bool operator==(const Entry&) const = default;
    };

    /// Scores from 0 to kDenseLimit - 1 are counted in the array (grown in powers of two).
    static constexpr std::int64_t kDenseLimit = std::int64_t{1} << 24;

    void clear();
    /// A new player (row ids are unique and not yet present).
    void add(std::int64_t rowId, std::int64_t score);
    /// A player's total went from oldScore (its current one) to newScore.
    void move(std::int64_t rowId, std::int64_t oldScore, std::int64_t newScore);
    /// How many players have more points than `score`.
    std::int64_t playersAbove(std::int64_t score) const;
    std::size_t size() const { return players_; }
    /// The board's first n players, most points first, then by row.
    std::vector<Entry> top(std::size_t n);

  private:
    // Ordered like the board: most points first, then the earlier row.
    struct Key {
        std::int64_t negatedScore;
        std::int64_t rowId;
        bool operator<(const Key& o) const {
            return negatedScore != o.negatedScore ? negatedScore < o.negatedScore : rowId < o.rowId;
        }
    };
    void count(std::int64_t score, std::int64_t delta);
    void offer(const Key& key);
    void rebuildTop();

    std::vector<std::int64_t> fenwick_;  // 1-based over score + 1; size a power of two (+1)
    std::int64_t dense_ = 0;             // players counted in fenwick_
    std::map<std::int64_t, std::int64_t> outside_;  // score -> players, outside the dense range
    std::size_t players_ = 0;
    std::vector<std::int64_t> scoreOfRow_;  // kAbsent where no player
    std::set<Key> top_;                     // the best depth_ keys (all players when fewer)
    std::size_t depth_ = 0;
    bool topStale_ = false;
};

}  // namespace qz::server
