// The password work's threads.
#include "server/hash_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace qz::server {

HashPool::HashPool(int threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
    if (threads <= 0)
        threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 4);
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "qz-passwords");
            run();
        });
}

HashPool::~HashPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool HashPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stop_ || jobs_.size() >= maxQueued_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HashPool::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void HashPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
        }
        try {
            job();
        } catch (...) {
            // A job answers its own request; a failure inside it must not end the worker.
        }
        // What the job holds (a waiting connection among it) goes before the pool counts
        // itself idle: whoever waits for that may then tear down what those refer to.
        job = nullptr;
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

}  // namespace qz::server
