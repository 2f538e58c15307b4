// PostgreSQL storage: accounts, scores and leaderboard, resets, outbox, question bank,
// askers, room deals, submissions, audience counters, play-along episodes. Every node of a
// cluster holds one of these on the same database; nothing here caches what another node
// may change, except the content version (re-read at least once a second).
#include "server/pg_storage.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "pg_db.hpp"
#include "pg_schema.hpp"
#include "server/random.hpp"

namespace qz::server {

using pg::Connection;
using pg::Params;
using pg::Result;
using pg::Transaction;

bool isPostgresUrl(const std::string& store) {
    return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0;
}

namespace {

#define QZ_PG_USER_COLUMNS                                                                  \
    "row_id, id, public_id, first_name, last_name, nickname, email, password_hash, score, " \
    "games_played"

UserRecord readUser(const Result& r, int row) {
    UserRecord user;
    user.rowId = r.integer(row, 0);
    user.id = r.text(row, 1);
    user.publicId = r.text(row, 2);
    user.firstName = r.text(row, 3);
    user.lastName = r.text(row, 4);
    user.nickname = r.text(row, 5);
    user.email = r.text(row, 6);
    user.passwordHash = r.text(row, 7);
    user.score = r.integer(row, 8);
    user.gamesPlayed = r.integer(row, 9);
    return user;
}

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

#define QZ_PG_EPISODE_COLUMNS                                                              \
    "id, title, message, state, in_ads, fingerprint_file, fingerprint_size, script_file, " \
    "script_size, opens_ms, created_ms, on_air_ms, ads_since_ms"

EpisodeRecord readEpisode(const Result& r, int row) {
    EpisodeRecord e;
    e.id = r.integer(row, 0);
    e.title = r.text(row, 1);
    e.message = r.text(row, 2);
    e.open = r.text(row, 3) == "open";
    e.inAds = r.integer(row, 4) != 0;
    e.fingerprint = {r.text(row, 5), r.text(row, 5), r.integer(row, 6)};
    e.script = {r.text(row, 7), r.text(row, 7), r.integer(row, 8)};
    e.opensMs = r.integer(row, 9);
    e.createdMs = r.integer(row, 10);
    e.onAirMs = r.integer(row, 11);
    e.adsSinceMs = r.integer(row, 12);
    return e;
}

void readEpisodePhotos(Connection& db, EpisodeRecord& e) {
    const Result r = db.query(
        "SELECT filename, file, size FROM episode_photos WHERE episode_id = $1 ORDER BY position",
        Params().add(e.id));
    for (int i = 0; i < r.rows(); ++i)
        e.photos.push_back({r.text(i, 0), r.text(i, 1), r.integer(i, 2)});
}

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
    const Result answers = db.query(
        "SELECT question, choice, bet, point FROM episode_answers "
        "WHERE episode_id = $1 AND user_row = $2 ORDER BY question",
        Params().add(episodeId).add(userRow));
    for (int i = 0; i < answers.rows(); ++i)
        standing.answers.push_back({answers.integer(i, 0), answers.text(i, 1),
                                    answers.integer(i, 2), answers.integer(i, 3)});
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

struct PgStorage::Impl {
    std::string url;
    std::mutex poolMutex;
    std::condition_variable poolFree;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<Connection*> idle;

    std::atomic<bool> versionStale{true};
    std::atomic<std::int64_t> versionReadAtMs{0};
    std::atomic<std::int64_t> version{0};

    static void prepare(Connection& db) {
        // The guarantee of acknowledged scores rests on this, whatever the server's default.
        db.exec("SET synchronous_commit = on");
    }

    // A connection for the length of one call; a connection whose link broke (the server
    // restarted) is reset before it is handed out again.
    class Lease {
      public:
        explicit Lease(Impl& impl) : impl_(impl) {
            std::unique_lock lock(impl_.poolMutex);
            impl_.poolFree.wait(lock, [&] { return !impl_.idle.empty(); });
            connection_ = impl_.idle.back();
            impl_.idle.pop_back();
            lock.unlock();
            if (connection_->broken()) {
                PQreset(connection_->handle());
                if (!connection_->broken()) prepare(*connection_);
            }
        }
        ~Lease() {
            {
                std::lock_guard lock(impl_.poolMutex);
                impl_.idle.push_back(connection_);
            }
            impl_.poolFree.notify_one();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Connection& operator*() { return *connection_; }
        Connection* operator->() { return connection_; }

      private:
        Impl& impl_;
        Connection* connection_;
    };

    void bumpContentVersion(Connection& db) {
        db.exec(
            "UPDATE meta SET value = (CAST(value AS BIGINT) + 1)::text "
            "WHERE key = 'content_version'");
        versionStale = true;
    }
};

PgStorage::PgStorage(const std::string& url, int connections) : impl_(std::make_unique<Impl>()) {
    impl_->url = url;
    connections = std::max(connections, 1);
    for (int i = 0; i < connections; ++i) {
        auto connection = std::make_unique<Connection>(url);
        Impl::prepare(*connection);
        if (i == 0) pg::migrate(*connection);
        impl_->idle.push_back(connection.get());
        impl_->connections.push_back(std::move(connection));
    }
}

PgStorage::~PgStorage() = default;

int PgStorage::schemaVersion() {
    Impl::Lease db(*impl_);
    return pg::schemaVersion(*db);
}

CreateUserResult PgStorage::createUser(const NewUser& user) {
    Impl::Lease db(*impl_);
    auto taken = [&]() -> std::optional<CreateUserResult> {
        if (!db->query("SELECT 1 FROM users WHERE lower(email) = lower($1)",
                       Params().add(user.email))
                 .empty())
            return CreateUserResult::emailTaken;
        if (!db->query("SELECT 1 FROM users WHERE lower(nickname) = lower($1)",
                       Params().add(user.nickname))
                 .empty())
            return CreateUserResult::nicknameTaken;
        return std::nullopt;
    };
    if (auto reason = taken()) return *reason;
    Params p;
    p.add(user.id).add(user.publicId).add(user.firstName).add(user.lastName);
    p.add(user.nickname).add(user.email).add(user.passwordHash);
    if (user.age) {
        p.add(static_cast<std::int64_t>(*user.age));
    } else {
        p.addNull();
    }
    p.add(user.gender).add(user.canton).add(user.createdMs);
    try {
        db->query(
            "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
            "password_hash, age, gender, canton, created_ms) "
            "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
            p);
    } catch (const pg::Error& error) {
        // Another node registered the same address or nickname between the check and here.
        if (!error.uniqueViolation()) throw;
        if (auto reason = taken()) return *reason;
        throw;
    }
    return CreateUserResult::created;
}

std::optional<UserRecord> PgStorage::userByEmail(std::string_view email) {
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT " QZ_PG_USER_COLUMNS " FROM users WHERE lower(email) = lower($1)",
                  Params().add(email));
    if (r.empty()) return std::nullopt;
    return readUser(r, 0);
}

std::optional<UserRecord> PgStorage::userById(std::string_view id) {
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT " QZ_PG_USER_COLUMNS " FROM users WHERE id = $1", Params().add(id));
    if (r.empty()) return std::nullopt;
    return readUser(r, 0);
}

bool PgStorage::addGameScore(std::string_view userId, std::int64_t points, std::int64_t nowMs) {
    return addGameScores({GameScore{std::string(userId), points, nowMs}}).front();
}

std::vector<bool> PgStorage::addGameScores(const std::vector<GameScore>& games) {
    std::vector<RowScore> after;
    const std::vector<GameWrite> writes = addGameScoresReporting(games, after);
    std::vector<bool> known(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) known[i] = writes[i] == GameWrite::counted;
    return known;
}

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

std::vector<ScoreEntry> PgStorage::topScores(int limit) {
    Impl::Lease db(*impl_);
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
    standing.rank = r.integer(0, 2) + 1;
    return standing;
}

void PgStorage::createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                                    std::int64_t createdMs, std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    db->query(
        "INSERT INTO password_resets(token_hash, user_row, created_ms, expires_ms) "
        "VALUES($1, $2, $3, $4)",
        Params().add(tokenHash).add(userRowId).add(createdMs).add(expiresMs));
}

ResetLinkState PgStorage::inspectPasswordReset(std::string_view tokenHash, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    const Result r = db->query(
        "SELECT r.expires_ms, r.used_ms, u.first_name FROM password_resets r "
        "JOIN users u ON u.row_id = r.user_row WHERE r.token_hash = $1",
        Params().add(tokenHash));
    ResetLinkState state;
    if (r.empty()) return state;
    state.firstName = r.text(0, 2);
    if (r.integer(0, 1) != 0) {
        state.state = ResetOutcome::used;
    } else if (r.integer(0, 0) <= nowMs) {
        state.state = ResetOutcome::expired;
    } else {
        state.state = ResetOutcome::done;
    }
    return state;
}

ResetOutcome PgStorage::usePasswordReset(std::string_view tokenHash, std::int64_t nowMs,
                                         std::string_view newPasswordHash) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // FOR UPDATE: two nodes given the same link at once; the second sees it used.
    const Result r = db->query(
        "SELECT user_row, expires_ms, used_ms FROM password_resets WHERE token_hash = $1 "
        "FOR UPDATE",
        Params().add(tokenHash));
    if (r.empty()) return ResetOutcome::unknown;
    if (r.integer(0, 2) != 0) return ResetOutcome::used;
    if (r.integer(0, 1) <= nowMs) return ResetOutcome::expired;
    const std::int64_t userRow = r.integer(0, 0);
    // A new credential with the new password: one that leaked stops working.
    db->query("UPDATE users SET password_hash = $1, id = $2 WHERE row_id = $3",
              Params().add(newPasswordHash).add(randomHex(16)).add(userRow));
    db->query("UPDATE password_resets SET used_ms = $1 WHERE user_row = $2 AND used_ms = 0",
              Params().add(nowMs).add(userRow));
    tx.commit();
    return ResetOutcome::done;
}

bool PgStorage::replaceCredential(std::string_view credential, std::string_view newCredential) {
    Impl::Lease db(*impl_);
    const Result r = db->query("UPDATE users SET id = $1 WHERE id = $2 RETURNING row_id",
                               Params().add(newCredential).add(credential));
    return !r.empty();
}

std::int64_t PgStorage::queueMail(std::string_view recipient, std::string_view subject,
                                  std::string_view body, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    const Result r = db->query(
        "INSERT INTO outbox(recipient, subject, body, created_ms) VALUES($1, $2, $3, $4) "
        "RETURNING id",
        Params().add(recipient).add(subject).add(body).add(nowMs));
    return r.integer(0, 0);
}

std::vector<MailRecord> PgStorage::mails(bool pendingOnly) {
    Impl::Lease db(*impl_);
    const Result r = db->query(
        "SELECT id, recipient, subject, body, created_ms, sent_ms, attempts, last_error "
        "FROM outbox WHERE ($1 = 0 OR sent_ms = 0) ORDER BY id",
        Params().add(static_cast<std::int64_t>(pendingOnly ? 1 : 0)));
    std::vector<MailRecord> out;
    for (int i = 0; i < r.rows(); ++i) {
        MailRecord mail;
        mail.id = r.integer(i, 0);
        mail.recipient = r.text(i, 1);
        mail.subject = r.text(i, 2);
        mail.body = r.text(i, 3);
        mail.createdMs = r.integer(i, 4);
        mail.sentMs = r.integer(i, 5);
        mail.attempts = static_cast<int>(r.integer(i, 6));
        mail.lastError = r.text(i, 7);
        out.push_back(std::move(mail));
    }
    return out;
}

void PgStorage::markMailSent(std::int64_t id, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    db->query(
        "UPDATE outbox SET sent_ms = $1, attempts = attempts + 1, body = '', last_error = '' "
        "WHERE id = $2",
        Params().add(nowMs).add(id));
}

void PgStorage::markMailFailed(std::int64_t id, std::string_view error) {
    Impl::Lease db(*impl_);
    db->query("UPDATE outbox SET attempts = attempts + 1, last_error = $1 WHERE id = $2",
              Params().add(error).add(id));
}

std::vector<bool> PgStorage::addQuestions(const std::vector<NewQuestion>& questions) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::vector<bool> added;
    added.reserve(questions.size());
    bool any = false;
    for (const NewQuestion& q : questions) {
        Params p;
        p.add(q.question);
        for (const std::string& answer : q.answers) p.add(answer);
        p.add(q.theme).add(q.category).add(q.source);
        const Result r = db->query(
            "INSERT INTO questions(question, answer1, answer2, answer3, answer4, theme, "
            "category, source) VALUES($1, $2, $3, $4, $5, $6, $7, $8) "
            "ON CONFLICT(question) DO NOTHING",
            p);
        const bool isNew = r.affected() > 0;
        any = any || isNew;
        added.push_back(isNew);
    }
    if (any) impl_->bumpContentVersion(*db);
    tx.commit();
    impl_->versionStale = true;
    return added;
}

std::int64_t PgStorage::questionCount() {
    Impl::Lease db(*impl_);
    return db->query("SELECT COUNT(*) FROM questions").integer(0, 0);
}

std::vector<QuestionRecord> PgStorage::allQuestions() {
    Impl::Lease db(*impl_);
    const Result r = db->query(
        "SELECT id, question, answer1, answer2, answer3, answer4, theme, category "
        "FROM questions ORDER BY id");
    std::vector<QuestionRecord> out;
    out.reserve(static_cast<std::size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        QuestionRecord q;
        q.id = r.integer(i, 0);
        q.question = r.text(i, 1);
        for (int a = 0; a < 4; ++a) q.answers[static_cast<std::size_t>(a)] = r.text(i, 2 + a);
        q.theme = r.text(i, 6);
        q.category = r.text(i, 7);
        out.push_back(std::move(q));
    }
    return out;
}

void PgStorage::addAskers(const std::vector<NewAsker>& askers) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    for (const NewAsker& a : askers)
        db->query(
            "INSERT INTO askers(name, job, theme, photo_file, photo_size) "
            "VALUES($1, $2, $3, $4, $5)",
            Params().add(a.name).add(a.job).add(a.theme).add(a.photoFile).add(a.photoSize));
    if (!askers.empty()) impl_->bumpContentVersion(*db);
    tx.commit();
    impl_->versionStale = true;
}

std::vector<AskerRecord> PgStorage::askers() {
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT id, name, job, theme, photo_file, photo_size FROM askers ORDER BY id");
    std::vector<AskerRecord> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back({r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4),
                       r.integer(i, 5)});
    return out;
}

std::int64_t PgStorage::contentVersion() {
    // Every deal asks: read again at once after a change made here, and at least once a
    // second for changes made by the other nodes or an import.
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (!impl_->versionStale.load() && now - impl_->versionReadAtMs.load() < 1000)
        return impl_->version.load();
    impl_->versionStale = false;
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT CAST(value AS BIGINT) FROM meta WHERE key = 'content_version'");
    const std::int64_t version = r.empty() ? 0 : r.integer(0, 0);
    impl_->version = version;
    impl_->versionReadAtMs = now;
    return version;
}

std::optional<std::string> PgStorage::roomDeal(std::string_view room, std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    const Result r = db->query("SELECT deal FROM room_deals WHERE room = $1 AND created_ms >= $2",
                               Params().add(room).add(notBeforeMs));
    if (r.empty()) return std::nullopt;
    return r.text(0, 0);
}

std::string PgStorage::keepRoomDeal(std::string_view room, std::string_view deal,
                                    std::int64_t nowMs, std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    db->query("DELETE FROM room_deals WHERE created_ms < $1 AND room <> $2",
              Params().add(notBeforeMs).add(room));
    // One statement decides between two nodes asking at once: the first insert stands, and
    // only a stale deal is replaced.
    const Result r = db->query(
        "INSERT INTO room_deals(room, deal, created_ms) VALUES($1, $2, $3) "
        "ON CONFLICT(room) DO UPDATE SET deal = EXCLUDED.deal, created_ms = EXCLUDED.created_ms "
        "WHERE room_deals.created_ms < $4 RETURNING deal",
        Params().add(room).add(deal).add(nowMs).add(notBeforeMs));
    std::string standing;
    if (!r.empty()) {
        standing = r.text(0, 0);
    } else {
        standing =
            db->query("SELECT deal FROM room_deals WHERE room = $1", Params().add(room)).text(0, 0);
    }
    tx.commit();
    return standing;
}

std::int64_t PgStorage::addSubmission(const NewSubmission& submission) {
    Impl::Lease db(*impl_);
    Params p;
    p.add(submission.userId).add(submission.question).add(submission.correctAnswer);
    for (const std::string& wrong : submission.wrongAnswers) p.add(wrong);
    p.add(submission.photoFile).add(submission.photoOriginal).add(submission.photoSize);
    p.add(submission.createdMs);
    const Result r = db->query(
        "INSERT INTO submissions(user_row, question, correct_answer, wrong_answer1, "
        "wrong_answer2, wrong_answer3, photo_file, photo_original, photo_size, created_ms) "
        "SELECT row_id, $2, $3, $4, $5, $6, $7, $8, $9, $10 FROM users WHERE id = $1 "
        "RETURNING id",
        p);
    return r.empty() ? 0 : r.integer(0, 0);
}

std::vector<SubmissionRecord> PgStorage::submissions() {
    Impl::Lease db(*impl_);
    const Result r = db->query(
        "SELECT s.id, u.nickname, u.email, s.question, s.correct_answer, s.wrong_answer1, "
        "s.wrong_answer2, s.wrong_answer3, s.photo_file, s.photo_original, s.photo_size, "
        "s.created_ms FROM submissions s JOIN users u ON u.row_id = s.user_row ORDER BY s.id");
    std::vector<SubmissionRecord> out;
    for (int i = 0; i < r.rows(); ++i) {
        SubmissionRecord s;
        s.id = r.integer(i, 0);
        s.nickname = r.text(i, 1);
        s.email = r.text(i, 2);
        s.question = r.text(i, 3);
        s.correctAnswer = r.text(i, 4);
        for (int w = 0; w < 3; ++w) s.wrongAnswers[static_cast<std::size_t>(w)] = r.text(i, 5 + w);
        s.photoFile = r.text(i, 8);
        s.photoOriginal = r.text(i, 9);
        s.photoSize = r.integer(i, 10);
        s.createdMs = r.integer(i, 11);
        out.push_back(std::move(s));
    }
    return out;
}

void PgStorage::countAudienceHit(std::string_view platform, std::string_view day) {
    Impl::Lease db(*impl_);
    db->query(
        "INSERT INTO audience_hits(platform, day, hits) VALUES($1, $2, 1) "
        "ON CONFLICT(platform, day) DO UPDATE SET hits = audience_hits.hits + 1",
        Params().add(platform).add(day));
}

std::int64_t PgStorage::audienceHits(std::string_view platform) {
    Impl::Lease db(*impl_);
    return db
        ->query("SELECT COALESCE(SUM(hits), 0) FROM audience_hits WHERE platform = $1",
                Params().add(platform))
        .integer(0, 0);
}

std::int64_t PgStorage::createEpisode(const NewEpisode& episode) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    const std::int64_t id =
        db->query(
              "INSERT INTO episodes(title, message, fingerprint_file, fingerprint_size, "
              "script_file, script_size, created_ms) VALUES($1, $2, $3, $4, $5, $6, $7) "
              "RETURNING id",
              Params()
                  .add(episode.title)
                  .add(episode.message)
                  .add(episode.fingerprint.file)
                  .add(episode.fingerprint.size)
                  .add(episode.script.file)
                  .add(episode.script.size)
                  .add(episode.createdMs))
            .integer(0, 0);
    for (const EpisodeFile& photo : episode.photos)
        db->query(
            "INSERT INTO episode_photos(episode_id, filename, file, size) "
            "VALUES($1, $2, $3, $4)",
            Params().add(id).add(photo.name).add(photo.file).add(photo.size));
    tx.commit();
    return id;
}

void PgStorage::deleteEpisode(std::int64_t id) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    if (!db->query("SELECT 1 FROM episode_answers WHERE episode_id = $1 LIMIT 1", Params().add(id))
             .empty())
        throw std::runtime_error("an episode with answers is kept");
    db->query("DELETE FROM episode_photos WHERE episode_id = $1", Params().add(id));
    db->query("DELETE FROM episode_scores WHERE episode_id = $1", Params().add(id));
    db->query("DELETE FROM episodes WHERE id = $1", Params().add(id));
    tx.commit();
}

std::optional<EpisodeRecord> PgStorage::episode(std::int64_t id) {
    Impl::Lease db(*impl_);
    Transaction snapshot(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const Result r =
        db->query("SELECT " QZ_PG_EPISODE_COLUMNS " FROM episodes WHERE id = $1", Params().add(id));
    if (r.empty()) return std::nullopt;
    EpisodeRecord e = readEpisode(r, 0);
    readEpisodePhotos(*db, e);
    snapshot.commit();
    return e;
}

std::vector<EpisodeRecord> PgStorage::episodes() {
    Impl::Lease db(*impl_);
    Transaction snapshot(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const Result r = db->query("SELECT " QZ_PG_EPISODE_COLUMNS " FROM episodes ORDER BY id");
    std::vector<EpisodeRecord> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(readEpisode(r, i));
    for (EpisodeRecord& e : out) readEpisodePhotos(*db, e);
    snapshot.commit();
    return out;
}

std::optional<EpisodeRecord> PgStorage::servedEpisode() {
    // Every play-along request reads it: one statement (one snapshot), a row per photo.
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT e.*, p.filename, p.file, p.size FROM (SELECT " QZ_PG_EPISODE_COLUMNS
                  " FROM episodes WHERE state = 'open' ORDER BY opens_ms DESC, id DESC LIMIT 1) e "
                  "LEFT JOIN episode_photos p ON p.episode_id = e.id ORDER BY p.position");
    if (r.empty()) return std::nullopt;
    EpisodeRecord e = readEpisode(r, 0);
    constexpr int kPhoto = 13;  // the columns after QZ_PG_EPISODE_COLUMNS
    for (int i = 0; i < r.rows(); ++i) {
        if (r.isNull(i, kPhoto)) continue;
        e.photos.push_back({r.text(i, kPhoto), r.text(i, kPhoto + 1), r.integer(i, kPhoto + 2)});
    }
    return e;
}

bool PgStorage::setEpisodeOpen(std::int64_t id, bool open, std::int64_t nowMs,
                               const std::optional<std::string>& message) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    const Result r =
        // Opening puts the programme on the air now, out of any break.
        open ? db->query(
                   "UPDATE episodes SET state = 'open', opens_ms = $1, on_air_ms = $1, "
                   "in_ads = 0, ads_since_ms = 0 WHERE id = $2",
                   Params().add(nowMs).add(id))
             : db->query("UPDATE episodes SET state = 'closed' WHERE id = $1", Params().add(id));
    if (r.affected() != 1) return false;
    if (message)
        db->query("UPDATE episodes SET message = $1 WHERE id = $2", Params().add(*message).add(id));
    tx.commit();
    return true;
}

bool PgStorage::setEpisodeAds(std::int64_t id, bool inAds, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // The row stays locked to the commit: two nodes ending the same break move the
    // programme's start once.
    if (db->query("SELECT 1 FROM episodes WHERE id = $1 FOR UPDATE", Params().add(id)).empty())
        return false;
    // The programme stands still during a break: its end moves the programme's start on by
    // the break's length. A repeated "on" or "off" changes nothing.
    if (inAds) {
        db->query("UPDATE episodes SET in_ads = 1, ads_since_ms = $1 WHERE id = $2 AND in_ads = 0",
                  Params().add(nowMs).add(id));
    } else {
        db->query(
            "UPDATE episodes SET in_ads = 0, on_air_ms = on_air_ms + "
            "CASE WHEN ads_since_ms > 0 THEN GREATEST(0, $1::bigint - ads_since_ms) ELSE 0 END, "
            "ads_since_ms = 0 WHERE id = $2 AND in_ads <> 0",
            Params().add(nowMs).add(id));
    }
    tx.commit();
    return true;
}

bool PgStorage::setEpisodeOnAir(std::int64_t id, std::int64_t onAirMs) {
    Impl::Lease db(*impl_);
    return db->query("UPDATE episodes SET on_air_ms = $1 WHERE id = $2",
                     Params().add(onAirMs).add(id))
               .affected() == 1;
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
            // The final halves the score of a player who does not answer, rounded up, as a
            // wrong answer does; any other question counts nothing.
            const std::int64_t half = score >= 0 ? (score + 1) / 2 : score / 2;
            const std::int64_t point = question >= finalFirst ? half - score : 0;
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
        const bool answered = std::any_of(
            before.answers.begin(), before.answers.end(),
            [&](const EpisodeAnswerRecord& given) { return given.question == answer.question; });
        AnswerDecision decision;
        if (!answered) decision = decide(before);
        if (answered || !decision.accepted) {
            result.outcome = answered ? AnswerOutcome::alreadyAnswered : AnswerOutcome::refused;
            if (!answered) result.refusal = decision.refusal;
            result.standing =
                countRank && hasRow ? readStanding(*db, answer.episodeId, userRow) : before;
            return result;
        }
        Params p;
        p.add(answer.episodeId).add(userRow).add(decision.point).add(answer.responseTimeMs);
        p.add(answer.question).add(answer.choice).add(decision.bet).add(answer.deviceId);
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
            {answer.question, answer.choice, decision.bet, decision.point});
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

void PgStorage::seedSyntheticUsers(std::int64_t count,
                                   const std::function<void(std::int64_t)>& progress) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    const std::int64_t base = db->query("SELECT COALESCE(MAX(row_id), 0) FROM users").integer(0, 0);
    constexpr std::int64_t kChunk = 100000;
    for (std::int64_t from = 1; from <= count; from += kChunk) {
        const std::int64_t to = std::min(count, from + kChunk - 1);
        // Ids from the server's strong generator; scores spread like the SQLite seeding's.
        db->query(
            "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
            "password_hash, gender, canton, score, games_played, created_ms) "
            "SELECT replace(gen_random_uuid()::text, '-', ''), "
            "  'p' || substr(replace(gen_random_uuid()::text, '-', ''), 1, 16), 'Joueur', "
            "  n::text, 'joueur_' || n, 'joueur' || n || '@exemple.invalid', '!', '', '', "
            "  g * floor(random() * 160)::bigint, g, 0 "
            "FROM (SELECT $1::bigint + s AS n, floor(random() * 200)::bigint AS g "
            "      FROM generate_series($2::bigint, $3::bigint) AS s) t",
            Params().add(base).add(from).add(to));
        if (progress) progress(to);
    }
    tx.commit();
}

// ---------------------------------------------------------------- confirmed registrations

bool PgStorage::nicknameTaken(std::string_view nickname) {
    Impl::Lease db(*impl_);
    return !db->query("SELECT 1 FROM users WHERE lower(nickname) = lower($1)",
                      Params().add(nickname))
                .empty();
}

void PgStorage::addPendingAccount(const NewUser& user, std::string_view tokenHash,
                                  std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    Params p;
    p.add(tokenHash).add(user.id).add(user.publicId).add(user.firstName).add(user.lastName);
    p.add(user.nickname).add(user.email).add(user.passwordHash);
    if (user.age) {
        p.add(static_cast<std::int64_t>(*user.age));
    } else {
        p.addNull();
    }
    p.add(user.gender).add(user.canton).add(user.createdMs).add(expiresMs);
    db->query(
        "INSERT INTO pending_accounts(token_hash, id, public_id, first_name, last_name, "
        "nickname, email, password_hash, age, gender, canton, created_ms, expires_ms) "
        "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
        p);
}

std::optional<NewUser> PgStorage::spendPendingAccount(std::string_view tokenHash,
                                                      std::int64_t nowMs, ConfirmOutcome& outcome) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // FOR UPDATE: two nodes given the same link at once; the second sees it used.
    const Result r = db->query(
        "SELECT id, public_id, first_name, last_name, nickname, email, password_hash, age, "
        "gender, canton, created_ms, expires_ms, used_ms FROM pending_accounts "
        "WHERE token_hash = $1 FOR UPDATE",
        Params().add(tokenHash));
    outcome = ConfirmOutcome::unknown;
    if (r.empty()) return std::nullopt;
    outcome = ConfirmOutcome::used;
    if (r.integer(0, 12) != 0) return std::nullopt;
    outcome = ConfirmOutcome::expired;
    if (r.integer(0, 11) <= nowMs) return std::nullopt;
    NewUser user;
    user.id = r.text(0, 0);
    user.publicId = r.text(0, 1);
    user.firstName = r.text(0, 2);
    user.lastName = r.text(0, 3);
    user.nickname = r.text(0, 4);
    user.email = r.text(0, 5);
    user.passwordHash = r.text(0, 6);
    if (!r.isNull(0, 7)) user.age = static_cast<int>(r.integer(0, 7));
    user.gender = r.text(0, 8);
    user.canton = r.text(0, 9);
    user.createdMs = r.integer(0, 10);
    db->query("UPDATE pending_accounts SET used_ms = $1 WHERE token_hash = $2",
              Params().add(nowMs).add(tokenHash));
    tx.commit();
    outcome = ConfirmOutcome::created;
    return user;
}

ConfirmOutcome confirmedAccountOutcome(CreateUserResult result) {
    switch (result) {
        case CreateUserResult::created:
            return ConfirmOutcome::created;
        case CreateUserResult::emailTaken:
            return ConfirmOutcome::emailTaken;
        case CreateUserResult::nicknameTaken:
            return ConfirmOutcome::nicknameTaken;
    }
    return ConfirmOutcome::unknown;
}

ConfirmOutcome PgStorage::confirmPendingAccount(std::string_view tokenHash, std::int64_t nowMs) {
    ConfirmOutcome outcome = ConfirmOutcome::unknown;
    auto user = spendPendingAccount(tokenHash, nowMs, outcome);
    if (!user) return outcome;
    return confirmedAccountOutcome(createUser(*user));
}

void PgStorage::purgePendingAccounts(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    db->query("DELETE FROM pending_accounts WHERE expires_ms < $1", Params().add(notBeforeMs));
}

void PgStorage::purgeCountedGames(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    db->query("DELETE FROM counted_games WHERE dealt_ms < $1", Params().add(notBeforeMs));
}

}  // namespace qz::server
