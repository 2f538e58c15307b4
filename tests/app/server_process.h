// quizoria-server as a child process for the end-to-end tests: started on an ephemeral
// 127.0.0.1 port with a fresh data folder, its administration commands run against that
// folder, every wait bounded. Only in a tree that builds the server (QZ_SERVER_BINARY).
#pragma once
#ifdef QZ_SERVER_BINARY
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "shell/config.h"

extern char** environ;

namespace quiz::testing {

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// quizoria-server in a child process on an ephemeral loopback port, with its own data folder;
/// stopped (SIGTERM, then SIGKILL after 10 s) and its folder removed with the object.
class ServerProcess {
  public:
    /// `extraArgs` go after the usual `serve` settings (for example `--episode FOLDER`).
    explicit ServerProcess(const std::vector<std::string>& extraArgs = {}) {
        dir_ = std::filesystem::temp_directory_path() /
               ("qz-e2e-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir_);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string log = (dir_ / "server.log").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string binary = QZ_SERVER_BINARY;
        std::vector<std::string> args = {
            binary, "serve", "--host", "127.0.0.1", "--port", "0", "--data", dataDir(), "--threads",
            "2", "--password-cost", "minimum",
            // Games are dealt and uploaded at once here,
            // and a registration signs in at once.
            "--min-game-seconds", "0", "--confirm-registrations", "off"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Its first lines end with the address it listens on: wait for it, 30 s at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::regex listening(R"(listening on (http://127\.0\.0\.1:(\d+)/))");
        std::smatch found;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            startup_.append(buf, static_cast<std::size_t>(n));
            if (std::regex_search(startup_, found, listening)) {
                base_ = found[1];
                port_ = std::stoi(found[2]);
                break;
            }
        }
        out_ = out[0];
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 100 && !ended; ++i) {
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (out_ >= 0) ::close(out_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& base() const { return base_; }
    int port() const { return port_; }
    std::string dataDir() const { return (dir_ / "data").string(); }
    std::filesystem::path photosDir() const { return dir_ / "data" / "photos"; }
    std::string log() const { return fileBytes(dir_ / "server.log"); }
    /// What the server wrote on its standard output up to its listening line.
    const std::string& startupOutput() const { return startup_; }

    /// Runs `quizoria-server ARGS --data <this server's folder>` to its end (10 s at most,
    /// then killed); its exit status (-1 when it could not run or was killed), its standard
    /// output in `out`.
    int command(const std::vector<std::string>& commandArgs, std::string* out = nullptr) const {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string log = (dir_ / "command.log").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        const std::string binary = QZ_SERVER_BINARY;
        std::vector<std::string> args = {binary};
        args.insert(args.end(), commandArgs.begin(), commandArgs.end());
        args.push_back("--data");
        args.push_back(dataDir());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        std::string text;
        int status = 0;
        bool ended = pid <= 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[512];
                const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
                if (n > 0) text.append(buf, static_cast<std::size_t>(n));
            }
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            status = -1;
        }
        // What is left in the pipe once the command has ended.
        for (pollfd p{pipeFds[0], POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
            char buf[512];
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        if (out) *out = text;
        if (pid <= 0 || status == -1 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    /// What the administration commands wrote on their standard error.
    std::string commandLog() const { return fileBytes(dir_ / "command.log"); }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string startup_;
    std::string base_;
    int port_ = 0;
};

/// The app's settings with every back-end address on `server`.
inline Config configFor(const ServerProcess& server) {
    Config config;
    config.backendBase = config.rulesBase = config.audienceBase = server.base();
    config.probeHost = "127.0.0.1";
    config.probePort = server.port();
    return config;
}

}  // namespace quiz::testing
#endif  // QZ_SERVER_BINARY
