// A real Redis server for a test process, on a unix socket in a folder of the build tree (no
// TCP port), without persistence: a restart brings it back empty, as a crashed cache would.
#pragma once

#include <filesystem>
#include <string>

namespace qz::server::test {

class RedisInstance {
  public:
    /// Starts one; check running() (whyNot() tells when redis-server is missing).
    RedisInstance();
    ~RedisInstance();
    RedisInstance(const RedisInstance&) = delete;
    RedisInstance& operator=(const RedisInstance&) = delete;

    bool running() const { return running_; }
    const std::string& whyNot() const { return why_; }
    /// unix:PATH, as quizoria-server --redis takes it.
    std::string address() const { return "unix:" + socket_.string(); }
    /// Kills the server (SIGKILL) and starts it again, empty.
    bool restartEmpty();
    void stop();

  private:
    bool start();

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::string why_;
    bool running_ = false;
};

}  // namespace qz::server::test
