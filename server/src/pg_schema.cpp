// PostgreSQL schema and migrations. The tables mirror the SQLite store's, column for column,
// so that `quizoria-server migrate` copies each table as it is; the differences are
// PostgreSQL's own: identity sequences, case-insensitive unique indexes on lower(), the
// leaderboard's score index (there is no in-memory rank tree shared by the nodes), and the
// photos' order in a column instead of SQLite's rowid.
#include "pg_schema.hpp"

#include <string>

#include "server/pg_storage.hpp"

namespace qz::server::pg {

namespace {

// Entry i brings version i to i + 1. Never edit an entry that has shipped: add a new one.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE users(
    row_id BIGSERIAL PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    public_id TEXT NOT NULL UNIQUE,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    nickname TEXT NOT NULL,
    email TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    age BIGINT,
    gender TEXT NOT NULL DEFAULT '',
    canton TEXT NOT NULL DEFAULT '',
    score BIGINT NOT NULL DEFAULT 0,
    games_played BIGINT NOT NULL DEFAULT 0,
    created_ms BIGINT NOT NULL);
CREATE UNIQUE INDEX users_nickname ON users(lower(nickname));
CREATE UNIQUE INDEX users_email ON users(lower(email));
CREATE INDEX users_by_score ON users(score DESC, row_id);
CREATE TABLE games(
    row_id BIGSERIAL PRIMARY KEY,
    user_row BIGINT NOT NULL REFERENCES users(row_id),
    points BIGINT NOT NULL,
    played_ms BIGINT NOT NULL);
CREATE TABLE password_resets(
    token_hash TEXT PRIMARY KEY,
    user_row BIGINT NOT NULL REFERENCES users(row_id),
    created_ms BIGINT NOT NULL,
    expires_ms BIGINT NOT NULL,
    used_ms BIGINT NOT NULL DEFAULT 0);
CREATE INDEX password_resets_by_user ON password_resets(user_row);
CREATE TABLE outbox(
    id BIGSERIAL PRIMARY KEY,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    created_ms BIGINT NOT NULL,
    sent_ms BIGINT NOT NULL DEFAULT 0,
    attempts BIGINT NOT NULL DEFAULT 0,
    last_error TEXT NOT NULL DEFAULT '');
CREATE TABLE questions(
    id BIGSERIAL PRIMARY KEY,
    question TEXT NOT NULL UNIQUE,
    answer1 TEXT NOT NULL,
    answer2 TEXT NOT NULL,
    answer3 TEXT NOT NULL,
    answer4 TEXT NOT NULL,
    theme TEXT NOT NULL,
    category TEXT NOT NULL,
    source TEXT NOT NULL);
CREATE TABLE askers(
    id BIGSERIAL PRIMARY KEY,
    name TEXT NOT NULL,
    job TEXT NOT NULL,
    theme TEXT NOT NULL,
    photo_file TEXT NOT NULL,
    photo_size BIGINT NOT NULL);
CREATE TABLE room_deals(
    room TEXT PRIMARY KEY,
    deal TEXT NOT NULL,
    created_ms BIGINT NOT NULL);
CREATE TABLE submissions(
    id BIGSERIAL PRIMARY KEY,
    user_row BIGINT NOT NULL REFERENCES users(row_id),
    question TEXT NOT NULL,
    correct_answer TEXT NOT NULL,
    wrong_answer1 TEXT NOT NULL,
    wrong_answer2 TEXT NOT NULL,
    wrong_answer3 TEXT NOT NULL,
    photo_file TEXT NOT NULL,
    photo_original TEXT NOT NULL,
    photo_size BIGINT NOT NULL,
    created_ms BIGINT NOT NULL);
CREATE TABLE audience_hits(
    platform TEXT NOT NULL,
    day TEXT NOT NULL,
    hits BIGINT NOT NULL,
    PRIMARY KEY(platform, day));
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta(key, value) VALUES('content_version', '0');
CREATE TABLE episodes(
    id BIGSERIAL PRIMARY KEY,
    title TEXT NOT NULL,
    message TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL DEFAULT 'closed',
    in_ads BIGINT NOT NULL DEFAULT 0,
    fingerprint_file TEXT NOT NULL DEFAULT '',
    fingerprint_size BIGINT NOT NULL DEFAULT 0,
    script_file TEXT NOT NULL DEFAULT '',
    script_size BIGINT NOT NULL DEFAULT 0,
    opens_ms BIGINT NOT NULL DEFAULT 0,
    created_ms BIGINT NOT NULL);
CREATE TABLE episode_photos(
    episode_id BIGINT NOT NULL REFERENCES episodes(id),
    filename TEXT NOT NULL,
    file TEXT NOT NULL,
    size BIGINT NOT NULL,
    position BIGSERIAL,
    PRIMARY KEY(episode_id, filename));
CREATE TABLE episode_answers(
    episode_id BIGINT NOT NULL REFERENCES episodes(id),
    user_row BIGINT NOT NULL REFERENCES users(row_id),
    question BIGINT NOT NULL,
    choice TEXT NOT NULL,
    response_time_ms DOUBLE PRECISION NOT NULL,
    bet BIGINT NOT NULL,
    point BIGINT NOT NULL,
    device_id TEXT NOT NULL,
    answered_ms BIGINT NOT NULL,
    PRIMARY KEY(episode_id, user_row, question));
CREATE TABLE episode_scores(
    episode_id BIGINT NOT NULL REFERENCES episodes(id),
    user_row BIGINT NOT NULL REFERENCES users(row_id),
    score BIGINT NOT NULL,
    total_response_ms DOUBLE PRECISION NOT NULL DEFAULT 0,
    PRIMARY KEY(episode_id, user_row));
CREATE INDEX episode_scores_by_rank ON episode_scores(episode_id, score DESC);
)sql",
    // 1 -> 2: the broadcast clock of an episode, as SQLite's schema 3 keeps it: the moment its
    // programme started (moved on by each advertising break), and the start of the break in
    // progress.
    R"sql(
ALTER TABLE episodes ADD COLUMN on_air_ms BIGINT NOT NULL DEFAULT 0;
ALTER TABLE episodes ADD COLUMN ads_since_ms BIGINT NOT NULL DEFAULT 0;
UPDATE episodes SET on_air_ms = opens_ms;
)sql",
};

constexpr int kMigrationCount = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));
static_assert(kMigrationCount == kPgSchemaVersion, "one migration per schema version");

// Added after the numbered steps, idempotently, so that they merge with other schema steps:
// registrations waiting for their mailed confirmation, the record of dealt games already
// counted (the same tables as the SQLite store's, for `migrate`), and when each player's last
// counted game was uploaded (a game dealt before it never counts, whichever node takes it;
// filled from the games already there when the column is new, as `migrate` does after its
// copy).
constexpr const char* kAccountAndGameTables = R"sql(
CREATE TABLE IF NOT EXISTS pending_accounts(
    token_hash TEXT PRIMARY KEY,
    id TEXT NOT NULL,
    public_id TEXT NOT NULL,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    nickname TEXT NOT NULL,
    email TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    age BIGINT,
    gender TEXT NOT NULL DEFAULT '',
    canton TEXT NOT NULL DEFAULT '',
    created_ms BIGINT NOT NULL,
    expires_ms BIGINT NOT NULL,
    used_ms BIGINT NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS pending_accounts_by_expiry ON pending_accounts(expires_ms);
CREATE TABLE IF NOT EXISTS counted_games(
    dealt_ms BIGINT NOT NULL,
    game_key TEXT NOT NULL,
    PRIMARY KEY(dealt_ms, game_key));
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()
                 AND table_name = 'users' AND column_name = 'last_upload_ms') THEN
    ALTER TABLE users ADD COLUMN last_upload_ms BIGINT NOT NULL DEFAULT 0;
    UPDATE users u SET last_upload_ms = g.last FROM
      (SELECT user_row, MAX(played_ms) AS last FROM games GROUP BY user_row) g
      WHERE u.row_id = g.user_row;
  END IF;
END $$;
)sql";

// Any number the nodes agree on; only migrations take it.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7461636174)";

}  // namespace

int schemaVersion(Connection& db) {
    const Result exists = db.query("SELECT to_regclass('qz_schema') IS NOT NULL");
    if (exists.text(0, 0) != "t") return 0;
    const Result version = db.query("SELECT COALESCE(MAX(version), 0) FROM qz_schema");
    return static_cast<int>(version.integer(0, 0));
}

void migrate(Connection& db) {
    Transaction tx(db);
    db.query(kMigrationLock);
    db.exec("CREATE TABLE IF NOT EXISTS qz_schema(version INTEGER NOT NULL)");
    const int version = schemaVersion(db);
    if (version > kPgSchemaVersion)
        throw std::runtime_error("the database was written by a newer version (schema " +
                                 std::to_string(version) + ")");
    for (int v = version; v < kPgSchemaVersion; ++v) db.exec(kMigrations[v]);
    if (version < kPgSchemaVersion) {
        db.exec("DELETE FROM qz_schema");
        db.query("INSERT INTO qz_schema(version) VALUES($1)", Params().add(kPgSchemaVersion));
    }
    db.exec(kAccountAndGameTables);
    tx.commit();
}

}  // namespace qz::server::pg
