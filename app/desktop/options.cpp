// The desktop runner's command line.
#include "desktop/options.h"

#include <cstdlib>

namespace quiz::desktop {

namespace {

// Reads the command line into Options and prints the usage text. The arguments are taken from left
// to right; an option that needs a value takes the argument after it, and the first bad one stops
// the reading with a message in error. Service addresses are checked by their scheme and given a
// closing slash before they are stored. The usage text spells out the option names, the accepted
// names and the defaults apart from the parser, so a change to one needs the same change in the
// other.
bool isWebBase(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Accepts 0 to 86400000 ms, which is 24 hours, and leaves out as it was on failure. The empty text
// needs its own test, since strtod then stops on the terminator as it does after a complete
// number; !(v >= 0) also turns away NaN.
bool toMs(const std::string& text, double& out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= 0) || v > 86400000.0) return false;
    out = v;
    return true;
}

}  // namespace

std::string withSlash(std::string url) {
    // The empty test comes first because back() on an empty string is undefined; an empty address
    // becomes "/".
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

void printUsage(std::ostream& out) {
    out << "usage: quizoria [options]\n"
           "  --profile NAME          iphonex | android | iphone4 | phone (default: phone, 2:3)\n"
           "  --platform NAME         android | ios (default: the profile's)\n"
           "  --server URL            back-end base address (default http://127.0.0.1:8480/)\n"
           "  --rooms URL             rooms service (default ws://127.0.0.1:8481/)\n"
           "  --data DIR              the app's files (default ~/.local/share/quizoria/app)\n"
           "  --assets DIR            images, sounds and font (default: the source tree's)\n"
           "  --window-height PX      window height (default: 85% of the desktop)\n"
           "  --mute                  play no sound\n"
           "  --verbose               log everything (default: warnings and errors)\n"
           "  --play-along            open the broadcast play-along after start-up\n"
           "  --screenshot-after MS PATH   save the window as PNG after MS, then quit\n"
           "  --quit-after MS         close the window after MS\n"
           "  --script FILE           run the steps of FILE inside the window (tests)\n"
           "  --stats FILE            write frame times and memory to FILE at exit (JSON)\n"
           "Controls: the mouse is the finger; type into the focused field (Backspace deletes,\n"
           "Return confirms); Escape, or Backspace outside a field, is the Android back key\n"
           "(--platform android); minimising the window suspends the app.\n";
}

// An option given twice keeps its last value. On failure o may already hold the options read
// before the bad one; main then leaves without using them.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i onto the value it takes, so the loop's own step goes past it: for --data at
        // index 3, the value is at 4 and the next option at 5.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            // Reading goes on after --help, so a bad argument later on still makes the call fail.
            o.help = true;
        } else if (arg == "--profile") {
            if (!value(v)) return false;
            if (v != "iphonex" && v != "android" && v != "iphone4" && v != "phone") {
                error = "unknown profile \"" + v + "\" (iphonex, android, iphone4, phone)";
                return false;
            }
            o.profile = v;
        } else if (arg == "--platform") {
            if (!value(v)) return false;
            if (v != "android" && v != "ios") {
                error = "unknown platform \"" + v + "\" (android, ios)";
                return false;
            }
            o.platform = v;
        } else if (arg == "--server") {
            if (!value(v)) return false;
            if (!isWebBase(v)) {
                error = "--server takes an http:// or https:// address";
                return false;
            }
            o.server = withSlash(v);
        } else if (arg == "--rooms") {
            if (!value(v)) return false;
            if (v.rfind("ws://", 0) != 0 && v.rfind("wss://", 0) != 0) {
                error = "--rooms takes a ws:// or wss:// address";
                return false;
            }
            o.rooms = withSlash(v);
        } else if (arg == "--data") {
            if (!value(o.dataDir)) return false;
        } else if (arg == "--assets") {
            if (!value(o.assetsDir)) return false;
        } else if (arg == "--window-height") {
            if (!value(v)) return false;
            o.windowHeight = std::atoi(v.c_str());
            // atoi gives 0 for text that does not start with a number, and the lower limit turns
            // that away too; 0 stays the default that fits the desktop.
            if (o.windowHeight < 240 || o.windowHeight > 8000) {
                error = "--window-height takes 240 to 8000 pixels";
                return false;
            }
        } else if (arg == "--mute") {
            o.mute = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--play-along") {
            o.playAlong = true;
        } else if (arg == "--screenshot-after") {
            double ms = 0;
            if (!value(v) || !toMs(v, ms)) {
                error = "--screenshot-after takes milliseconds and a file";
                return false;
            }
            if (!value(o.screenshotPath)) return false;
            // Set last, once the path is read too, because main takes a screenshot whenever this
            // holds a value.
            o.screenshotAfterMs = ms;
        } else if (arg == "--quit-after") {
            double ms = 0;
            if (!value(v) || !toMs(v, ms)) {
                error = "--quit-after takes milliseconds";
                return false;
            }
            o.quitAfterMs = ms;
        } else if (arg == "--script") {
            if (!value(o.scriptFile)) return false;
        } else if (arg == "--stats") {
            if (!value(o.statsFile)) return false;
        } else {
            error = "unexpected argument " + arg;
            return false;
        }
    }
    return true;
}

}  // namespace quiz::desktop
