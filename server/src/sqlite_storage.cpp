// SQLite storage: schema and migrations, accounts, scores with the rank index, resets,
// outbox, question bank, askers, room deals, submissions, audience counters, play-along
// episodes.
#include "server/sqlite_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rank_index.hpp"
#include "server/private_files.hpp"
#include "server/random.hpp"
#include "sqlite_db.hpp"
#include "top_board.hpp"

namespace qz::server {

namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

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

// The leaderboard's order lives in memory (rank_index.hpp), loaded once at open and updated
// with each score: a player's rank and the top of the board need no query.
UserRecord readUser(Statement& s) {
    UserRecord user;
    user.rowId = s.integer(0);
    user.id = s.text(1);
    user.publicId = s.text(2);
    user.firstName = s.text(3);
    user.lastName = s.text(4);
    user.nickname = s.text(5);
    user.email = s.text(6);
    user.passwordHash = s.text(7);
    user.score = s.integer(8);
    user.gamesPlayed = s.integer(9);
    return user;
}

#define QZ_USER_COLUMNS                                                                     \
    "row_id, id, public_id, first_name, last_name, nickname, email, password_hash, score, " \
    "games_played"

}  // namespace

struct SqliteStorage::Impl {
    std::mutex poolMutex;
    std::condition_variable poolFree;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<Connection*> idle;

    std::mutex scoreWriteMutex;   // one score batch at a time, transaction and index together
    std::shared_mutex rankMutex;  // guards the rank index; taken after any other lock
    RankIndex rank;
    // Each player's standing in memory too, so that a leaderboard read needs no query.
    struct Cell {
        std::int64_t score = 0;
        std::int64_t gamesPlayed = 0;
    };
    std::unordered_map<std::string, std::int64_t> rowOfId;  // idUser -> row; under rankMutex

    // The account of row now answers to newCredential only (once its row is committed).
    void renameCredential(const std::string& oldCredential, const std::string& newCredential,
                          std::int64_t row) {
        std::unique_lock hold(rankMutex);
        rowOfId.erase(oldCredential);
        rowOfId[newCredential] = row;
    }
    std::vector<Cell> cells;  // by row; under rankMutex

    // The top of the board, republished by whoever changed the tree (under scoreWriteMutex),
    // so that readers never rebuild it.
    TopBoard topBoard;

    class Lease {
      public:
        explicit Lease(Impl& impl) : impl_(impl) {
            std::unique_lock lock(impl_.poolMutex);
            impl_.poolFree.wait(lock, [&] { return !impl_.idle.empty(); });
            connection_ = impl_.idle.back();
            impl_.idle.pop_back();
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

      private:
        Impl& impl_;
        Connection* connection_;
    };

    void loadRank() {
        Lease db(*this);
        std::unique_lock lock(rankMutex);
        rank.clear();
        rowOfId.clear();
        cells.clear();
        {
            Statement count(*db, "SELECT COUNT(*), COALESCE(MAX(row_id), 0) FROM users");
            if (count.step()) {
                rowOfId.reserve(static_cast<std::size_t>(count.integer(0)));
                cells.reserve(static_cast<std::size_t>(count.integer(1)) + 1);
            }
        }
        Statement s(*db, "SELECT row_id, id, score, games_played FROM users");
        while (s.step()) {
            const std::int64_t rowId = s.integer(0);
            rank.add(rowId, s.integer(2));
            rowOfId.emplace(s.text(1), rowId);
            setCell(rowId, s.integer(2), s.integer(3));
        }
    }

    // Publishes the board's first rows after a change; scoreWriteMutex held, db free to read.
    void refreshTop(Connection& db) {
        std::vector<TopBoard::Row> rows;
        const std::size_t depth = topBoard.depth();
        rows.reserve(depth);
        {
            std::unique_lock lock(rankMutex);  // a deeper board is rebuilt inside the index
            for (const RankIndex::Entry& entry : rank.top(depth)) {
                const Cell& cell = cells[static_cast<std::size_t>(entry.rowId)];
                rows.push_back({entry.rowId, cell.score, cell.gamesPlayed});
            }
        }
        // Only players new to the top are looked up.
        topBoard.update(rows, [&db](std::int64_t rowId) -> std::optional<TopBoard::Names> {
            Statement names(db, "SELECT id, public_id, nickname FROM users WHERE row_id = ?");
            names.bind(1, rowId);
            if (!names.step()) return std::nullopt;
            return TopBoard::Names{names.text(0), names.text(1), names.text(2)};
        });
    }
    // After a credential changed: the top board holds credentials, so it is looked up anew.
    void republishTop(Connection& db) {
        std::lock_guard writeLock(scoreWriteMutex);
        topBoard.reset();
        refreshTop(db);
    }
    // The same, on the score writer's connection or a pooled one; no lease may be held.
    void refreshTop() {
        std::optional<Lease> lease;
        if (!scoreWriter) lease.emplace(*this);
        refreshTop(scoreWriter ? *scoreWriter : **lease);
    }

    void setCell(std::int64_t rowId, std::int64_t score, std::int64_t gamesPlayed) {
        const auto index = static_cast<std::size_t>(rowId);
        if (cells.size() <= index) cells.resize(index + 1);
        cells[index] = {score, gamesPlayed};
    }

    // Checkpoints run on a thread of their own, so that a commit never waits for the copy of
    // the log into the database and its sync to disk; each commit that leaves the log long
    // wakes it, and it looks once a second anyway.
    std::unique_ptr<Connection> checkpointConnection;
    // Score batches write through a connection of their own (one writer at a time, its own
    // sync setting); it reads pages through the memory map.
    std::unique_ptr<Connection> scoreWriter;
    std::thread checkpointer;
    std::mutex checkpointMutex;
    std::condition_variable checkpointWake;
    bool checkpointWanted = false;
    bool checkpointStop = false;

    std::atomic<int> logPages{0};  // length of the log after the latest commit
    // Frames of the log already copied into the database by the latest checkpoint.
    std::atomic<int> backfilledPages{0};

    // The log only starts again from its beginning when a write begins with every frame of it
    // copied, and under steady writes the background checkpoint never gets there by itself (a
    // commit always lands during its copy). So once the log passes kRestartPages, the score
    // writer finishes the copy itself between two batches when little is left (at most
    // kCatchUpPages, a pause of 5 to 50 ms with the syncs), and its next batch starts the log
    // again: the log stays near kRestartPages instead of growing until a long truncation. Past
    // kLongLogPages (the background cannot keep up at all) it copies whatever is left.
    static constexpr int kRestartPages = 8192;   // 32 MiB of 4 KiB pages
    static constexpr int kCatchUpPages = 512;    // 2 MiB
    static constexpr int kLongLogPages = 65536;  // 256 MiB

    void keepLogShort(Connection& db) {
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

    // The score writer's log file, synced by the committer's sync thread: with the score
    // writer at synchronous = NORMAL a commit only writes its frames, and one fdatasync of the
    // file afterwards makes every frame written before it durable (the frames of a restarted
    // log overwrite only frames already copied into the database and synced there).
    struct LogFile {
        std::string path;
        std::mutex mutex;
        int fd = -1;
        ino_t inode = 0;
        bool writerDurable = true;  // the score writer's synchronous setting: FULL or NORMAL
        ~LogFile() {
            if (fd >= 0) ::close(fd);
        }
        void setWriterDurable(Connection& db, bool durable) {
            if (durable == writerDurable) return;
            db.exec(durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
            writerDurable = durable;
        }
        void sync() {
            std::lock_guard lock(mutex);
            // The log is only removed when the last connection closes; should it have been
            // made anew anyway, the new file is the one to sync.
            struct stat now {};
            if (::stat(path.c_str(), &now) != 0)
                throw std::runtime_error("no log file to sync: " +
                                         std::string(std::strerror(errno)));
            if (fd < 0 || now.st_ino != inode) {
                if (fd >= 0) ::close(fd);
                fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0)
                    throw std::runtime_error("the log file cannot be opened: " +
                                             std::string(std::strerror(errno)));
                inode = now.st_ino;
            }
            if (::fdatasync(fd) != 0)
                throw std::runtime_error("the log file cannot be synced: " +
                                         std::string(std::strerror(errno)));
        }
    };
    LogFile log;

    static int onWalCommit(void* self, sqlite3*, const char*, int pages) {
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

    void runCheckpoints() {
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

    void stopCheckpoints() {
        if (!checkpointer.joinable()) return;
        {
            std::lock_guard lock(checkpointMutex);
            checkpointStop = true;
        }
        checkpointWake.notify_one();
        checkpointer.join();
    }

    std::atomic<bool> versionStale{true};  // set after each content change made here
    std::atomic<std::int64_t> versionReadAtMs{0};
    std::atomic<std::int64_t> version{0};

    void bumpContentVersion(Connection& db) {
        Statement(db,
                  "UPDATE meta SET value = CAST(value AS INTEGER) + 1 "
                  "WHERE key = 'content_version'")
            .run();
    }
};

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
        impl_->idle.push_back(connection.get());
        impl_->connections.push_back(std::move(connection));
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

CreateUserResult SqliteStorage::createUser(const NewUser& user) {
    std::int64_t rowId = 0;
    {
        Impl::Lease db(*impl_);
        Transaction tx(*db);
        {
            Statement s(*db, "SELECT 1 FROM users WHERE email = ?");
            s.bind(1, user.email);
            if (s.step()) return CreateUserResult::emailTaken;
        }
        {
            Statement s(*db, "SELECT 1 FROM users WHERE nickname = ?");
            s.bind(1, user.nickname);
            if (s.step()) return CreateUserResult::nicknameTaken;
        }
        Statement insert(*db,
                         "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
                         "password_hash, age, gender, canton, created_ms) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, user.id).bind(2, user.publicId).bind(3, user.firstName);
        insert.bind(4, user.lastName).bind(5, user.nickname).bind(6, user.email);
        insert.bind(7, user.passwordHash);
        if (user.age) {
            insert.bind(8, static_cast<std::int64_t>(*user.age));
        } else {
            insert.bindNull(8);
        }
        insert.bind(9, user.gender).bind(10, user.canton).bind(11, user.createdMs);
        insert.run();
        rowId = sqlite3_last_insert_rowid((*db).handle());
        tx.commit();
    }
    // Nobody knows the new id before this returns, so no score can come in between. With no
    // points and the newest row, the player comes last: the top only changes on a short board.
    std::lock_guard writeLock(impl_->scoreWriteMutex);
    bool onTheBoard = false;
    {
        std::unique_lock rankLock(impl_->rankMutex);
        impl_->rank.add(rowId, 0);
        impl_->rowOfId.emplace(user.id, rowId);
        impl_->setCell(rowId, 0, 0);
        onTheBoard = impl_->rank.size() <= impl_->topBoard.depth();
    }
    if (onTheBoard) impl_->refreshTop();
    return CreateUserResult::created;
}

std::optional<UserRecord> SqliteStorage::userByEmail(std::string_view email) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT " QZ_USER_COLUMNS " FROM users WHERE email = ?");
    s.bind(1, email);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

std::optional<UserRecord> SqliteStorage::userById(std::string_view id) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT " QZ_USER_COLUMNS " FROM users WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

bool SqliteStorage::replaceCredential(std::string_view credential, std::string_view newCredential) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::int64_t rowId = 0;
    {
        Statement s(*db, "SELECT row_id FROM users WHERE id = ?");
        s.bind(1, credential);
        if (!s.step()) return false;
        rowId = s.integer(0);
    }
    Statement(*db, "UPDATE users SET id = ? WHERE row_id = ?")
        .bind(1, newCredential)
        .bind(2, rowId)
        .run();
    tx.commit();
    impl_->renameCredential(std::string(credential), std::string(newCredential), rowId);
    impl_->republishTop(*db);
    return true;
}

bool SqliteStorage::addGameScore(std::string_view userId, std::int64_t points, std::int64_t nowMs) {
    return addGameScores({GameScore{std::string(userId), points, nowMs}}).front();
}

std::vector<bool> SqliteStorage::addGameScores(const std::vector<GameScore>& games) {
    const std::vector<GameWrite> writes = addDealtGameScores(games);
    std::vector<bool> known(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) known[i] = writes[i] == GameWrite::counted;
    return known;
}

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

std::vector<ScoreEntry> SqliteStorage::topScores(int limit) {
    const std::size_t wanted = static_cast<std::size_t>(std::max(limit, 0));
    if (impl_->topBoard.want(wanted)) {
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
    standing.rank = impl_->rank.playersAbove(standing.score) + 1;
    return standing;
}

void SqliteStorage::createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                                        std::int64_t createdMs, std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    Statement(*db,
              "INSERT INTO password_resets(token_hash, user_row, created_ms, expires_ms) "
              "VALUES(?, ?, ?, ?)")
        .bind(1, tokenHash)
        .bind(2, userRowId)
        .bind(3, createdMs)
        .bind(4, expiresMs)
        .run();
}

ResetLinkState SqliteStorage::inspectPasswordReset(std::string_view tokenHash, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Statement s(*db,
                "SELECT r.expires_ms, r.used_ms, u.first_name FROM password_resets r "
                "JOIN users u ON u.row_id = r.user_row WHERE r.token_hash = ?");
    s.bind(1, tokenHash);
    ResetLinkState state;
    if (!s.step()) return state;
    state.firstName = s.text(2);
    if (s.integer(1) != 0) {
        state.state = ResetOutcome::used;
    } else if (s.integer(0) <= nowMs) {
        state.state = ResetOutcome::expired;
    } else {
        state.state = ResetOutcome::done;
    }
    return state;
}

ResetOutcome SqliteStorage::usePasswordReset(std::string_view tokenHash, std::int64_t nowMs,
                                             std::string_view newPasswordHash) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::int64_t userRow = 0;
    {
        Statement s(*db,
                    "SELECT user_row, expires_ms, used_ms FROM password_resets "
                    "WHERE token_hash = ?");
        s.bind(1, tokenHash);
        if (!s.step()) return ResetOutcome::unknown;
        if (s.integer(2) != 0) return ResetOutcome::used;
        if (s.integer(1) <= nowMs) return ResetOutcome::expired;
        userRow = s.integer(0);
    }
    std::string oldCredential;
    {
        Statement s(*db, "SELECT id FROM users WHERE row_id = ?");
        s.bind(1, userRow);
        if (s.step()) oldCredential = s.text(0);
    }
    const std::string newCredential = randomHex(16);
    Statement(*db, "UPDATE users SET password_hash = ?, id = ? WHERE row_id = ?")
        .bind(1, newPasswordHash)
        .bind(2, newCredential)
        .bind(3, userRow)
        .run();
    Statement(*db, "UPDATE password_resets SET used_ms = ? WHERE user_row = ? AND used_ms = 0")
        .bind(1, nowMs)
        .bind(2, userRow)
        .run();
    tx.commit();
    impl_->renameCredential(oldCredential, newCredential, userRow);
    impl_->republishTop(*db);
    return ResetOutcome::done;
}

std::int64_t SqliteStorage::queueMail(std::string_view recipient, std::string_view subject,
                                      std::string_view body, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "INSERT INTO outbox(recipient, subject, body, created_ms) VALUES(?, ?, ?, ?)")
        .bind(1, recipient)
        .bind(2, subject)
        .bind(3, body)
        .bind(4, nowMs)
        .run();
    return sqlite3_last_insert_rowid((*db).handle());
}

std::vector<MailRecord> SqliteStorage::mails(bool pendingOnly) {
    Impl::Lease db(*impl_);
    Statement s(*db,
                "SELECT id, recipient, subject, body, created_ms, sent_ms, attempts, last_error "
                "FROM outbox WHERE (? = 0 OR sent_ms = 0) ORDER BY id");
    s.bind(1, static_cast<std::int64_t>(pendingOnly ? 1 : 0));
    std::vector<MailRecord> out;
    while (s.step()) {
        MailRecord mail;
        mail.id = s.integer(0);
        mail.recipient = s.text(1);
        mail.subject = s.text(2);
        mail.body = s.text(3);
        mail.createdMs = s.integer(4);
        mail.sentMs = s.integer(5);
        mail.attempts = static_cast<int>(s.integer(6));
        mail.lastError = s.text(7);
        out.push_back(std::move(mail));
    }
    return out;
}

void SqliteStorage::markMailSent(std::int64_t id, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Statement(*db,
              "UPDATE outbox SET sent_ms = ?, attempts = attempts + 1, body = '', "
              "last_error = '' WHERE id = ?")
        .bind(1, nowMs)
        .bind(2, id)
        .run();
}

void SqliteStorage::markMailFailed(std::int64_t id, std::string_view error) {
    Impl::Lease db(*impl_);
    Statement(*db, "UPDATE outbox SET attempts = attempts + 1, last_error = ? WHERE id = ?")
        .bind(1, error)
        .bind(2, id)
        .run();
}

std::vector<bool> SqliteStorage::addQuestions(const std::vector<NewQuestion>& questions) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::vector<bool> added;
    added.reserve(questions.size());
    bool any = false;
    for (const NewQuestion& q : questions) {
        Statement s(*db,
                    "INSERT OR IGNORE INTO questions(question, answer1, answer2, answer3, "
                    "answer4, theme, category, source) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, q.question);
        for (int i = 0; i < 4; ++i) s.bind(2 + i, q.answers[static_cast<std::size_t>(i)]);
        s.bind(6, q.theme).bind(7, q.category).bind(8, q.source);
        s.run();
        bool isNew = sqlite3_changes((*db).handle()) > 0;
        any = any || isNew;
        added.push_back(isNew);
    }
    if (any) impl_->bumpContentVersion(*db);
    tx.commit();
    impl_->versionStale = true;
    return added;
}

std::int64_t SqliteStorage::questionCount() {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT COUNT(*) FROM questions");
    return s.step() ? s.integer(0) : 0;
}

std::vector<QuestionRecord> SqliteStorage::allQuestions() {
    Impl::Lease db(*impl_);
    Statement s(*db,
                "SELECT id, question, answer1, answer2, answer3, answer4, theme, category "
                "FROM questions ORDER BY id");
    std::vector<QuestionRecord> out;
    while (s.step()) {
        QuestionRecord q;
        q.id = s.integer(0);
        q.question = s.text(1);
        for (int i = 0; i < 4; ++i) q.answers[static_cast<std::size_t>(i)] = s.text(2 + i);
        q.theme = s.text(6);
        q.category = s.text(7);
        out.push_back(std::move(q));
    }
    return out;
}

void SqliteStorage::addAskers(const std::vector<NewAsker>& askers) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    for (const NewAsker& a : askers) {
        Statement(*db,
                  "INSERT INTO askers(name, job, theme, photo_file, photo_size) "
                  "VALUES(?, ?, ?, ?, ?)")
            .bind(1, a.name)
            .bind(2, a.job)
            .bind(3, a.theme)
            .bind(4, a.photoFile)
            .bind(5, a.photoSize)
            .run();
    }
    if (!askers.empty()) impl_->bumpContentVersion(*db);
    tx.commit();
    impl_->versionStale = true;
}

std::vector<AskerRecord> SqliteStorage::askers() {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT id, name, job, theme, photo_file, photo_size FROM askers ORDER BY id");
    std::vector<AskerRecord> out;
    while (s.step()) {
        AskerRecord a;
        a.id = s.integer(0);
        a.name = s.text(1);
        a.job = s.text(2);
        a.theme = s.text(3);
        a.photoFile = s.text(4);
        a.photoSize = s.integer(5);
        out.push_back(std::move(a));
    }
    return out;
}

std::int64_t SqliteStorage::contentVersion() {
    // Every deal asks; the store is read again after a change made here at once, and at
    // least once a second for a change made by another process (an import).
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (!impl_->versionStale.load() && now - impl_->versionReadAtMs.load() < 1000)
        return impl_->version.load();
    impl_->versionStale = false;
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'content_version'");
    const std::int64_t version = s.step() ? s.integer(0) : 0;
    impl_->version = version;
    impl_->versionReadAtMs = now;
    return version;
}

std::optional<std::string> SqliteStorage::roomDeal(std::string_view room,
                                                   std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT deal FROM room_deals WHERE room = ? AND created_ms >= ?");
    s.bind(1, room).bind(2, notBeforeMs);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

void SqliteStorage::purgeRoomDeals(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "DELETE FROM room_deals WHERE created_ms < ?").bind(1, notBeforeMs).run();
}

std::string SqliteStorage::keepRoomDeal(std::string_view room, std::string_view deal,
                                        std::int64_t nowMs, std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    {
        Statement s(*db, "SELECT deal FROM room_deals WHERE room = ? AND created_ms >= ?");
        s.bind(1, room).bind(2, notBeforeMs);
        if (s.step()) return s.text(0);
    }
    Statement(*db, "INSERT OR REPLACE INTO room_deals(room, deal, created_ms) VALUES(?, ?, ?)")
        .bind(1, room)
        .bind(2, deal)
        .bind(3, nowMs)
        .run();
    tx.commit();
    return std::string(deal);
}

std::int64_t SqliteStorage::addSubmission(const NewSubmission& submission) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::int64_t userRow = 0;
    {
        Statement s(*db, "SELECT row_id FROM users WHERE id = ?");
        s.bind(1, submission.userId);
        if (!s.step()) return 0;
        userRow = s.integer(0);
    }
    Statement(*db,
              "INSERT INTO submissions(user_row, question, correct_answer, wrong_answer1, "
              "wrong_answer2, wrong_answer3, photo_file, photo_original, photo_size, "
              "created_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, userRow)
        .bind(2, submission.question)
        .bind(3, submission.correctAnswer)
        .bind(4, submission.wrongAnswers[0])
        .bind(5, submission.wrongAnswers[1])
        .bind(6, submission.wrongAnswers[2])
        .bind(7, submission.photoFile)
        .bind(8, submission.photoOriginal)
        .bind(9, submission.photoSize)
        .bind(10, submission.createdMs)
        .run();
    std::int64_t id = sqlite3_last_insert_rowid((*db).handle());
    tx.commit();
    return id;
}

std::vector<SubmissionRecord> SqliteStorage::submissions() {
    Impl::Lease db(*impl_);
    Statement s(*db,
                "SELECT s.id, u.nickname, u.email, s.question, s.correct_answer, "
                "s.wrong_answer1, s.wrong_answer2, s.wrong_answer3, s.photo_file, "
                "s.photo_original, s.photo_size, s.created_ms FROM submissions s "
                "JOIN users u ON u.row_id = s.user_row ORDER BY s.id");
    std::vector<SubmissionRecord> out;
    while (s.step()) {
        SubmissionRecord r;
        r.id = s.integer(0);
        r.nickname = s.text(1);
        r.email = s.text(2);
        r.question = s.text(3);
        r.correctAnswer = s.text(4);
        for (int i = 0; i < 3; ++i) r.wrongAnswers[static_cast<std::size_t>(i)] = s.text(5 + i);
        r.photoFile = s.text(8);
        r.photoOriginal = s.text(9);
        r.photoSize = s.integer(10);
        r.createdMs = s.integer(11);
        out.push_back(std::move(r));
    }
    return out;
}

void SqliteStorage::countAudienceHit(std::string_view platform, std::string_view day) {
    Impl::Lease db(*impl_);
    Statement(*db,
              "INSERT INTO audience_hits(platform, day, hits) VALUES(?, ?, 1) "
              "ON CONFLICT(platform, day) DO UPDATE SET hits = hits + 1")
        .bind(1, platform)
        .bind(2, day)
        .run();
}

std::int64_t SqliteStorage::audienceHits(std::string_view platform) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT COALESCE(SUM(hits), 0) FROM audience_hits WHERE platform = ?");
    s.bind(1, platform);
    return s.step() ? s.integer(0) : 0;
}

void SqliteStorage::seedSyntheticUsers(std::int64_t count,
                                       const std::function<void(std::int64_t)>& progress) {
    {
        Impl::Lease db(*impl_);
        Transaction tx(*db);
        std::int64_t base = 0;
        {
            Statement s(*db, "SELECT COALESCE(MAX(row_id), 0) FROM users");
            if (s.step()) base = s.integer(0);
        }
        std::uint64_t mix = randomU64();
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::int64_t n = base + i;
            const std::string tag = std::to_string(n);
            // splitmix64: cheap, well spread scores; the ids come from the system's generator.
            mix += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = mix;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            const std::int64_t games = static_cast<std::int64_t>(z % 200);
            const std::int64_t score = games * static_cast<std::int64_t>((z >> 16) % 160);
            Statement s(*db,
                        "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
                        "password_hash, gender, canton, score, games_played, created_ms) "
                        "VALUES(?, ?, 'Joueur', ?, ?, ?, '!', '', '', ?, ?, 0)");
            s.bind(1, randomHex(16)).bind(2, "p" + randomHex(8)).bind(3, tag);
            s.bind(4, "joueur_" + tag).bind(5, "joueur" + tag + "@exemple.invalid");
            s.bind(6, score).bind(7, games);
            s.run();
            if (progress && i % 100000 == 0) progress(i);
        }
        tx.commit();
    }
    impl_->loadRank();
    {
        std::lock_guard writeLock(impl_->scoreWriteMutex);
        impl_->topBoard.reset();
        impl_->refreshTop();
    }
    if (progress && count % 100000 != 0) progress(count);
}

// ---- Broadcast play-along episodes ---------------------------------------------------------

namespace {

#define QZ_EPISODE_COLUMNS                                                                 \
    "id, title, message, state, in_ads, fingerprint_file, fingerprint_size, script_file, " \
    "script_size, opens_ms, created_ms, on_air_ms, ads_since_ms"

EpisodeRecord readEpisode(Statement& s) {
    EpisodeRecord e;
    e.id = s.integer(0);
    e.title = s.text(1);
    e.message = s.text(2);
    e.open = s.text(3) == "open";
    e.inAds = s.integer(4) != 0;
    e.fingerprint = {s.text(5), s.text(5), s.integer(6)};
    e.script = {s.text(7), s.text(7), s.integer(8)};
    e.opensMs = s.integer(9);
    e.createdMs = s.integer(10);
    e.onAirMs = s.integer(11);
    e.adsSinceMs = s.integer(12);
    return e;
}

void readEpisodePhotos(Connection& db, EpisodeRecord& e) {
    Statement s(db,
                "SELECT filename, file, size FROM episode_photos WHERE episode_id = ? "
                "ORDER BY rowid");
    s.bind(1, e.id);
    while (s.step()) e.photos.push_back({s.text(0), s.text(1), s.integer(2)});
}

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
        Statement s(db,
                    "SELECT question, choice, bet, point FROM episode_answers "
                    "WHERE episode_id = ? AND user_row = ? ORDER BY question");
        s.bind(1, episodeId).bind(2, userRow);
        while (s.step())
            standing.answers.push_back({s.integer(0), s.text(1), s.integer(2), s.integer(3)});
    }
    if (ranked) {
        // Both counts walk the (episode, score) index: the first over the better scores, the
        // second only over the players level with this one.
        Statement s(db,
                    "SELECT (SELECT COUNT(*) FROM episode_scores "
                    "        WHERE episode_id = ?1 AND score > ?2) + "
                    "       (SELECT COUNT(*) FROM episode_scores "
                    "        WHERE episode_id = ?1 AND score = ?2 AND total_response_ms < ?3)");
        s.bind(1, episodeId).bind(2, standing.score).bindReal(3, standing.totalResponseMs);
        standing.rank = s.step() ? s.integer(0) + 1 : 0;
    }
    return standing;
}

// A deferred transaction for a consistent read across several statements.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(Connection& db) : db_(db) { db_.exec("BEGIN"); }
    ~ReadSnapshot() { sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  private:
    Connection& db_;
};

}  // namespace

std::int64_t SqliteStorage::createEpisode(const NewEpisode& episode) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    Statement(*db,
              "INSERT INTO episodes(title, message, fingerprint_file, fingerprint_size, "
              "script_file, script_size, created_ms) VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind(1, episode.title)
        .bind(2, episode.message)
        .bind(3, episode.fingerprint.file)
        .bind(4, episode.fingerprint.size)
        .bind(5, episode.script.file)
        .bind(6, episode.script.size)
        .bind(7, episode.createdMs)
        .run();
    const std::int64_t id = sqlite3_last_insert_rowid((*db).handle());
    for (const EpisodeFile& photo : episode.photos) {
        Statement(*db,
                  "INSERT INTO episode_photos(episode_id, filename, file, size) "
                  "VALUES(?, ?, ?, ?)")
            .bind(1, id)
            .bind(2, photo.name)
            .bind(3, photo.file)
            .bind(4, photo.size)
            .run();
    }
    tx.commit();
    return id;
}

void SqliteStorage::deleteEpisode(std::int64_t id) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    {
        Statement s(*db, "SELECT 1 FROM episode_answers WHERE episode_id = ? LIMIT 1");
        s.bind(1, id);
        if (s.step()) throw std::runtime_error("an episode with answers is kept");
    }
    Statement(*db, "DELETE FROM episode_photos WHERE episode_id = ?").bind(1, id).run();
    Statement(*db, "DELETE FROM episode_scores WHERE episode_id = ?").bind(1, id).run();
    Statement(*db, "DELETE FROM episodes WHERE id = ?").bind(1, id).run();
    tx.commit();
}

std::optional<EpisodeRecord> SqliteStorage::episode(std::int64_t id) {
    Impl::Lease db(*impl_);
    ReadSnapshot snapshot(*db);
    std::optional<EpisodeRecord> e;
    {
        Statement s(*db, "SELECT " QZ_EPISODE_COLUMNS " FROM episodes WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        e = readEpisode(s);
    }
    readEpisodePhotos(*db, *e);
    return e;
}

std::vector<EpisodeRecord> SqliteStorage::episodes() {
    Impl::Lease db(*impl_);
    ReadSnapshot snapshot(*db);
    std::vector<EpisodeRecord> out;
    {
        Statement s(*db, "SELECT " QZ_EPISODE_COLUMNS " FROM episodes ORDER BY id");
        while (s.step()) out.push_back(readEpisode(s));
    }
    for (EpisodeRecord& e : out) readEpisodePhotos(*db, e);
    return out;
}

std::optional<EpisodeRecord> SqliteStorage::servedEpisode() {
    Impl::Lease db(*impl_);
    ReadSnapshot snapshot(*db);
    std::optional<EpisodeRecord> e;
    {
        Statement s(*db, "SELECT " QZ_EPISODE_COLUMNS
                         " FROM episodes WHERE state = 'open' "
                         "ORDER BY opens_ms DESC, id DESC LIMIT 1");
        if (!s.step()) return std::nullopt;
        e = readEpisode(s);
    }
    readEpisodePhotos(*db, *e);
    return e;
}

bool SqliteStorage::setEpisodeOpen(std::int64_t id, bool open, std::int64_t nowMs,
                                   const std::optional<std::string>& message) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    if (open) {
        // Opening puts the programme on the air now, out of any break.
        Statement(*db,
                  "UPDATE episodes SET state = 'open', opens_ms = ?1, on_air_ms = ?1, "
                  "in_ads = 0, ads_since_ms = 0 WHERE id = ?2")
            .bind(1, nowMs)
            .bind(2, id)
            .run();
    } else {
        Statement(*db, "UPDATE episodes SET state = 'closed' WHERE id = ?").bind(1, id).run();
    }
    if (sqlite3_changes((*db).handle()) != 1) return false;
    if (message)
        Statement(*db, "UPDATE episodes SET message = ? WHERE id = ?")
            .bind(1, *message)
            .bind(2, id)
            .run();
    tx.commit();
    return true;
}

bool SqliteStorage::setEpisodeAds(std::int64_t id, bool inAds, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    {
        Statement s(*db, "SELECT 1 FROM episodes WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return false;
    }
    // The programme stands still during a break: its end moves the programme's start on by
    // the break's length. A repeated "on" or "off" changes nothing.
    if (inAds) {
        Statement(*db,
                  "UPDATE episodes SET in_ads = 1, ads_since_ms = ?1 WHERE id = ?2 AND in_ads = 0")
            .bind(1, nowMs)
            .bind(2, id)
            .run();
    } else {
        Statement(*db,
                  "UPDATE episodes SET in_ads = 0, on_air_ms = on_air_ms + "
                  "MAX(0, ?1 - ads_since_ms) * (ads_since_ms > 0), ads_since_ms = 0 "
                  "WHERE id = ?2 AND in_ads <> 0")
            .bind(1, nowMs)
            .bind(2, id)
            .run();
    }
    tx.commit();
    return true;
}

bool SqliteStorage::setEpisodeOnAir(std::int64_t id, std::int64_t onAirMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "UPDATE episodes SET on_air_ms = ? WHERE id = ?")
        .bind(1, onAirMs)
        .bind(2, id)
        .run();
    return sqlite3_changes((*db).handle()) == 1;
}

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
        if (!onlyRow) return 0;
    }
    int settled = 0;
    for (const std::int64_t question : questions) {
        // The players of the episode with no answer to this question, with their score now.
        std::vector<std::pair<std::int64_t, std::int64_t>> missing;
        {
            Statement s(*db,
                        "SELECT s.user_row, s.score FROM episode_scores s "
                        "WHERE s.episode_id = ?1 AND (?3 IS NULL OR s.user_row = ?3) AND "
                        "NOT EXISTS (SELECT 1 FROM episode_answers a WHERE a.episode_id = ?1 "
                        "AND a.user_row = s.user_row AND a.question = ?2)");
            s.bind(1, episodeId).bind(2, question);
            if (onlyRow) s.bind(3, *onlyRow);
            while (s.step()) missing.emplace_back(s.integer(0), s.integer(1));
        }
        for (const auto& [row, score] : missing) {
            // The final halves the score of a player who does not answer, rounded up, as a
            // wrong answer does; any other question counts nothing.
            const std::int64_t half = score >= 0 ? (score + 1) / 2 : score / 2;
            const std::int64_t point = question >= finalFirst ? half - score : 0;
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
    for (const EpisodeAnswerRecord& given : before.answers) {
        if (given.question == answer.question) {
            result.outcome = AnswerOutcome::alreadyAnswered;
            result.standing = before;
            return result;
        }
    }
    const AnswerDecision decision = decide(before);
    if (!decision.accepted) {
        result.outcome = AnswerOutcome::refused;
        result.refusal = decision.refusal;
        result.standing = before;
        return result;
    }
    Statement(*db,
              "INSERT INTO episode_answers(episode_id, user_row, question, choice, "
              "response_time_ms, bet, point, device_id, answered_ms) "
              "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, answer.episodeId)
        .bind(2, *userRow)
        .bind(3, answer.question)
        .bind(4, answer.choice)
        .bindReal(5, answer.responseTimeMs)
        .bind(6, decision.bet)
        .bind(7, decision.point)
        .bind(8, answer.deviceId)
        .bind(9, answer.answeredMs)
        .run();
    Statement(*db,
              "INSERT INTO episode_scores(episode_id, user_row, score, total_response_ms) "
              "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(episode_id, user_row) DO UPDATE SET "
              "score = score + ?3, total_response_ms = total_response_ms + ?4")
        .bind(1, answer.episodeId)
        .bind(2, *userRow)
        .bind(3, decision.point)
        .bindReal(4, answer.responseTimeMs)
        .run();
    result.standing = readStanding(*db, answer.episodeId, *userRow);
    tx.commit();
    result.outcome = AnswerOutcome::counted;
    return result;
}

std::optional<EpisodeStanding> SqliteStorage::episodeStanding(std::int64_t episodeId,
                                                              std::string_view userId) {
    Impl::Lease db(*impl_);
    ReadSnapshot snapshot(*db);
    const auto userRow = userRowOf(*db, userId);
    if (!userRow) return std::nullopt;
    return readStanding(*db, episodeId, *userRow);
}

// ---------------------------------------------------------------- confirmed registrations

bool SqliteStorage::nicknameTaken(std::string_view nickname) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT 1 FROM users WHERE nickname = ?");
    s.bind(1, nickname);
    return s.step();
}

void SqliteStorage::addPendingAccount(const NewUser& user, std::string_view tokenHash,
                                      std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    Statement insert(*db,
                     "INSERT INTO pending_accounts(token_hash, id, public_id, first_name, "
                     "last_name, nickname, email, password_hash, age, gender, canton, "
                     "created_ms, expires_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, tokenHash).bind(2, user.id).bind(3, user.publicId).bind(4, user.firstName);
    insert.bind(5, user.lastName).bind(6, user.nickname).bind(7, user.email);
    insert.bind(8, user.passwordHash);
    if (user.age) {
        insert.bind(9, static_cast<std::int64_t>(*user.age));
    } else {
        insert.bindNull(9);
    }
    insert.bind(10, user.gender).bind(11, user.canton).bind(12, user.createdMs);
    insert.bind(13, expiresMs);
    insert.run();
}

ConfirmOutcome SqliteStorage::confirmPendingAccount(std::string_view tokenHash,
                                                    std::int64_t nowMs) {
    NewUser user;
    {
        Impl::Lease db(*impl_);
        Transaction tx(*db);
        {
            Statement s(*db,
                        "SELECT id, public_id, first_name, last_name, nickname, email, "
                        "password_hash, age, gender, canton, created_ms, expires_ms, used_ms "
                        "FROM pending_accounts WHERE token_hash = ?");
            s.bind(1, tokenHash);
            if (!s.step()) return ConfirmOutcome::unknown;
            if (s.integer(12) != 0) return ConfirmOutcome::used;
            if (s.integer(11) <= nowMs) return ConfirmOutcome::expired;
            user.id = s.text(0);
            user.publicId = s.text(1);
            user.firstName = s.text(2);
            user.lastName = s.text(3);
            user.nickname = s.text(4);
            user.email = s.text(5);
            user.passwordHash = s.text(6);
            if (!s.isNull(7)) user.age = static_cast<int>(s.integer(7));
            user.gender = s.text(8);
            user.canton = s.text(9);
            user.createdMs = s.integer(10);
        }
        // Spent before the account is made: a second click finds it used, never two accounts.
        Statement(*db, "UPDATE pending_accounts SET used_ms = ? WHERE token_hash = ?")
            .bind(1, nowMs)
            .bind(2, tokenHash)
            .run();
        tx.commit();
    }
    switch (createUser(user)) {
        case CreateUserResult::created:
            return ConfirmOutcome::created;
        case CreateUserResult::emailTaken:
            return ConfirmOutcome::emailTaken;
        case CreateUserResult::nicknameTaken:
            return ConfirmOutcome::nicknameTaken;
    }
    return ConfirmOutcome::unknown;
}

void SqliteStorage::purgePendingAccounts(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "DELETE FROM pending_accounts WHERE expires_ms < ?").bind(1, notBeforeMs).run();
}

void SqliteStorage::purgeCountedGames(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "DELETE FROM counted_games WHERE dealt_ms < ?").bind(1, notBeforeMs).run();
}

}  // namespace qz::server
