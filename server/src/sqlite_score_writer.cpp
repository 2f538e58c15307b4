// The score writer of SqliteStorage: the batch transaction that counts uploaded games (each
// dealt game once), and the checkpoint thread that keeps the write-ahead log short behind it.
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

std::vector<GameWrite> SqliteStorage::addDealtGameScores(const std::vector<GameScore>& games) {
    return writeScoreBatch(games, true);
}

std::vector<GameWrite> SqliteStorage::addDealtGameScoresBeforeSync(
    const std::vector<GameScore>& games) {
    return writeScoreBatch(games, !impl_->scoreWriter);
}

bool SqliteStorage::defersScoreSyncs() const {
    return impl_->scoreWriter != nullptr;
}

void SqliteStorage::syncScores() {
    if (impl_->scoreWriter) impl_->log.sync();
}

std::vector<GameWrite> SqliteStorage::writeScoreBatch(const std::vector<GameScore>& games,
                                                      bool durable) {
    std::vector<GameWrite> writes(games.size(), GameWrite::unknownPlayer);
    if (games.empty()) return writes;
    // How each counted game moves its player in the rank tree, applied once committed.
    struct Move {
        std::int64_t rowId;
        std::int64_t oldScore;
        std::int64_t newScore;
        std::int64_t newGamesPlayed;
    };
    std::vector<Move> moves(games.size(), Move{0, 0, 0, 0});
    // Score writers take turns, so the tree sees their moves in the order of their commits.
    std::lock_guard writeLock(impl_->scoreWriteMutex);
    std::vector<std::int64_t> rows(games.size(), 0);
    {
        std::shared_lock rankLock(impl_->rankMutex);
        for (std::size_t i = 0; i < games.size(); ++i) {
            auto found = impl_->rowOfId.find(games[i].userId);
            if (found != impl_->rowOfId.end()) rows[i] = found->second;
        }
    }
    std::optional<Impl::Lease> lease;
    if (!impl_->scoreWriter) lease.emplace(*impl_);
    Connection& db = impl_->scoreWriter ? *impl_->scoreWriter : **lease;
    if (impl_->scoreWriter) impl_->log.setWriterDurable(db, durable);
    {
        Transaction tx(db);
        // A dealt game counts once, whichever process or run it is uploaded to: its record is
        // written in the transaction of its score, so both stand or neither does.
        for (std::size_t i = 0; i < games.size(); ++i) {
            if (rows[i] == 0 || games[i].gameKey.empty()) continue;
            Statement(db, "INSERT OR IGNORE INTO counted_games(dealt_ms, game_key) VALUES(?, ?)")
                .bind(1, games[i].dealtMs)
                .bind(2, games[i].gameKey)
                .run();
            if (sqlite3_changes(db.handle()) == 0) {
                writes[i] = GameWrite::alreadyCounted;
                rows[i] = 0;
            }
        }
        {
            // The players' standing before this batch, from memory: the standing only changes
            // under the lock held here. A player twice in one batch adds up.
            std::unordered_map<std::int64_t, Impl::Cell> inBatch;
            std::shared_lock rankLock(impl_->rankMutex);
            for (std::size_t i = 0; i < games.size(); ++i) {
                const std::int64_t rowId = rows[i];
                if (rowId == 0) continue;
                auto [cell, fresh] = inBatch.try_emplace(rowId);
                if (fresh) cell->second = impl_->cells[static_cast<std::size_t>(rowId)];
                const Impl::Cell before = cell->second;
                cell->second.score += games[i].points;
                cell->second.gamesPlayed += 1;
                moves[i] = {rowId, before.score, cell->second.score, cell->second.gamesPlayed};
            }
        }
        for (std::size_t i = 0; i < games.size(); ++i) {
            const Move& move = moves[i];
            if (move.rowId == 0) continue;
            Statement(db,
                      "UPDATE users SET score = score + ?, games_played = games_played + 1 "
                      "WHERE row_id = ?")
                .bind(1, games[i].points)
                .bind(2, move.rowId)
                .run();
            if (sqlite3_changes(db.handle()) != 1)
                throw std::runtime_error("a player of the batch is missing from the store");
            Statement(db, "INSERT INTO games(user_row, points, played_ms) VALUES(?, ?, ?)")
                .bind(1, move.rowId)
                .bind(2, games[i].points)
                .bind(3, games[i].playedMs)
                .run();
            writes[i] = GameWrite::counted;
        }
        tx.commit();
    }
    impl_->keepLogShort(db);
    // Readers of the standing wait while the tree is written: move a few hundred players at a
    // time, so that a large batch never holds them for long.
    constexpr std::size_t kMovesPerLock = 256;
    for (std::size_t from = 0; from < moves.size(); from += kMovesPerLock) {
        std::unique_lock rankLock(impl_->rankMutex);
        for (std::size_t i = from; i < std::min(moves.size(), from + kMovesPerLock); ++i) {
            const Move& move = moves[i];
            if (move.rowId == 0) continue;
            impl_->rank.move(move.rowId, move.oldScore, move.newScore);
            impl_->setCell(move.rowId, move.newScore, move.newGamesPlayed);
        }
    }
    impl_->refreshTop(db);
    return writes;
}

void SqliteStorage::Impl::keepLogShort(Connection& db) {
    const int pages = logPages.load();
    if (pages < kRestartPages) return;
    const int done = backfilledPages.load();
    const int left = done <= pages ? pages - done : pages;  // after a restart: stale
    if (left > kCatchUpPages && pages < kLongLogPages) return;
    int total = 0;
    int copied = 0;
    // Passive: if the background checkpoint is copying right now, this returns at once.
    if (sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &total,
                                  &copied) == SQLITE_OK)
        backfilledPages = copied;
}

int SqliteStorage::Impl::onWalCommit(void* self, sqlite3*, const char*, int pages) {
    auto* impl = static_cast<Impl*>(self);
    impl->logPages = pages;
    if (pages >= 1000) {
        {
            std::lock_guard lock(impl->checkpointMutex);
            impl->checkpointWanted = true;
        }
        impl->checkpointWake.notify_one();
    }
    return SQLITE_OK;
}

void SqliteStorage::Impl::runCheckpoints() {
    std::unique_lock lock(checkpointMutex);
    while (!checkpointStop) {
        checkpointWake.wait_for(lock, std::chrono::seconds(1),
                                [this] { return checkpointWanted || checkpointStop; });
        if (checkpointStop) break;
        checkpointWanted = false;
        // The last few frames of a long log are left to the score writer (see above).
        const int pages = logPages.load();
        const int done = backfilledPages.load();
        if (pages >= kRestartPages && done <= pages && pages - done <= kCatchUpPages) continue;
        lock.unlock();
        int total = 0;
        int copied = 0;
        // Passive: copies what no reader still needs, never blocks a writer or reader.
        if (sqlite3_wal_checkpoint_v2(checkpointConnection->handle(), nullptr,
                                      SQLITE_CHECKPOINT_PASSIVE, &total, &copied) == SQLITE_OK)
            backfilledPages = copied;
        lock.lock();
    }
}

void SqliteStorage::Impl::stopCheckpoints() {
    if (!checkpointer.joinable()) return;
    {
        std::lock_guard lock(checkpointMutex);
        checkpointStop = true;
    }
    checkpointWake.notify_one();
    checkpointer.join();
}

}  // namespace qz::server
