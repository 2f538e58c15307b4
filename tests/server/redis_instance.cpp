// The test process's Redis server.
#include "redis_instance.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "pg_instance.hpp"
#include "server/random.hpp"

namespace qz::server::test {

// Runs one redis-server per object: the constructor makes a folder and starts the server in it,
// stop() kills it, and the destructor also removes the folder. running_ is true only between a
// successful start and the next stop, which makes a second stop() harmless. If the constructor
// fails, why_ holds the reason; a failed restartEmpty() reports only through its return value.
RedisInstance::RedisInstance() {
    // As in quizoria-server: a write to a Redis that was killed must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    folder_ = std::filesystem::path(QZ_TEST_PG_ROOT) /
              ("redis-" + std::to_string(::getpid()) + "-" + randomHex(3));
    socket_ = folder_ / "redis.sock";
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (runShell("command -v redis-server >/dev/null 2>&1") != 0) {
        why_ = "redis-server (Debian package redis-server) is not installed";
        return;
    }
    if (!start())
        why_ = "redis-server did not start (see " + (folder_ / "redis.log").string() + ")";
}

RedisInstance::~RedisInstance() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

bool RedisInstance::start() {
    std::error_code ec;
    // A server ended by SIGKILL leaves its socket file behind, and the exists() check below would
    // find the old one.
    std::filesystem::remove(socket_, ec);
    const std::string command =
        "redis-server --port 0 --unixsocket '" + socket_.string() +
        "' --unixsocketperm 700 --save '' --appendonly no --daemonize yes --pidfile '" +
        (folder_ / "redis.pid").string() + "' --logfile '" + (folder_ / "redis.log").string() +
        "' --dir '" + folder_.string() + "'";
    if (runShell(command) != 0) return false;
    // With --daemonize the command returns before the server is sure to answer, so it is pinged up
    // to 200 times, 50 ms apart.
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(socket_) &&
            runShell("redis-cli -s '" + socket_.string() + "' ping >/dev/null 2>&1") == 0) {
            running_ = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void RedisInstance::stop() {
    if (!running_) return;
    running_ = false;
    std::ifstream pidFile(folder_ / "redis.pid");
    pid_t pid = 0;
    if (pidFile >> pid && pid > 0) {
        ::kill(pid, SIGKILL);
        // Gone, or a zombie its new parent has not reaped yet (it listens no more either way).
        auto gone = [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            // The name in parentheses may itself contain a parenthesis, so the last one counts. In
            // "42 (redis-server) Z 1" the state letter stands two characters after it.
            const auto close = line.rfind(')');
            return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
        };
        for (int i = 0; i < 100 && !gone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool RedisInstance::restartEmpty() {
    stop();
    return start();
}

}  // namespace qz::server::test
