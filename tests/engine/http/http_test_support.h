// Helpers of the HTTP client's tests: a recorder of listener events, a bounded turn loop and
// a scratch directory.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/http.h"

namespace engine::testing {

/// Everything one listener heard, in order.
struct Heard {
    std::vector<HttpEvent> events;
    HttpListener listener() {
        return [this](const HttpEvent& event) { events.push_back(event); };
    }
    bool ended() const { return endedCount() > 0; }
    int endedCount() const { return count(HttpEvent::Phase::Ended); }
    int count(HttpEvent::Phase phase) const {
        int n = 0;
        for (const auto& e : events) n += e.phase == phase ? 1 : 0;
        return n;
    }
    /// The Ended event (the last event); only valid once ended().
    const HttpEvent& last() const { return events.back(); }
};

/// Gives the client turns until `done` holds; bounded, so a fault fails the test rather than
/// hanging it. False when the bound was reached.
inline bool pollUntil(Http& http, const std::function<bool()>& done, double boundSec = 20) {
    const auto bound = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(boundSec));
    while (!done()) {
        if (std::chrono::steady_clock::now() > bound) return false;
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// A directory of its own, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("qz-http-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    /// A path inside the directory.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace engine::testing
