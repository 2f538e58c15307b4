// Group commit of score uploads: concurrent requests hand their game to one committer thread,
// which writes everything waiting in a single transaction and only then answers each of them.
// With a log sync given, a batch's commit is not waited for on the disk: a second thread syncs
// the log while the next batch is written, and answers a batch once a sync that began after its
// commit has returned (so an answer still means the game survives a power loss).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/storage.hpp"

namespace qz::server {

/// How one submitted game ended.
enum class ScoreOutcome {
    counted,         ///< committed to the account
    unknownPlayer,   ///< no account has this id; nothing written
    alreadyCounted,  ///< its dealt game was counted before (by any process); nothing written
    overlapping,     ///< dealt before the player's previous counted upload (on any process)
    failed,          ///< its batch could not be committed; nothing of the batch was kept
};

class ScoreCommitter {
  public:
    /// Writes one batch in one transaction: what became of each game; throws when the batch
    /// cannot be committed.
    using CommitBatch = std::function<std::vector<GameWrite>(const std::vector<GameScore>&)>;
    /// Called once per submitted game, on the committer thread, after its batch ended.
    using Done = std::function<void(ScoreOutcome)>;
    /// Makes every batch committed before it began survive a power loss; throws when it cannot.
    using SyncLog = std::function<void()>;

    /// Starts the committer thread; at most `maxBatch` games go into one transaction. Without
    /// `sync`, a commit is durable when it returns and its games are answered at once.
    explicit ScoreCommitter(CommitBatch commit, std::size_t maxBatch = 4096, SyncLog sync = {});
    /// Commits and answers everything already submitted, then stops the thread.
    ~ScoreCommitter();
    ScoreCommitter(const ScoreCommitter&) = delete;
    ScoreCommitter& operator=(const ScoreCommitter&) = delete;

    /// Queues a game; `done` runs once its batch is committed (or has failed).
    void submit(GameScore game, Done done);
    /// Queues a game and blocks until its batch ended.
    ScoreOutcome submitAndWait(GameScore game);
    /// Blocks until every game submitted so far has been answered.
    void waitIdle();

    /// Batches written so far (committed or failed), and the games they held.
    std::uint64_t batchCount() const;
    std::uint64_t gameCount() const;

  private:
    struct Pending {
        GameScore game;
        Done done;
    };
    /// A committed batch waiting for its sync: who to answer, and with what.
    struct Committed {
        std::vector<Done> done;
        std::vector<ScoreOutcome> outcomes;
    };
    void run();
    void runSyncs();
    static void answer(Committed& batch);

    CommitBatch commit_;
    std::size_t maxBatch_;
    SyncLog sync_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable syncWake_;
    std::condition_variable idle_;
    std::deque<Pending> queue_;
    std::vector<Committed> unsynced_;  // committed, in commit order, not yet synced
    bool busy_ = false;
    bool syncing_ = false;
    bool stopping_ = false;
    bool committerDone_ = false;  // the committer thread has answered or handed on everything
    std::uint64_t batches_ = 0;
    std::uint64_t games_ = 0;
    std::thread syncThread_;  // started before the committer, stopped after it
    std::thread thread_;      // last: starts once everything above exists
};

}  // namespace qz::server
