// The leaderboard's rank index against a plain sort of every player, through random uploads,
// new players, points lost while on the board, scores outside the dense range and a deeper
// board asked for on the way.
#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "rank_index.hpp"

namespace {

using qz::server::RankIndex;

struct Brute {
    std::map<std::int64_t, std::int64_t> scoreOfRow;
    std::int64_t above(std::int64_t score) const {
        std::int64_t n = 0;
        for (auto& [row, s] : scoreOfRow) n += s > score;
        return n;
    }
    std::vector<RankIndex::Entry> top(std::size_t n) const {
        std::vector<RankIndex::Entry> all;
        for (auto& [row, s] : scoreOfRow) all.push_back({row, s});
        std::sort(all.begin(), all.end(), [](auto& a, auto& b) {
            return a.score != b.score ? a.score > b.score : a.rowId < b.rowId;
        });
        all.resize(std::min(n, all.size()));
        return all;
    }
};

TEST(RankIndex, RanksAndTopMatchAFullSortThroughEveryKindOfChange) {
    std::mt19937_64 rng(20);
    RankIndex index;
    Brute brute;
    std::int64_t nextRow = 1;
    std::size_t depth = 3;
    for (int step = 0; step < 6000; ++step) {
        const int what = static_cast<int>(rng() % 100);
        if (brute.scoreOfRow.size() < 5 || what < 8) {
            // A new player, mostly at 0; row ids with gaps, as deleted rows leave them.
            nextRow += 1 + static_cast<std::int64_t>(rng() % 3);
            const std::int64_t score = what < 2 ? static_cast<std::int64_t>(rng() % 500) : 0;
            index.add(nextRow, score);
            brute.scoreOfRow[nextRow] = score;
        } else {
            auto it = brute.scoreOfRow.begin();
            std::advance(it, static_cast<long>(rng() % brute.scoreOfRow.size()));
            std::int64_t delta = static_cast<std::int64_t>(rng() % 406);     // an upload
            if (what < 12) delta = -static_cast<std::int64_t>(rng() % 300);  // points lost
            if (what == 12) delta = RankIndex::kDenseLimit + static_cast<std::int64_t>(rng() % 9);
            if (what == 13) delta = -it->second - 1 - static_cast<std::int64_t>(rng() % 4);
            index.move(it->first, it->second, it->second + delta);
            it->second += delta;
        }
        if (step % 500 == 0) depth += 4;  // a reader asking for more rows
        if (step % 7 == 0) {
            SCOPED_TRACE(step);
            ASSERT_EQ(index.top(depth), brute.top(depth));
            ASSERT_EQ(index.top(2), brute.top(2));
            ASSERT_EQ(index.size(), brute.scoreOfRow.size());
            for (std::int64_t probe :
                 {std::int64_t{-5}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1},
                  std::int64_t{404}, std::int64_t{5000}, RankIndex::kDenseLimit - 1,
                  RankIndex::kDenseLimit, RankIndex::kDenseLimit + 3})
                ASSERT_EQ(index.playersAbove(probe), brute.above(probe)) << probe;
            auto it = brute.scoreOfRow.begin();
            std::advance(it, static_cast<long>(rng() % brute.scoreOfRow.size()));
            ASSERT_EQ(index.playersAbove(it->second), brute.above(it->second));
        }
    }
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.playersAbove(0), 0);
    EXPECT_TRUE(index.top(5).empty());
}

}  // namespace
