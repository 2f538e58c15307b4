// The desktop runner's command line: which phone, which platform, which services, where the
// data lives, and the test and benchmark switches.
#pragma once
#include <optional>
#include <ostream>
#include <string>

namespace quiz::desktop {

struct Options {
    std::string profile = "phone";        // iphonex | android | iphone4 | phone
    std::optional<std::string> platform;  // android | ios; absent: the profile's
    std::optional<std::string> server;    // back-end base address (rules, audience alike)
    std::optional<std::string> rooms;     // rooms service endpoint (ws://host:port/)
    std::string dataDir;                  // "": $XDG_DATA_HOME/quizoria/app
    std::string assetsDir;                // "": the source tree's assets
    int windowHeight = 0;                 // pixels; 0: fit the desktop
    bool mute = false;
    bool verbose = false;
    bool playAlong = false;  // open the broadcast play-along's welcome right after start-up
    std::optional<double> screenshotAfterMs;
    std::string screenshotPath;
    std::optional<double> quitAfterMs;
    std::string scriptFile;  // steps driven inside the window (tests, benchmarks)
    std::string statsFile;   // frame and memory figures written at exit
    bool help = false;
};

/// Reads the command line; false (with `error` set) on a bad argument.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
/// Prints the usage text.
void printUsage(std::ostream& out);
/// The address with a trailing "/".
std::string withSlash(std::string url);

}  // namespace quiz::desktop
