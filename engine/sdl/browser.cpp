// Web pages open in the system's browser: only http:// and https:// addresses without spaces
// or control characters, handed to the browser command as one argument (never through a
// shell); the child processes are reaped as they end.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>

#include "sdl/sdl_input.h"

extern char** environ;

namespace engine {

namespace {

bool isWebAddress(const std::string& url) {
    auto starts = [&](const char* prefix) {
        std::size_t n = std::char_traits<char>::length(prefix);
        if (url.size() <= n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (!starts("http://") && !starts("https://")) return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

}  // namespace

bool SdlDevice::openInBrowser(const std::string& url) {
    if (!isWebAddress(url)) {
        log_.warning("only http:// and https:// pages open in the browser, not \"" + url + "\"");
        return false;
    }
    const std::string& command = win_->options.browserCommand;
    std::string cmd = command, arg = url;
    char* argv[] = {cmd.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, cmd.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        log_.warning("the browser (" + command + ") cannot be started");
        return false;
    }
    win_->browserChildren.push_back(static_cast<int>(pid));
    log_.info("opened " + url + " in the browser");
    return true;
}

void reapBrowserChildren(SdlDevice::Window& w, bool all) {
    std::erase_if(w.browserChildren, [all](int pid) {
        int status = 0;
        pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        // A browser still open when the window closes lives on by itself.
        return r != 0 || all;
    });
}

}  // namespace engine
