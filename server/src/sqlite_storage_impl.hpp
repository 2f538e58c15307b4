// The inside of SqliteStorage, shared by its files: the connection pool, the rank index that
// answers the leaderboard from memory, the score writer with its checkpoint thread, and the
// cache of the content version. Each part's code has a file of its own (sqlite_rank.cpp,
// sqlite_score_writer.cpp, sqlite_content_version.cpp), and so has each section of storage.hpp
// (sqlite_accounts.cpp, sqlite_scores.cpp, ...).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rank_index.hpp"
#include "server/sqlite_storage.hpp"
#include "sqlite_db.hpp"
#include "storage_rows.hpp"
#include "store_shared.hpp"
#include "top_board.hpp"

namespace qz::server {

using sqlite::Connection;
using sqlite::ReadSnapshot;
using sqlite::Statement;
using sqlite::Transaction;

struct SqliteStorage::Impl {
    // ---- The connection pool ----
    ConnectionPool<Connection> pool;

    /// One pooled connection, held for the lease's lifetime (waits for a free one).
    class Lease : public PooledConnection<Connection> {
      public:
        explicit Lease(Impl& impl) : PooledConnection(impl.pool) {}
    };

    // ---- The rank index and the top of the board (sqlite_rank.cpp) ----
    std::mutex scoreWriteMutex;   // one score batch at a time, transaction and index together
    std::shared_mutex rankMutex;  // guards the rank index; taken after any other lock
    RankIndex rank;
    // Each player's standing in memory too, so that a leaderboard read needs no query.
    struct Cell {
        std::int64_t score = 0;
        std::int64_t gamesPlayed = 0;
    };
    std::unordered_map<std::string, std::int64_t> rowOfId;  // idUser -> row; under rankMutex
    std::vector<Cell> cells;                                // by row; under rankMutex

    // The top of the board, republished by whoever changed the tree (under scoreWriteMutex),
    // so that readers never rebuild it.
    TopBoard topBoard;

    // The account of row now answers to newCredential only (once its row is committed).
    void renameCredential(const std::string& oldCredential, const std::string& newCredential,
                          std::int64_t row);
    void loadRank();
    // Publishes the board's first rows after a change; scoreWriteMutex held, db free to read.
    void refreshTop(Connection& db);
    // After a credential changed: the top board holds credentials, so it is looked up anew.
    void republishTop(Connection& db);
    // The same, on the score writer's connection or a pooled one; no lease may be held.
    void refreshTop();
    void setCell(std::int64_t rowId, std::int64_t score, std::int64_t gamesPlayed);

    // ---- The score writer and the checkpoint thread (sqlite_score_writer.cpp) ----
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

    void keepLogShort(Connection& db);
    static int onWalCommit(void* self, sqlite3*, const char*, int pages);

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
    void runCheckpoints();
    void stopCheckpoints();

    // ---- The content version cache (sqlite_content_version.cpp) ----
    ContentVersionCache versionCache;  // marked stale after each content change made here

    void bumpContentVersion(Connection& db);
};

}  // namespace qz::server
