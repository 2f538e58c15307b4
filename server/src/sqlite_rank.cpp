// The rank index of SqliteStorage: the leaderboard's order lives in memory (rank_index.hpp),
// loaded once at open and updated with each score, so that a player's rank and the top of the
// board need no query; the top is republished from it after each change.
#include <optional>
#include <vector>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

// The account of row now answers to newCredential only (once its row is committed).
void SqliteStorage::Impl::renameCredential(const std::string& oldCredential,
                                           const std::string& newCredential, std::int64_t row) {
    std::unique_lock hold(rankMutex);
    rowOfId.erase(oldCredential);
    rowOfId[newCredential] = row;
}

void SqliteStorage::Impl::loadRank() {
    Lease db(*this);
    std::unique_lock lock(rankMutex);
    rank.clear();
    rowOfId.clear();
    cells.clear();
    {
        Statement count(*db, "SELECT COUNT(*), COALESCE(MAX(row_id), 0) FROM users");
        if (count.step()) {
            rowOfId.reserve(static_cast<std::size_t>(count.integer(0)));
            cells.reserve(static_cast<std::size_t>(count.integer(1)) + 1);
        }
    }
    Statement s(*db, "SELECT row_id, id, score, games_played FROM users");
    while (s.step()) {
        const std::int64_t rowId = s.integer(0);
        rank.add(rowId, s.integer(2));
        rowOfId.emplace(s.text(1), rowId);
        setCell(rowId, s.integer(2), s.integer(3));
    }
}

// Publishes the board's first rows after a change; scoreWriteMutex held, db free to read.
void SqliteStorage::Impl::refreshTop(Connection& db) {
    std::vector<TopBoard::Row> rows;
    const std::size_t depth = topBoard.depth();
    rows.reserve(depth);
    {
        std::unique_lock lock(rankMutex);  // a deeper board is rebuilt inside the index
        for (const RankIndex::Entry& entry : rank.top(depth)) {
            const Cell& cell = cells[static_cast<std::size_t>(entry.rowId)];
            rows.push_back({entry.rowId, cell.score, cell.gamesPlayed});
        }
    }
    // Only players new to the top are looked up.
    topBoard.update(rows, [&db](std::int64_t rowId) -> std::optional<TopBoard::Names> {
        Statement names(db, "SELECT id, public_id, nickname FROM users WHERE row_id = ?");
        names.bind(1, rowId);
        if (!names.step()) return std::nullopt;
        return TopBoard::Names{names.text(0), names.text(1), names.text(2)};
    });
}

// After a credential changed: the top board holds credentials, so it is looked up anew.
void SqliteStorage::Impl::republishTop(Connection& db) {
    std::lock_guard writeLock(scoreWriteMutex);
    topBoard.reset();
    refreshTop(db);
}

// The same, on the score writer's connection or a pooled one; no lease may be held.
void SqliteStorage::Impl::refreshTop() {
    std::optional<Lease> lease;
    if (!scoreWriter) lease.emplace(*this);
    refreshTop(scoreWriter ? *scoreWriter : **lease);
}

void SqliteStorage::Impl::setCell(std::int64_t rowId, std::int64_t score,
                                  std::int64_t gamesPlayed) {
    const auto index = static_cast<std::size_t>(rowId);
    if (cells.size() <= index) cells.resize(index + 1);
    cells[index] = {score, gamesPlayed};
}

}  // namespace qz::server
