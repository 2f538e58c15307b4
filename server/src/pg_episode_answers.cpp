// Answers to a play-along episode in PgStorage: each counted once by a write that lands only on
// the standing it was decided on, the questions a player missed settled, and a player's standing.
#include <algorithm>
#include <optional>
#include <stdexcept>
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

// A player's standing in an episode as one statement reads it (one snapshot), with what the
// play-along's write needs: the player's row, whether the episode exists, and the version of
// the player's score row (its xmin, rewritten by every answer counted or settled).
struct AnswerState {
    bool playerKnown = false;
    bool episodeKnown = false;
    std::int64_t userRow = 0;
    bool hasScore = false;
    std::string version;
    EpisodeStanding standing;  ///< rank 1 once the player has answered, 0 before
};

AnswerState readAnswerState(Connection& db, std::int64_t episodeId, std::string_view userId) {
    const Result read = db.query(
        "SELECT u.row_id, EXISTS(SELECT 1 FROM episodes WHERE id = $1), s.score, "
        "  s.total_response_ms, s.xmin::text, a.question, a.choice, a.bet, a.point "
        "FROM users u "
        "LEFT JOIN episode_scores s ON s.episode_id = $1 AND s.user_row = u.row_id "
        "LEFT JOIN episode_answers a ON a.episode_id = $1 AND a.user_row = u.row_id "
        "WHERE u.id = $2 ORDER BY a.question",
        Params().add(episodeId).add(userId));
    AnswerState state;
    if (read.empty()) return state;
    state.playerKnown = true;
    state.episodeKnown = read.text(0, 1) == "t";
    state.userRow = read.integer(0, 0);
    state.hasScore = !read.isNull(0, 2);
    if (!state.hasScore) return state;
    state.standing.score = read.integer(0, 2);
    state.standing.totalResponseMs = read.real(0, 3);
    state.standing.rank = 1;
    state.version = read.text(0, 4);
    for (int i = 0; i < read.rows(); ++i) {
        if (read.isNull(i, 5)) continue;
        state.standing.answers.push_back(
            {read.integer(i, 5), read.text(i, 6), read.integer(i, 7), read.integer(i, 8)});
    }
    return state;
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
        // the lock of the player's score row, so an answer arriving on another node at the
        // same moment is counted or settled, never both.
        const Result missing = db->query(
            "SELECT s.user_row FROM episode_scores s WHERE s.episode_id = $1 AND "
            "($3::bigint IS NULL OR s.user_row = $3::bigint) AND NOT EXISTS (SELECT 1 FROM "
            "episode_answers a WHERE a.episode_id = $1 AND a.user_row = s.user_row AND "
            "a.question = $2) ORDER BY s.user_row",
            onlyRow ? Params().add(episodeId).add(question).add(*onlyRow)
                    : Params().add(episodeId).add(question).addNull());
        for (int i = 0; i < missing.rows(); ++i) {
            const std::int64_t row = missing.integer(i, 0);
            // The player's score row locked, then the answers read again on a fresh snapshot:
            // an answer any node commits to this question before the lock is seen here, and
            // one it tries after finds the row rewritten (addEpisodeAnswerRanked's version
            // check) and reads this settlement first.
            const Result locked = db->query(
                "SELECT score FROM episode_scores WHERE episode_id = $1 AND user_row = $2 "
                "FOR UPDATE",
                Params().add(episodeId).add(row));
            if (locked.empty()) continue;
            if (!db->query("SELECT 1 FROM episode_answers WHERE episode_id = $1 AND user_row = $2 "
                           "AND question = $3",
                           Params().add(episodeId).add(row).add(question))
                     .empty())
                continue;
            const std::int64_t score = locked.integer(0, 0);
            const std::int64_t point = missedAnswerPoint(score, question, finalFirst);
            db->query(
                "WITH a AS (INSERT INTO episode_answers(episode_id, user_row, question, choice, "
                "  response_time_ms, bet, point, device_id, answered_ms) "
                "  VALUES($1, $2, $3, '', $4, 0, $5, '', $6)) "
                "UPDATE episode_scores SET score = score + $5, "
                "total_response_ms = total_response_ms + $4 "
                "WHERE episode_id = $1 AND user_row = $2",
                Params()
                    .add(episodeId)
                    .add(row)
                    .add(question)
                    .add(kMissedAnswerMs)
                    .add(point)
                    .add(nowMs));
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
    // Two statements, each its own transaction, instead of a locked transaction of about ten
    // round trips: a burst of the whole audience answering in the same seconds is bound by
    // the round trips a node thread waits for. The first reads the player, the episode and
    // the standing so far; the rules decide on that; the second writes the answer with the
    // score only if the player's score row is still the version read (its xmin: any answer
    // counted or settled meanwhile, on any node, rewrote that row). A write that finds it
    // changed reads again and decides again.
    AnswerResult result;
    Impl::Lease db(*impl_);
    for (int attempt = 0;; ++attempt) {
        AnswerState state = readAnswerState(*db, answer.episodeId, answer.userId);
        if (!state.playerKnown) {
            result.outcome = AnswerOutcome::unknownPlayer;
            return result;
        }
        if (!state.episodeKnown) {
            result.outcome = AnswerOutcome::unknownEpisode;
            return result;
        }
        const std::int64_t userRow = state.userRow;
        const bool hasRow = state.hasScore;
        const std::string& version = state.version;
        // The rules look at the answers given so far, never at the rank.
        EpisodeStanding& before = state.standing;
        const std::optional<AnswerDecision> decision = decideAnswer(answer, before, decide, result);
        if (!decision) {
            result.standing =
                countRank && hasRow ? readStanding(*db, answer.episodeId, userRow) : before;
            return result;
        }
        Params p;
        p.add(answer.episodeId).add(userRow).add(decision->point).add(answer.responseTimeMs);
        p.add(answer.question).add(answer.choice).add(decision->bet).add(answer.deviceId);
        p.add(answer.answeredMs).add(countRank ? "t" : "f");
        if (hasRow) p.add(version);
        // The rank (when asked for) is counted on the statement's snapshot without the
        // player's own row, which that snapshot holds as it was before this answer.
        const Result written = db->query(
            hasRow ? "WITH w AS (UPDATE episode_scores SET score = score + $3, "
                     "  total_response_ms = total_response_ms + $4 "
                     "  WHERE episode_id = $1 AND user_row = $2 AND xmin = $11::text::xid "
                     "  RETURNING score, total_response_ms), "
                     "a AS (INSERT INTO episode_answers(episode_id, user_row, question, choice, "
                     "  response_time_ms, bet, point, device_id, answered_ms) "
                     "  SELECT $1, $2, $5, $6, $4, $7, $3, $8, $9 FROM w RETURNING 1) "
                     "SELECT w.score, w.total_response_ms, CASE WHEN $10::boolean THEN "
                     "  (SELECT COUNT(*) FROM episode_scores b WHERE b.episode_id = $1 AND "
                     "   b.user_row <> $2 AND (b.score > w.score OR (b.score = w.score AND "
                     "   b.total_response_ms < w.total_response_ms))) ELSE 0 END FROM w"
                   : "WITH w AS (INSERT INTO episode_scores(episode_id, user_row, score, "
                     "  total_response_ms) VALUES($1, $2, $3, $4) "
                     "  ON CONFLICT(episode_id, user_row) DO NOTHING "
                     "  RETURNING score, total_response_ms), "
                     "a AS (INSERT INTO episode_answers(episode_id, user_row, question, choice, "
                     "  response_time_ms, bet, point, device_id, answered_ms) "
                     "  SELECT $1, $2, $5, $6, $4, $7, $3, $8, $9 FROM w RETURNING 1) "
                     "SELECT w.score, w.total_response_ms, CASE WHEN $10::boolean THEN "
                     "  (SELECT COUNT(*) FROM episode_scores b WHERE b.episode_id = $1 AND "
                     "   b.user_row <> $2 AND (b.score > w.score OR (b.score = w.score AND "
                     "   b.total_response_ms < w.total_response_ms))) ELSE 0 END FROM w",
            p);
        if (written.empty()) {
            // Another answer of the same player, or a settlement, came first: decide again
            // on what it left. Bounded: each retry follows someone else's commit.
            if (attempt >= 100) throw std::runtime_error("play-along answer: too many conflicts");
            continue;
        }
        result.standing = std::move(before);
        result.standing.score = written.integer(0, 0);
        result.standing.totalResponseMs = written.real(0, 1);
        result.standing.rank = written.integer(0, 2) + 1;
        result.standing.answers.push_back(
            {answer.question, answer.choice, decision->bet, decision->point});
        std::sort(result.standing.answers.begin(), result.standing.answers.end(),
                  [](const EpisodeAnswerRecord& a, const EpisodeAnswerRecord& b) {
                      return a.question < b.question;
                  });
        result.outcome = AnswerOutcome::counted;
        return result;
    }
}

std::optional<EpisodeStanding> PgStorage::episodeStanding(std::int64_t episodeId,
                                                          std::string_view userId) {
    return episodeStandingRanked(episodeId, userId, true);
}

std::optional<EpisodeStanding> PgStorage::episodeStandingRanked(std::int64_t episodeId,
                                                                std::string_view userId,
                                                                bool countRank) {
    Impl::Lease db(*impl_);
    if (!countRank) {
        AnswerState state = readAnswerState(*db, episodeId, userId);
        if (!state.playerKnown) return std::nullopt;
        return std::move(state.standing);
    }
    Transaction snapshot(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const auto userRow = userRowOf(*db, userId);
    if (!userRow) return std::nullopt;
    EpisodeStanding standing = readStanding(*db, episodeId, *userRow, countRank);
    snapshot.commit();
    return standing;
}

}  // namespace qz::server
