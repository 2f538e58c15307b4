// Scores and the leaderboard in SqliteStorage: single games go through the score writer's batch
// (sqlite_score_writer.cpp); the board and the standings are read from memory.
#include <algorithm>
#include <string>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

// A single game travels as a batch of one through addGameScores to the score writer, and its
// outcome comes back as a bool. topScores copies from a published board, while standingOf reads
// the live index under a shared rankMutex.
bool SqliteStorage::addGameScore(std::string_view userId, std::int64_t points, std::int64_t nowMs) {
    return addGameScores({GameScore{std::string(userId), points, nowMs}}).front();
}

std::vector<bool> SqliteStorage::addGameScores(const std::vector<GameScore>& games) {
    return countedGames(addDealtGameScores(games));
}

std::vector<ScoreEntry> SqliteStorage::topScores(int limit) {
    // A negative limit becomes 0; cast directly, it would turn into a huge count.
    const std::size_t wanted = static_cast<std::size_t>(std::max(limit, 0));
    if (impl_->topBoard.want(wanted)) {
        // refreshTop needs this mutex held and no lease taken.
        std::lock_guard writeLock(impl_->scoreWriteMutex);
        impl_->refreshTop();
    }
    const auto top = impl_->topBoard.current();
    const std::size_t n = std::min(top->size(), wanted);
    return std::vector<ScoreEntry>(top->begin(), top->begin() + static_cast<long>(n));
}

std::optional<Standing> SqliteStorage::standingOf(std::string_view userId) {
    Standing standing;
    std::shared_lock lock(impl_->rankMutex);
    auto found = impl_->rowOfId.find(std::string(userId));
    if (found == impl_->rowOfId.end()) return std::nullopt;
    const Impl::Cell& cell = impl_->cells[static_cast<std::size_t>(found->second)];
    standing.score = cell.score;
    standing.gamesPlayed = cell.gamesPlayed;
    // The score batch moves tree and cell under one exclusive lock, so score and rank agree here.
    // Two players above give rank 3.
    standing.rank = impl_->rank.playersAbove(standing.score) + 1;
    return standing;
}

// Once its record is deleted, a game uploaded again would count again, so the cutoff must lie
// before any deal still accepted.
void SqliteStorage::purgeCountedGames(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "DELETE FROM counted_games WHERE dealt_ms < ?").bind(1, notBeforeMs).run();
}

}  // namespace qz::server
