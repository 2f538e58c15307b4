// A few threads for the expensive password work (Argon2id, 64 MiB each), so that sign-ins
// and registrations never hold a network thread, and a bounded queue, so that a flood of
// them cannot pile up memory: past the bound a request is refused at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qz::server {

class HashPool {
  public:
    /// `threads` workers (0: a quarter of the cores, at least one); at most `maxQueued` jobs
    /// wait at once.
    explicit HashPool(int threads = 0, std::size_t maxQueued = 256);
    /// Finishes the jobs already queued, then stops the workers.
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    /// Queues a job; false (and the job not run) when the queue is full.
    bool submit(std::function<void()> job);
    int threadCount() const { return static_cast<int>(threads_.size()); }
    /// Blocks until every job queued so far has run.
    void waitIdle();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t maxQueued_;
    int running_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qz::server
