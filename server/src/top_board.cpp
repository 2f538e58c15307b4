// The top of the leaderboard, published by the score writer for every reader to share.
#include "top_board.hpp"

#include <unordered_set>

namespace qz::server {

void TopBoard::update(const std::vector<Row>& rows, const Lookup& lookup) {
    auto entries = std::make_shared<std::vector<ScoreEntry>>();
    entries->reserve(rows.size());
    for (const Row& row : rows) {
        auto known = names_.find(row.rowId);
        if (known == names_.end()) {
            std::optional<Names> names = lookup(row.rowId);
            if (!names) continue;
            known = names_.emplace(row.rowId, std::move(*names)).first;
        }
        ScoreEntry entry;
        entry.id = known->second.id;
        entry.publicId = known->second.publicId;
        entry.displayName = known->second.displayName;
        entry.score = row.score;
        entry.gamesPlayed = row.gamesPlayed;
        entries->push_back(std::move(entry));
    }
    // Players pushed out of the top may climb back soon; past a few times the shown rows,
    // keep only those shown.
    if (names_.size() > 4 * rows.size() + 64) {
        std::unordered_set<std::int64_t> shown;
        for (const Row& row : rows) shown.insert(row.rowId);
        for (auto it = names_.begin(); it != names_.end();)
            it = shown.count(it->first) ? std::next(it) : names_.erase(it);
    }
    std::lock_guard lock(mutex_);
    current_ = std::move(entries);
}

void TopBoard::reset() {
    names_.clear();
    std::lock_guard lock(mutex_);
    current_ = std::make_shared<const std::vector<ScoreEntry>>();
}

std::shared_ptr<const std::vector<ScoreEntry>> TopBoard::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::size_t TopBoard::depth() const {
    std::lock_guard lock(mutex_);
    return depth_;
}

bool TopBoard::want(std::size_t n) {
    std::lock_guard lock(mutex_);
    if (n <= depth_) return false;
    depth_ = n;
    return true;
}

}  // namespace qz::server
