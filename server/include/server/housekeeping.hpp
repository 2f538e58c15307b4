// A thread for periodic clean-up that must not run on the request path (old room deals).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qz::server {

class Housekeeping {
  public:
    /// Runs `work` every `period` until destroyed (the first time one period after start).
    Housekeeping(std::function<void()> work, std::chrono::milliseconds period);
    ~Housekeeping();
    Housekeeping(const Housekeeping&) = delete;
    Housekeeping& operator=(const Housekeeping&) = delete;
    /// Runs the work once now, on the calling thread.
    void runNow();

  private:
    std::function<void()> work_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qz::server
