// Running a command-line tool as a user would, and reading what it printed.
#pragma once
#include <string>
#include <vector>

namespace tooltest {

/// What a finished tool left: its exit status (-1 if it did not exit normally) and output.
struct Run {
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs argv (no shell) with stdout and stderr captured in files under scratchDir; waits.
Run runTool(const std::vector<std::string>& argv, const std::string& scratchDir);

/// A fresh empty folder below the system's temporary folder, named after tag.
std::string freshTempDir(const std::string& tag);

/// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace tooltest
