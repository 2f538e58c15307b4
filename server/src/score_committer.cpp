// The committer thread: take everything waiting, write it in one transaction, answer.
#include "server/score_committer.hpp"

#include <pthread.h>

#include <exception>
#include <future>
#include <iostream>

namespace qz::server {

ScoreCommitter::ScoreCommitter(CommitBatch commit, std::size_t maxBatch, SyncLog sync)
    : commit_(std::move(commit)),
      maxBatch_(maxBatch == 0 ? 1 : maxBatch),
      sync_(std::move(sync)),
      syncThread_(sync_ ? std::thread([this] { runSyncs(); }) : std::thread()),
      thread_([this] { run(); }) {}

ScoreCommitter::~ScoreCommitter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (!syncThread_.joinable()) return;
    {
        // Everything committed is now waiting for the sync thread: it syncs and answers it all.
        std::lock_guard lock(mutex_);
        committerDone_ = true;
    }
    syncWake_.notify_all();
    syncThread_.join();
}

void ScoreCommitter::submit(GameScore game, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back({std::move(game), std::move(done)});
            wake_.notify_one();
            return;
        }
    }
    // Shutting down: nothing more is written, and the caller hears so.
    done(ScoreOutcome::failed);
}

ScoreOutcome ScoreCommitter::submitAndWait(GameScore game) {
    std::promise<ScoreOutcome> outcome;
    std::future<ScoreOutcome> answer = outcome.get_future();
    submit(std::move(game), [&outcome](ScoreOutcome result) { outcome.set_value(result); });
    return answer.get();
}

void ScoreCommitter::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_ && unsynced_.empty() && !syncing_; });
}

std::uint64_t ScoreCommitter::batchCount() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

std::uint64_t ScoreCommitter::gameCount() const {
    std::lock_guard lock(mutex_);
    return games_;
}

void ScoreCommitter::run() {
    pthread_setname_np(pthread_self(), "qz-scores");  // as ps and perf show it
    std::vector<Pending> batch;
    std::vector<GameScore> games;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything was answered or handed on
            const std::size_t take = std::min(queue_.size(), maxBatch_);
            batch.clear();
            for (std::size_t i = 0; i < take; ++i) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            busy_ = true;
        }
        games.clear();
        for (Pending& p : batch) games.push_back(std::move(p.game));
        std::vector<GameWrite> known;
        bool failed = false;
        try {
            known = commit_(games);
            failed = known.size() != games.size();
        } catch (const std::exception& error) {
            failed = true;
            std::cerr << "quizoria-server: a batch of " << games.size()
                      << " scores could not be written: " << error.what() << "\n";
        } catch (...) {
            failed = true;
            std::cerr << "quizoria-server: a batch of " << games.size()
                      << " scores could not be written\n";
        }
        {
            // Counted before anyone hears back, so a caller that got its answer sees it counted.
            std::lock_guard lock(mutex_);
            ++batches_;
            games_ += games.size();
        }
        Committed committed;
        committed.done.reserve(batch.size());
        committed.outcomes.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            committed.done.push_back(std::move(batch[i].done));
            committed.outcomes.push_back(
                failed                                  ? ScoreOutcome::failed
                : known[i] == GameWrite::counted        ? ScoreOutcome::counted
                : known[i] == GameWrite::alreadyCounted ? ScoreOutcome::alreadyCounted
                : known[i] == GameWrite::overlapping    ? ScoreOutcome::overlapping
                                                        : ScoreOutcome::unknownPlayer);
        }
        batch.clear();
        if (sync_ && !failed) {
            // The next batch is written while this one reaches the disk.
            std::lock_guard lock(mutex_);
            unsynced_.push_back(std::move(committed));
            syncWake_.notify_one();
        } else {
            answer(committed);  // durable already, or nothing of it was kept
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

void ScoreCommitter::runSyncs() {
    pthread_setname_np(pthread_self(), "qz-scores-sync");
    std::vector<Committed> taken;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            syncWake_.wait(lock, [this] { return committerDone_ || !unsynced_.empty(); });
            if (unsynced_.empty()) return;  // stopping, and everything was answered
            // Every batch taken here committed before the sync below begins: one sync covers
            // them all, however many the committer wrote during the previous one.
            taken.swap(unsynced_);
            syncing_ = true;
        }
        bool synced = true;
        try {
            sync_();
        } catch (const std::exception& error) {
            synced = false;
            std::cerr << "quizoria-server: the scores log could not be synced: " << error.what()
                      << "\n";
        } catch (...) {
            synced = false;
            std::cerr << "quizoria-server: the scores log could not be synced\n";
        }
        for (Committed& committed : taken) {
            // Not known to be on the disk: not reported as counted.
            if (!synced)
                for (ScoreOutcome& outcome : committed.outcomes) outcome = ScoreOutcome::failed;
            answer(committed);
        }
        taken.clear();
        {
            std::lock_guard lock(mutex_);
            syncing_ = false;
        }
        idle_.notify_all();
    }
}

void ScoreCommitter::answer(Committed& batch) {
    for (std::size_t i = 0; i < batch.done.size(); ++i) {
        try {
            batch.done[i](batch.outcomes[i]);
        } catch (...) {
            // One caller's trouble must not keep the others waiting.
        }
    }
}

}  // namespace qz::server
