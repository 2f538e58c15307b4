// The score writer of PgStorage: the batch transaction that counts uploaded games (each dealt
// game once on every node), its players locked in row order and retried on a conflict.
#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "pg_storage_impl.hpp"

namespace qz::server {

namespace {

// An array parameter in PostgreSQL's literal form: {"a","b"} with quotes and backslashes
// escaped, so any text travels as one bound value.
std::string textArray(const std::vector<std::string>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

std::string integerArray(const std::vector<std::int64_t>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    out += '}';
    return out;
}

}  // namespace

std::vector<GameWrite> PgStorage::addDealtGameScores(const std::vector<GameScore>& games) {
    std::vector<RowScore> after;
    return addGameScoresReporting(games, after);
}

std::vector<GameWrite> PgStorage::addGameScoresReporting(const std::vector<GameScore>& games,
                                                         std::vector<RowScore>& after) {
    after.clear();
    std::vector<GameWrite> writes(games.size(), GameWrite::unknownPlayer);
    if (games.empty()) return writes;
    std::vector<std::string> ids;
    ids.reserve(games.size());
    for (const GameScore& game : games) ids.push_back(game.userId);
    Impl::Lease db(*impl_);
    // Batches of several nodes may touch the same players: each locks its players in row
    // order first, so two batches wait for each other instead of deadlocking. Should the
    // server still abort one (a conflict it asks to retry), nothing of it was kept or
    // acknowledged, and it runs again.
    for (int attempt = 0;; ++attempt) {
        try {
            Transaction tx(*db);
            const Result rows = db->query(
                "SELECT id, row_id, last_upload_ms FROM users WHERE id = ANY($1::text[]) "
                "ORDER BY row_id FOR NO KEY UPDATE",
                Params().add(textArray(ids)));
            std::unordered_map<std::string, std::int64_t> rowOf;
            // When each player's last counted game was uploaded, as the batch goes on.
            std::unordered_map<std::int64_t, std::int64_t> lastUpload;
            for (int i = 0; i < rows.rows(); ++i) {
                rowOf.emplace(rows.text(i, 0), rows.integer(i, 1));
                lastUpload[rows.integer(i, 1)] = rows.integer(i, 2);
            }
            // A dealt game counts once on every node: its record goes in with its score. The
            // records already there are read under the players' locks (a game's key is its
            // player's: a batch of another node with it waited for these locks).
            std::fill(writes.begin(), writes.end(), GameWrite::unknownPlayer);
            std::vector<std::int64_t> dealt;
            std::vector<std::string> keys;
            for (std::size_t i = 0; i < games.size(); ++i) {
                if (rowOf.count(games[i].userId) == 0 || games[i].gameKey.empty()) continue;
                dealt.push_back(games[i].dealtMs);
                keys.push_back(games[i].gameKey);
            }
            std::set<std::string> seen;
            if (!keys.empty()) {
                const Result before = db->query(
                    "SELECT c.game_key FROM counted_games c JOIN unnest($1::bigint[], "
                    "$2::text[]) AS t(d, k) ON c.dealt_ms = t.d AND c.game_key = t.k",
                    Params().add(integerArray(dealt)).add(textArray(keys)));
                for (int i = 0; i < before.rows(); ++i) seen.insert(before.text(i, 0));
            }
            dealt.clear();
            keys.clear();
            std::vector<std::int64_t> userRows;
            std::vector<std::int64_t> points;
            std::vector<std::int64_t> played;
            for (std::size_t i = 0; i < games.size(); ++i) {
                auto found = rowOf.find(games[i].userId);
                if (found == rowOf.end()) continue;
                if (!games[i].gameKey.empty()) {
                    // The same game twice in one batch counts once.
                    if (!seen.insert(games[i].gameKey).second) {
                        writes[i] = GameWrite::alreadyCounted;
                        continue;
                    }
                    // No two games at once: a game dealt before the player's previous counted
                    // upload (on any node) does not count.
                    std::int64_t& last = lastUpload[found->second];
                    if (games[i].dealtMs < last) {
                        writes[i] = GameWrite::overlapping;
                        continue;
                    }
                    last = std::max(last, games[i].playedMs);
                    dealt.push_back(games[i].dealtMs);
                    keys.push_back(games[i].gameKey);
                }
                writes[i] = GameWrite::counted;
                userRows.push_back(found->second);
                points.push_back(games[i].points);
                played.push_back(games[i].playedMs);
            }
            if (!keys.empty()) {
                db->query(
                    "INSERT INTO counted_games(dealt_ms, game_key) "
                    "SELECT * FROM unnest($1::bigint[], $2::text[])",
                    Params().add(integerArray(dealt)).add(textArray(keys)));
            }
            if (!userRows.empty()) {
                Params p;
                p.add(integerArray(userRows)).add(integerArray(points)).add(integerArray(played));
                db->query(
                    "INSERT INTO games(user_row, points, played_ms) "
                    "SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::bigint[])",
                    p);
                const Result totals = db->query(
                    "UPDATE users u SET score = u.score + d.points, "
                    "games_played = u.games_played + d.games, "
                    "last_upload_ms = GREATEST(u.last_upload_ms, d.last) FROM "
                    "(SELECT r, SUM(p) AS points, COUNT(*) AS games, MAX(m) AS last "
                    " FROM unnest($1::bigint[], $2::bigint[], $3::bigint[]) AS t(r, p, m) "
                    " GROUP BY r) d "
                    "WHERE u.row_id = d.r RETURNING u.row_id, u.score",
                    Params()
                        .add(integerArray(userRows))
                        .add(integerArray(points))
                        .add(integerArray(played)));
                after.clear();
                for (int i = 0; i < totals.rows(); ++i)
                    after.push_back({totals.integer(i, 0), totals.integer(i, 1)});
            }
            tx.commit();
            return writes;
        } catch (const pg::Error& error) {
            if (!error.retryable() || attempt >= 4) throw;
        }
    }
}

}  // namespace qz::server
