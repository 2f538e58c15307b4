// Answers to a play-along episode in PgStorage: each counted once in its own transaction under
// the player's answer lock, the questions a player missed settled, and a player's standing.
#include <optional>
#include <string>
#include <vector>

#include "pg_storage_impl.hpp"

namespace qz::server {

namespace {

std::optional<std::int64_t> userRowOf(Connection& db, std::string_view userId) {
    const Result r = db.query("SELECT row_id FROM users WHERE id = $1", Params().add(userId));
    if (r.empty()) return std::nullopt;
    return r.integer(0, 0);
}

// Score, answers and rank of a player in an episode. Rank: 1 + the players with more points,
// or as many in less total answering time; 0 before the first answer.
// Without `countRank` the rank is left at 1 once the player has answered (0 before): the
// count walks every better player, which a shared rank index answers instead.
EpisodeStanding readStanding(Connection& db, std::int64_t episodeId, std::int64_t userRow,
                             bool countRank = true) {
    EpisodeStanding standing;
    const Result score = db.query(
        countRank
            ? "SELECT s.score, s.total_response_ms, "
              "  (SELECT COUNT(*) FROM episode_scores b WHERE b.episode_id = s.episode_id AND "
              "   (b.score > s.score OR (b.score = s.score AND "
              "    b.total_response_ms < s.total_response_ms))) "
              "FROM episode_scores s WHERE s.episode_id = $1 AND s.user_row = $2"
            : "SELECT s.score, s.total_response_ms, 0 "
              "FROM episode_scores s WHERE s.episode_id = $1 AND s.user_row = $2",
        Params().add(episodeId).add(userRow));
    if (!score.empty()) {
        standing.score = score.integer(0, 0);
        standing.totalResponseMs = score.real(0, 1);
        standing.rank = score.integer(0, 2) + 1;
    }
    const Result answers =
        db.query("SELECT " QZ_EPISODE_ANSWER_COLUMNS
                 " FROM episode_answers WHERE episode_id = $1 AND user_row = $2 ORDER BY question",
                 Params().add(episodeId).add(userRow));
    standing.answers = pg::mapRows(answers, rows::episodeAnswer<RowAt>);
    return standing;
}

}  // namespace

void PgStorage::eachEpisodeScore(
    std::int64_t episodeId, const std::function<void(const std::vector<EpisodeScoreRow>&)>& chunk) {
    Impl::Lease db(*impl_);
    std::int64_t from = 0;
    for (;;) {
        const Result r = db->query(
            "SELECT s.user_row, u.id, s.score, s.total_response_ms, "
            "  (SELECT COUNT(*) FROM episode_answers a WHERE a.episode_id = s.episode_id "
            "   AND a.user_row = s.user_row) "
            "FROM episode_scores s JOIN users u ON u.row_id = s.user_row "
            "WHERE s.episode_id = $1 AND s.user_row > $2 ORDER BY s.user_row LIMIT 20000",
            Params().add(episodeId).add(from));
        if (r.empty()) return;
        std::vector<EpisodeScoreRow> rows;
        for (int i = 0; i < r.rows(); ++i)
            rows.push_back({r.text(i, 1), r.integer(i, 2), r.real(i, 3), r.integer(i, 4)});
        from = r.integer(r.rows() - 1, 0);
        chunk(rows);
    }
}

int PgStorage::settleMissedAnswers(std::int64_t episodeId,
                                   const std::vector<std::int64_t>& questions,
                                   std::int64_t finalFirst,
                                   const std::optional<std::string>& userId, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::optional<std::int64_t> onlyRow;
    if (userId) {
        onlyRow = userRowOf(*db, *userId);
        if (!onlyRow) return 0;
    }
    int settled = 0;
    for (const std::int64_t question : questions) {
        // The players of the episode with no answer to this question. Each one is taken under
        // the player's answer lock (as addEpisodeAnswer takes it), so an answer arriving on
        // another node at the same moment is counted or settled, never both.
        const Result missing = db->query(
            "SELECT s.user_row FROM episode_scores s WHERE s.episode_id = $1 AND "
            "($3::bigint IS NULL OR s.user_row = $3::bigint) AND NOT EXISTS (SELECT 1 FROM "
            "episode_answers a WHERE a.episode_id = $1 AND a.user_row = s.user_row AND "
            "a.question = $2) ORDER BY s.user_row",
            onlyRow ? Params().add(episodeId).add(question).add(*onlyRow)
                    : Params().add(episodeId).add(question).addNull());
        for (int i = 0; i < missing.rows(); ++i) {
            const std::int64_t row = missing.integer(i, 0);
            db->query(
                "SELECT pg_advisory_xact_lock(($1 % 2147483647)::int, ($2 % 2147483647)::int)",
                Params().add(episodeId).add(row));
            if (!db->query("SELECT 1 FROM episode_answers WHERE episode_id = $1 AND user_row = $2 "
                           "AND question = $3",
                           Params().add(episodeId).add(row).add(question))
                     .empty())
                continue;
            const std::int64_t score =
                db->query(
                      "SELECT score FROM episode_scores WHERE episode_id = $1 AND user_row = $2",
                      Params().add(episodeId).add(row))
                    .integer(0, 0);
            const std::int64_t point = missedAnswerPoint(score, question, finalFirst);
            db->query(
                "INSERT INTO episode_answers(episode_id, user_row, question, choice, "
                "response_time_ms, bet, point, device_id, answered_ms) "
                "VALUES($1, $2, $3, '', $4, 0, $5, '', $6)",
                Params()
                    .add(episodeId)
                    .add(row)
                    .add(question)
                    .add(kMissedAnswerMs)
                    .add(point)
                    .add(nowMs));
            db->query(
                "UPDATE episode_scores SET score = score + $1, "
                "total_response_ms = total_response_ms + $2 "
                "WHERE episode_id = $3 AND user_row = $4",
                Params().add(point).add(kMissedAnswerMs).add(episodeId).add(row));
            ++settled;
        }
    }
    tx.commit();
    return settled;
}

AnswerResult PgStorage::addEpisodeAnswer(
    const NewEpisodeAnswer& answer,
    const std::function<AnswerDecision(const EpisodeStanding& before)>& decide) {
    return addEpisodeAnswerRanked(answer, decide, true);
}

AnswerResult PgStorage::addEpisodeAnswerRanked(
    const NewEpisodeAnswer& answer,
    const std::function<AnswerDecision(const EpisodeStanding& before)>& decide, bool countRank) {
    AnswerResult result;
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    const auto userRow = userRowOf(*db, answer.userId);
    if (!userRow) {
        result.outcome = AnswerOutcome::unknownPlayer;
        return result;
    }
    if (db->query("SELECT 1 FROM episodes WHERE id = $1", Params().add(answer.episodeId)).empty()) {
        result.outcome = AnswerOutcome::unknownEpisode;
        return result;
    }
    // One answer of a player at a time, whichever node took it: the standing read here is
    // still the standing at the commit. The lock ends with the transaction.
    db->query("SELECT pg_advisory_xact_lock(($1 % 2147483647)::int, ($2 % 2147483647)::int)",
              Params().add(answer.episodeId).add(*userRow));
    // The rules look at the answers given so far, never at the rank.
    const EpisodeStanding before = readStanding(*db, answer.episodeId, *userRow, false);
    const std::optional<AnswerDecision> decision = decideAnswer(answer, before, decide, result);
    if (!decision) {
        result.standing = countRank ? readStanding(*db, answer.episodeId, *userRow) : before;
        return result;
    }
    db->query(
        "INSERT INTO episode_answers(episode_id, user_row, question, choice, response_time_ms, "
        "bet, point, device_id, answered_ms) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        Params()
            .add(answer.episodeId)
            .add(*userRow)
            .add(answer.question)
            .add(answer.choice)
            .add(answer.responseTimeMs)
            .add(decision->bet)
            .add(decision->point)
            .add(answer.deviceId)
            .add(answer.answeredMs));
    db->query(
        "INSERT INTO episode_scores(episode_id, user_row, score, total_response_ms) "
        "VALUES($1, $2, $3, $4) ON CONFLICT(episode_id, user_row) DO UPDATE SET "
        "score = episode_scores.score + EXCLUDED.score, "
        "total_response_ms = episode_scores.total_response_ms + EXCLUDED.total_response_ms",
        Params()
            .add(answer.episodeId)
            .add(*userRow)
            .add(decision->point)
            .add(answer.responseTimeMs));
    result.standing = readStanding(*db, answer.episodeId, *userRow, countRank);
    tx.commit();
    result.outcome = AnswerOutcome::counted;
    return result;
}

std::optional<EpisodeStanding> PgStorage::episodeStanding(std::int64_t episodeId,
                                                          std::string_view userId) {
    return episodeStandingRanked(episodeId, userId, true);
}

std::optional<EpisodeStanding> PgStorage::episodeStandingRanked(std::int64_t episodeId,
                                                                std::string_view userId,
                                                                bool countRank) {
    Impl::Lease db(*impl_);
    Transaction snapshot(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const auto userRow = userRowOf(*db, userId);
    if (!userRow) return std::nullopt;
    EpisodeStanding standing = readStanding(*db, episodeId, *userRow, countRank);
    snapshot.commit();
    return standing;
}

}  // namespace qz::server
