// quizoria: the app in a desktop window, against the back-end and rooms service given on the
// command line (by default the local ones that ./quizoria.sh play starts).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "backend/user.h"
#include "desktop/frame_stats.h"
#include "desktop/options.h"
#include "desktop/window_script.h"
#include "engine/audio_capture.h"
#include "engine/sdl_device.h"
#include "shell/app.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace fs = std::filesystem;
using quiz::desktop::Options;

namespace {

// Runs the app in a desktop window, from launch to exit code. The command line and the script file
// are read first, so that a mistake in them ends the program with 2 before a window opens. The
// data folder, the device identifier and the service addresses are settled next, and the device is
// built before the app that runs on it. Callbacks given to the device share the frame figures and
// the exit code by reference, and the results are gathered once the run has returned.
std::string defaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path base =
        xdg && *xdg ? fs::path(xdg) : fs::path(home && *home ? home : ".") / ".local/share";
    return (base / "quizoria" / "app").string();
}

// This machine's device identifier: made once, then kept in the data folder.
std::string deviceIdIn(const std::string& dataDir) {
    fs::path file = fs::path(dataDir) / "device-id";
    std::string id;
    // A stored identifier is reused when it has the 36 characters of a UUID; a missing, empty or
    // cut-off file leads to a new one.
    if (std::ifstream in(file); in && std::getline(in, id) && id.size() == 36) return id;
    std::random_device rd;
    std::mt19937_64 g((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    const char* hex = "0123456789abcdef";
    id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    for (char& c : id) {
        if (c == 'x') c = hex[g() % 16];
        // The y digit is drawn from 8, 9, a and b, the variant digits of a version 4 UUID; the 4
        // in the template is the version.
        if (c == 'y') c = hex[8 + g() % 4];
    }
    std::ofstream(file) << id << "\n";
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before anything else, so that the first-frame time includes reading the options and
    // opening the window.
    const auto launched = std::chrono::steady_clock::now();
    Options opt;
    std::string error;
    if (!quiz::desktop::parseOptions(argc, argv, opt, error)) {
        std::cerr << "quizoria: " << error << "\n";
        quiz::desktop::printUsage(std::cerr);
        return 2;
    }
    if (opt.help) {
        quiz::desktop::printUsage(std::cout);
        return 0;
    }
    std::optional<std::vector<quiz::desktop::ScriptStep>> steps;
    if (!opt.scriptFile.empty()) {
        steps = quiz::desktop::loadWindowScript(opt.scriptFile, error);
        if (!steps) {
            std::cerr << "quizoria: " << error << "\n";
            return 2;
        }
    }

    engine::DeviceProfile profile = engine::DeviceProfile::named(opt.profile);
    // Set after the profile is looked up, so --platform overrides the profile's own platform.
    if (opt.platform) profile.platform = *opt.platform;
    engine::SdlOptions so;
    so.dataDir = opt.dataDir.empty() ? defaultDataDir() : opt.dataDir;
    so.assetsDir = opt.assetsDir;
    so.windowHeightPx = opt.windowHeight;
    so.sound = !opt.mute;
    std::error_code ec;
    // The folder must exist before deviceIdIn runs, because opening a std::ofstream does not
    // create missing folders.
    fs::create_directories(so.dataDir, ec);
    if (ec) {
        std::cerr << "quizoria: the data folder " << so.dataDir
                  << " cannot be made: " << ec.message() << "\n";
        return 2;
    }
    profile.deviceId = deviceIdIn(so.dataDir);

    quiz::Config config;
    if (opt.server) {
        config.backendBase = *opt.server;
        config.rulesBase = *opt.server;
        config.audienceBase = *opt.server;
    }
    config.probeFromBackend();
    // Applied after the probe, so an address given with --rooms replaces whatever endpoint the
    // configuration holds by then.
    if (opt.rooms) config.roomsEndpoint = *opt.rooms;

    engine::SdlDevice device(profile, std::move(so));
    const bool verbose = opt.verbose;
    device.log().setSink([verbose](engine::LogLevel level, std::string_view line) {
        if (verbose || level >= engine::LogLevel::Warning) std::cerr << line << "\n";
    });
    if (!device.isOpen()) {
        std::cerr << "quizoria: no window could be opened (is there a display?)\n";
        return 1;
    }

    // The companion plugin listens to the television through the desktop's microphone.
    device.setMicrophoneFactory([] { return std::make_unique<engine::SdlMicrophoneSource>(); });

    quiz::desktop::FrameStats stats;
    // Negative until a frame is presented; the observer sets it once, and the figures show -1 if
    // there was no frame.
    double firstFrameMs = -1;
    device.setFrameObserver([&](const engine::FrameReport& r) {
        if (firstFrameMs < 0) {
            firstFrameMs = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - launched)
                               .count();
            std::cout << "first frame after " << static_cast<int>(firstFrameMs + 0.5) << " ms ("
                      << device.windowPixelWidth() << " x " << device.windowPixelHeight()
                      << " pixels)" << std::endl;
        }
        // Without --stats the observer stops here, so the search for the countdown is not made on
        // every frame.
        if (opt.statsFile.empty()) return;
        // The answer screen's frames while its countdown runs are counted on their own.
        std::string scene = device.scenes().currentSceneName();
        if (scene == quiz::screens::kAnswerQuestion &&
            !engine::findVisible(device.stage(), [](const engine::DisplayObject& o) {
                 return o.id == "countdown" && o.effectiveAlpha() > 0.01;
             }).empty())
            scene += " (countdown)";
        stats.add(scene, r);
    });

    // Declared outside the block, whose end destroys the script and then the app while the device
    // still exists; the script's destructor needs the device to remove its frame listener.
    int exitCode = 0;
    {
        quiz::App app(device, config);
        app.start();
        // The play-along has no control in the menus: this switch opens its welcome screen.
        if (opt.playAlong) {
            if (!app.user->isConnected)
                std::cerr << "quizoria: --play-along: nobody is signed in; the play-along "
                             "needs an account (sign in from the menu, then open it again)\n";
            app.utils->goTo(quiz::screens::kNewPlayalongGame);
        }
        std::unique_ptr<quiz::desktop::WindowScript> script;
        if (steps) {
            script =
                std::make_unique<quiz::desktop::WindowScript>(device, std::move(*steps), std::cout);
            script->start();
        }
        if (opt.screenshotAfterMs) {
            device.loop().performWithDelay(*opt.screenshotAfterMs, [&] {
                // The window is closed from the callback, once the outcome of the save is known,
                // and not right after asking for it.
                device.screenshotWindow(opt.screenshotPath, [&](bool written) {
                    if (!written) exitCode = 1;
                    device.close();
                });
            });
        }
        if (opt.quitAfterMs)
            device.loop().performWithDelay(*opt.quitAfterMs, [&] { device.close(); });
        device.run();
        // A waitExit step can pass only here, after the run, so the result is read after this
        // call; -1 then means that the script did not reach its end.
        if (script) script->windowClosed();
        if (script && script->result() == 1) exitCode = 1;
        if (script && script->result() == -1) {
            std::cout << "the window closed before the script ended" << std::endl;
            exitCode = 1;
        }
        if (!opt.statsFile.empty() && !stats.write(opt.statsFile, firstFrameMs)) {
            std::cerr << "quizoria: " << opt.statsFile << " cannot be written\n";
            exitCode = 1;
        }
    }
    return exitCode;
}
