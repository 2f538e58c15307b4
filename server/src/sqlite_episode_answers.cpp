// Answers to a play-along episode in SqliteStorage: each counted once in its own transaction,
// the questions a player missed settled, and a player's standing and rank in the episode.
#include <string>
#include <utility>
#include <vector>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

namespace {

// Answers and scores hang on the row id, which stays the same when usePasswordReset replaces the
// account's id. Returns nullopt if no account has this id.
std::optional<std::int64_t> userRowOf(Connection& db, std::string_view userId) {
    Statement s(db, "SELECT row_id FROM users WHERE id = ?");
    s.bind(1, userId);
    if (!s.step()) return std::nullopt;
    return s.integer(0);
}

// A player's score, answers and rank in an episode, read on one connection (inside the
// caller's transaction when there is one). Rank: 1 + the players with more points, or with
// as many points in less total answering time; 0 before the first answer.
EpisodeStanding readStanding(Connection& db, std::int64_t episodeId, std::int64_t userRow) {
    EpisodeStanding standing;
    // Tells a player with a score row of 0 points, who is ranked, from one with no score row, who
    // is not.
    bool ranked = false;
    {
        Statement s(db,
                    "SELECT score, total_response_ms FROM episode_scores "
                    "WHERE episode_id = ? AND user_row = ?");
        s.bind(1, episodeId).bind(2, userRow);
        if (s.step()) {
            ranked = true;
            standing.score = s.integer(0);
            standing.totalResponseMs = s.real(1);
        }
    }
    {
        Statement s(
            db, "SELECT " QZ_EPISODE_ANSWER_COLUMNS
                " FROM episode_answers WHERE episode_id = ? AND user_row = ? ORDER BY question");
        s.bind(1, episodeId).bind(2, userRow);
        while (s.step()) standing.answers.push_back(rows::episodeAnswer(s));
    }
    if (ranked) {
        // Both counts walk the (episode, score) index: the first over the better scores, the
        // second only over the players level with this one.
        Statement s(db,
                    "SELECT (SELECT COUNT(*) FROM episode_scores "
                    "        WHERE episode_id = ?1 AND score > ?2) + "
                    "       (SELECT COUNT(*) FROM episode_scores "
                    "        WHERE episode_id = ?1 AND score = ?2 AND total_response_ms < ?3)");
        // With scores 50, 40 in 9000 ms and 40 in 12000 ms, the last player has one better score
        // and one faster equal, so rank 1 + 1 + 1 = 3. Players level in both points and time share
        // a rank. The strict comparisons keep the player from counting their own row.
        s.bind(1, episodeId).bind(2, standing.score).bindReal(3, standing.totalResponseMs);
        standing.rank = s.step() ? s.integer(0) + 1 : 0;
    }
    return standing;
}

}  // namespace

// Gives each player who has a score row in the episode an answer row for every listed question
// they left out, and returns how many rows were added. Someone without a score row is not touched.
// Calling it again with the same list adds nothing, because the rows written the first time now
// count as answers. Without userId it settles all such players, otherwise only that one.
int SqliteStorage::settleMissedAnswers(std::int64_t episodeId,
                                       const std::vector<std::int64_t>& questions,
                                       std::int64_t finalFirst,
                                       const std::optional<std::string>& userId,
                                       std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::optional<std::int64_t> onlyRow;
    if (userId) {
        onlyRow = userRowOf(*db, *userId);
        // Leaving without commit() rolls the still empty transaction back.
        if (!onlyRow) return 0;
    }
    int settled = 0;
    // Order matters: each question's query runs after the updates of the one before it, so the
    // score given to missedAnswerPoint already includes the points of the questions settled
    // earlier in the list.
    for (const std::int64_t question : questions) {
        // The players of the episode with no answer to this question, with their score now.
        std::vector<std::pair<std::int64_t, std::int64_t>> missing;
        {
            // The rows are collected first and the statement is reset at the end of this block, so
            // the query is no longer open on the two tables when the loop below writes to them.
            Statement s(*db,
                        "SELECT s.user_row, s.score FROM episode_scores s "
                        "WHERE s.episode_id = ?1 AND (?3 IS NULL OR s.user_row = ?3) AND "
                        "NOT EXISTS (SELECT 1 FROM episode_answers a WHERE a.episode_id = ?1 "
                        "AND a.user_row = s.user_row AND a.question = ?2)");
            s.bind(1, episodeId).bind(2, question);
            // Left unbound, ?3 is NULL and the filter lets every player of the episode through.
            if (onlyRow) s.bind(3, *onlyRow);
            while (s.step()) missing.emplace_back(s.integer(0), s.integer(1));
        }
        for (const auto& [row, score] : missing) {
            const std::int64_t point = missedAnswerPoint(score, question, finalFirst);
            // A settled question is stored with an empty choice, no bet and an empty device, but
            // with a fixed answering time that also counts towards the tie-break in the ranking.
            Statement(*db,
                      "INSERT INTO episode_answers(episode_id, user_row, question, choice, "
                      "response_time_ms, bet, point, device_id, answered_ms) "
                      "VALUES(?, ?, ?, '', ?, 0, ?, '', ?)")
                .bind(1, episodeId)
                .bind(2, row)
                .bind(3, question)
                .bindReal(4, kMissedAnswerMs)
                .bind(5, point)
                .bind(6, nowMs)
                .run();
            // The same point and time go into the running totals, in the same transaction, so the
            // ranking agrees with the answers stored.
            Statement(*db,
                      "UPDATE episode_scores SET score = score + ?1, "
                      "total_response_ms = total_response_ms + ?2 "
                      "WHERE episode_id = ?3 AND user_row = ?4")
                .bind(1, point)
                .bindReal(2, kMissedAnswerMs)
                .bind(3, episodeId)
                .bind(4, row)
                .run();
            ++settled;
        }
    }
    tx.commit();
    return settled;
}

// Checks the player and the episode, lets decideAnswer judge the answer against the standing so
// far, then stores the answer and its points together. Every return before the commit rolls back
// with nothing written. The decision is made while the write transaction is open, so slow work in
// decide holds up other writers.
AnswerResult SqliteStorage::addEpisodeAnswer(
    const NewEpisodeAnswer& answer,
    const std::function<AnswerDecision(const EpisodeStanding& before)>& decide) {
    AnswerResult result;
    Impl::Lease db(*impl_);
    // One writer at a time: the standing read here is still the standing at the commit.
    Transaction tx(*db);
    const auto userRow = userRowOf(*db, answer.userId);
    if (!userRow) {
        result.outcome = AnswerOutcome::unknownPlayer;
        return result;
    }
    {
        Statement s(*db, "SELECT 1 FROM episodes WHERE id = ?");
        s.bind(1, answer.episodeId);
        if (!s.step()) {
            result.outcome = AnswerOutcome::unknownEpisode;
            return result;
        }
    }
    const EpisodeStanding before = readStanding(*db, answer.episodeId, *userRow);
    const std::optional<AnswerDecision> decision = decideAnswer(answer, before, decide, result);
    // No decision means no write: the caller gets the unchanged standing. No outcome is set here,
    // since result was already handed to decideAnswer.
    if (!decision) {
        result.standing = before;
        return result;
    }
    // run() throws if a constraint refuses the row, and the transaction is then rolled back, so
    // the totals below are not raised without a stored answer.
    Statement(*db,
              "INSERT INTO episode_answers(episode_id, user_row, question, choice, "
              "response_time_ms, bet, point, device_id, answered_ms) "
              "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, answer.episodeId)
        .bind(2, *userRow)
        .bind(3, answer.question)
        .bind(4, answer.choice)
        .bindReal(5, answer.responseTimeMs)
        .bind(6, decision->bet)
        .bind(7, decision->point)
        .bind(8, answer.deviceId)
        .bind(9, answer.answeredMs)
        .run();
    // The first answer creates the score row, later ones add to it: 10 points in 3000 ms, then 5
    // in 2000 ms, leave 15 points and 5000 ms.
    Statement(*db,
              "INSERT INTO episode_scores(episode_id, user_row, score, total_response_ms) "
              "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(episode_id, user_row) DO UPDATE SET "
              "score = score + ?3, total_response_ms = total_response_ms + ?4")
        .bind(1, answer.episodeId)
        .bind(2, *userRow)
        .bind(3, decision->point)
        .bindReal(4, answer.responseTimeMs)
        .run();
    // Read again before the commit, so the standing and rank returned include this answer and no
    // later one from another writer.
    result.standing = readStanding(*db, answer.episodeId, *userRow);
    tx.commit();
    result.outcome = AnswerOutcome::counted;
    return result;
}

// The snapshot keeps the user, score, answers and rank queries on one state of the store, even if
// an answer is counted meanwhile. Only an unknown user gives nullopt; a known one without answers
// gets a standing with no answers.
std::optional<EpisodeStanding> SqliteStorage::episodeStanding(std::int64_t episodeId,
                                                              std::string_view userId) {
    Impl::Lease db(*impl_);
    ReadSnapshot snapshot(*db);
    const auto userRow = userRowOf(*db, userId);
    if (!userRow) return std::nullopt;
    return readStanding(*db, episodeId, *userRow);
}

}  // namespace qz::server
