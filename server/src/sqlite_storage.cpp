// SQLite storage, opening: the schema and its migrations, the pool of connections filled,
// the rank index loaded, the score writer and its checkpoint thread started. The parts and
// the sections of storage.hpp have files of their own (sqlite_storage_impl.hpp lists them).
#include "server/sqlite_storage.hpp"

#include <stdexcept>
#include <string>

#include "server/private_files.hpp"
#include "sqlite_storage_impl.hpp"

namespace qz::server {

namespace {

// Each entry upgrades the schema by one version; entry i brings version i to i + 1.
// Never edit an entry that has shipped: add a new one.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE users(
    row_id INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    public_id TEXT NOT NULL UNIQUE,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    nickname TEXT NOT NULL UNIQUE COLLATE NOCASE,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    age INTEGER,
    gender TEXT NOT NULL DEFAULT '',
    canton TEXT NOT NULL DEFAULT '',
    score INTEGER NOT NULL DEFAULT 0,
    games_played INTEGER NOT NULL DEFAULT 0,
    created_ms INTEGER NOT NULL);
CREATE INDEX users_by_score ON users(score DESC, row_id);
CREATE TABLE games(
    row_id INTEGER PRIMARY KEY,
    user_row INTEGER NOT NULL REFERENCES users(row_id),
    points INTEGER NOT NULL,
    played_ms INTEGER NOT NULL);
CREATE INDEX games_by_user ON games(user_row);
CREATE TABLE password_resets(
    token_hash TEXT PRIMARY KEY,
    user_row INTEGER NOT NULL REFERENCES users(row_id),
    created_ms INTEGER NOT NULL,
    expires_ms INTEGER NOT NULL,
    used_ms INTEGER NOT NULL DEFAULT 0);
CREATE INDEX password_resets_by_user ON password_resets(user_row);
CREATE TABLE outbox(
    id INTEGER PRIMARY KEY,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    created_ms INTEGER NOT NULL,
    sent_ms INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT NOT NULL DEFAULT '');
CREATE TABLE questions(
    id INTEGER PRIMARY KEY,
    question TEXT NOT NULL UNIQUE,
    answer1 TEXT NOT NULL,
    answer2 TEXT NOT NULL,
    answer3 TEXT NOT NULL,
    answer4 TEXT NOT NULL,
    theme TEXT NOT NULL,
    category TEXT NOT NULL,
    source TEXT NOT NULL);
CREATE TABLE askers(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    job TEXT NOT NULL,
    theme TEXT NOT NULL,
    photo_file TEXT NOT NULL,
    photo_size INTEGER NOT NULL);
CREATE TABLE room_deals(
    room TEXT PRIMARY KEY,
    deal TEXT NOT NULL,
    created_ms INTEGER NOT NULL);
CREATE TABLE submissions(
    id INTEGER PRIMARY KEY,
    user_row INTEGER NOT NULL REFERENCES users(row_id),
    question TEXT NOT NULL,
    correct_answer TEXT NOT NULL,
    wrong_answer1 TEXT NOT NULL,
    wrong_answer2 TEXT NOT NULL,
    wrong_answer3 TEXT NOT NULL,
    photo_file TEXT NOT NULL,
    photo_original TEXT NOT NULL,
    photo_size INTEGER NOT NULL,
    created_ms INTEGER NOT NULL);
CREATE TABLE audience_hits(
    platform TEXT NOT NULL,
    day TEXT NOT NULL,
    hits INTEGER NOT NULL,
    PRIMARY KEY(platform, day));
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta(key, value) VALUES('content_version', '0');
-- Broadcast play-along: an episode with its files, the askers' photos of its script, each
-- player's answers (one per question) and running total, indexed for the provisional rank.
CREATE TABLE episodes(
    id INTEGER PRIMARY KEY,
    title TEXT NOT NULL,
    message TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL DEFAULT 'closed',
    in_ads INTEGER NOT NULL DEFAULT 0,
    fingerprint_file TEXT NOT NULL DEFAULT '',
    fingerprint_size INTEGER NOT NULL DEFAULT 0,
    script_file TEXT NOT NULL DEFAULT '',
    script_size INTEGER NOT NULL DEFAULT 0,
    opens_ms INTEGER NOT NULL DEFAULT 0,
    created_ms INTEGER NOT NULL);
CREATE TABLE episode_photos(
    episode_id INTEGER NOT NULL REFERENCES episodes(id),
    filename TEXT NOT NULL,
    file TEXT NOT NULL,
    size INTEGER NOT NULL,
    PRIMARY KEY(episode_id, filename));
CREATE TABLE episode_answers(
    episode_id INTEGER NOT NULL REFERENCES episodes(id),
    user_row INTEGER NOT NULL REFERENCES users(row_id),
    question INTEGER NOT NULL,
    choice TEXT NOT NULL,
    response_time_ms REAL NOT NULL,
    bet INTEGER NOT NULL,
    point INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    answered_ms INTEGER NOT NULL,
    PRIMARY KEY(episode_id, user_row, question));
CREATE TABLE episode_scores(
    episode_id INTEGER NOT NULL REFERENCES episodes(id),
    user_row INTEGER NOT NULL REFERENCES users(row_id),
    score INTEGER NOT NULL,
    total_response_ms REAL NOT NULL DEFAULT 0,
    PRIMARY KEY(episode_id, user_row));
CREATE INDEX episode_scores_by_rank ON episode_scores(episode_id, score DESC);
)sql",
    // 1 -> 2: the board's order lives in memory (the rank tree), and no query reads a player's
    // games by player; each score then rewrites one row page instead of three more index pages.
    R"sql(
DROP INDEX IF EXISTS users_by_score;
DROP INDEX IF EXISTS games_by_user;
)sql",
    // 2 -> 3: the broadcast clock of an episode: the moment its programme started (moved on
    // by each advertising break), and the start of the break in progress.
    R"sql(
ALTER TABLE episodes ADD COLUMN on_air_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE episodes ADD COLUMN ads_since_ms INTEGER NOT NULL DEFAULT 0;
UPDATE episodes SET on_air_ms = opens_ms;
)sql",
};

// Added at open like the index above, so that they merge with other schema steps: the
// registrations waiting for their mailed confirmation, and the record of dealt games already
// counted (keyed by the deal's time first, so that new records land at the end of the tree and
// the clean-up of expired ones reads a range).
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
    age INTEGER,
    gender TEXT NOT NULL DEFAULT '',
    canton TEXT NOT NULL DEFAULT '',
    created_ms INTEGER NOT NULL,
    expires_ms INTEGER NOT NULL,
    used_ms INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS pending_accounts_by_expiry ON pending_accounts(expires_ms);
CREATE TABLE IF NOT EXISTS counted_games(
    dealt_ms INTEGER NOT NULL,
    game_key TEXT NOT NULL,
    PRIMARY KEY(dealt_ms, game_key)) WITHOUT ROWID;
)sql";

constexpr int kMigrationCount = static_cast<int>(sizeof(kMigrations) / sizeof(kMigrations[0]));
static_assert(kMigrationCount == kSchemaVersion, "one migration per schema version");

}  // namespace

SqliteStorage::SqliteStorage(const std::string& path, int connections)
    : impl_(std::make_unique<Impl>()) {
    const bool memory = path == ":memory:";
    if (memory) connections = 1;
    if (!memory) makePrivateFile(path);
    if (connections < 1) connections = 1;
    for (int i = 0; i < connections; ++i) {
        auto connection = std::make_unique<Connection>(path, false);
        connection->exec("PRAGMA foreign_keys = ON");
        if (i == 0 && !memory) connection->exec("PRAGMA journal_mode = WAL");
        // What is acknowledged (an account, a new password, an answer) survives a power loss.
        connection->exec("PRAGMA synchronous = FULL");
        if (!memory) {
            connection->exec("PRAGMA mmap_size = 1073741824");
            sqlite3_wal_hook(connection->handle(), &Impl::onWalCommit, impl_.get());
        }
        if (i == 0) {
            // Migrate with the first connection, each step in its own transaction.
            int version = 0;
            {
                Statement s(*connection, "PRAGMA user_version");
                if (s.step()) version = static_cast<int>(s.integer(0));
            }
            if (version > kSchemaVersion)
                throw std::runtime_error("the data folder was written by a newer version (schema " +
                                         std::to_string(version) + ")");
            for (int v = version; v < kSchemaVersion; ++v) {
                Transaction tx(*connection);
                connection->exec(kMigrations[v]);
                connection->exec(("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
                tx.commit();
            }
            // The clean-up of old room deals selects by age: without this index it scans
            // the whole table.
            connection->exec(
                "CREATE INDEX IF NOT EXISTS room_deals_by_age ON room_deals(created_ms)");
            connection->exec(kAccountAndGameTables);
        }
        impl_->pool.add(std::move(connection));
    }
    impl_->loadRank();
    if (!memory) {
        impl_->scoreWriter = std::make_unique<Connection>(path, false);
        impl_->scoreWriter->exec("PRAGMA foreign_keys = ON");
        // An upload is answered only once its batch would survive a power loss: a batch of
        // addDealtGameScores syncs the log at its commit (FULL); the committer's batches
        // (addDealtGameScoresBeforeSync) commit at NORMAL, and its sync thread syncs the log
        // (LogFile) while the next batch is written.
        impl_->scoreWriter->exec("PRAGMA synchronous = FULL");
        impl_->scoreWriter->exec("PRAGMA mmap_size = 1073741824");
        // A small page cache: at the end of every commit SQLite runs a loop over its page
        // cache that grows with the cache (at 256 MiB, half of the writer's time in perf);
        // unchanged pages are read through the memory map anyway. 1,024 pages hold the
        // changes of a batch of about 1,000 games before they spill into the log early.
        impl_->scoreWriter->exec("PRAGMA cache_size = -4096");
        // When the log starts again after a burst, give its file back down to 64 MiB.
        impl_->scoreWriter->exec("PRAGMA journal_size_limit = 67108864");
        sqlite3_wal_hook(impl_->scoreWriter->handle(), &Impl::onWalCommit, impl_.get());
        impl_->log.path = path + "-wal";
        impl_->checkpointConnection = std::make_unique<Connection>(path, false);
        // A connection learns that the file is in WAL mode on its first read; until then a
        // checkpoint through it does nothing at all (and reports -1 frames).
        impl_->checkpointConnection->exec("SELECT COUNT(*) FROM sqlite_master");
        impl_->checkpointer = std::thread([impl = impl_.get()] { impl->runCheckpoints(); });
    }
    std::lock_guard writeLock(impl_->scoreWriteMutex);
    impl_->refreshTop();
}

SqliteStorage::~SqliteStorage() {
    impl_->stopCheckpoints();
}

int SqliteStorage::schemaVersion() {
    Impl::Lease db(*impl_);
    Statement s(*db, "PRAGMA user_version");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

std::string SqliteStorage::journalMode() {
    Impl::Lease db(*impl_);
    Statement s(*db, "PRAGMA journal_mode");
    return s.step() ? s.text(0) : std::string();
}

}  // namespace qz::server
