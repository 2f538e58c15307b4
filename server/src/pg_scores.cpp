// Scores and the leaderboard in PgStorage: single games go through the score writer's batch
// (pg_score_writer.cpp); the board and the standings are counted on the score index.
#include <algorithm>
#include <string>
#include <vector>

#include "pg_storage_impl.hpp"

namespace qz::server {

// Game writes all end in addGameScoresReporting, a single game as a batch of one; the row scores
// it reports back are dropped here. The other methods each lease a pooled connection for the whole
// call and query PostgreSQL afresh, so they keep nothing between calls.
bool PgStorage::addGameScore(std::string_view userId, std::int64_t points, std::int64_t nowMs) {
    return addGameScores({GameScore{std::string(userId), points, nowMs}}).front();
}

std::vector<bool> PgStorage::addGameScores(const std::vector<GameScore>& games) {
    std::vector<RowScore> after;
    return countedGames(addGameScoresReporting(games, after));
}

// Pages by key: a page ending at row_id 20007 makes the next query ask for row_id > 20007, so gaps
// in the ids cost nothing. The connection stays leased while chunk runs, and chunk never gets an
// empty page.
void PgStorage::eachScore(const std::function<void(const std::vector<RowScore>&)>& chunk) {
    Impl::Lease db(*impl_);
    std::int64_t from = 0;
    for (;;) {
        const Result r = db->query(
            "SELECT row_id, score FROM users WHERE row_id > $1 ORDER BY row_id LIMIT 20000",
            Params().add(from));
        if (r.empty()) return;
        std::vector<RowScore> rows;
        rows.reserve(static_cast<std::size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i) rows.push_back({r.integer(i, 0), r.integer(i, 1)});
        from = rows.back().rowId;
        chunk(rows);
    }
}

std::vector<ScoreEntry> PgStorage::topScores(int limit) {
    Impl::Lease db(*impl_);
    // PostgreSQL refuses a negative LIMIT, so one becomes 0 and gives an empty list. Equal scores
    // are ordered by row_id to keep the board stable.
    const Result r = db->query(
        "SELECT id, public_id, nickname, score, games_played FROM users "
        "ORDER BY score DESC, row_id LIMIT $1",
        Params().add(static_cast<std::int64_t>(std::max(limit, 0))));
    std::vector<ScoreEntry> out;
    out.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3), r.integer(i, 4)});
    return out;
}

std::optional<Standing> PgStorage::standingOf(std::string_view userId) {
    Impl::Lease db(*impl_);
    // The count walks the score index over the better players only.
    const Result r = db->query(
        "SELECT u.score, u.games_played, "
        "  (SELECT COUNT(*) FROM users b WHERE b.score > u.score) "
        "FROM users u WHERE u.id = $1",
        Params().add(userId));
    if (r.empty()) return std::nullopt;
    Standing standing;
    standing.score = r.integer(0, 0);
    standing.gamesPlayed = r.integer(0, 1);
    // Ties share a rank: with scores 50, 40, 40 and 30 the ranks are 1, 2, 2 and 4.
    standing.rank = r.integer(0, 2) + 1;
    return standing;
}

void PgStorage::purgeCountedGames(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    db->query("DELETE FROM counted_games WHERE dealt_ms < $1", Params().add(notBeforeMs));
}

}  // namespace qz::server
