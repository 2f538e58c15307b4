// Running tools under test without a shell.
#include "run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Runs a program through posix_spawn with its two output streams sent to files, waits for it to
// end, then loads both files with readFile. Files take any amount of output, so a talkative tool
// cannot block on a full pipe while the caller waits. Their names are fixed, so runs that overlap
// need different scratch folders.
extern char** environ;

namespace tooltest {

Run runTool(const std::vector<std::string>& argv, const std::string& scratchDir) {
    Run r;
    const std::string outPath = scratchDir + "/stdout.txt", errPath = scratchDir + "/stderr.txt";
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path, and argv must not be empty.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed start leaves exitCode at -1 and skips files an earlier run may have left.
    if (rc != 0) return r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

std::string freshTempDir(const std::string& tag) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("qz-" + tag + "-" + std::to_string(static_cast<long long>(getpid())));
    // The same tag in the same process gives the same folder, so a second call empties it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tooltest
