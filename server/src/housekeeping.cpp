// The housekeeping thread.
#include "server/housekeeping.hpp"

#include <pthread.h>

#include <exception>
#include <iostream>

namespace qz::server {

// Calls the given work on a thread of its own, once per period, until destruction. The wait comes
// before the work, so the first call falls one full period after construction. Destruction cuts
// the wait short, but a call already under way is finished before the join returns.
Housekeeping::Housekeeping(std::function<void()> work, std::chrono::milliseconds period)
    : work_(std::move(work)), period_(period) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "qz-housekeeping");
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
            // The work runs without the mutex, so the destructor can set the flag meanwhile; the
            // next wait sees it at once.
            lock.unlock();
            runNow();
            lock.lock();
        }
    });
}

Housekeeping::~Housekeeping() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Housekeeping::runNow() {
    try {
        work_();
    } catch (const std::exception& error) {
        std::cerr << "quizoria-server: housekeeping: " << error.what() << "\n";
    }
}

}  // namespace qz::server
