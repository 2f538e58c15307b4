// The app's settings.
#include "shell/config.h"

#include <cstdlib>

namespace quiz {

void Config::probeFromBackend() {
    // http://host[:port]/...
    std::string rest = backendBase;
    // The scheme's default port, 80 or 443 for https, holds unless a number follows the host.
    int port = 80;
    if (auto p = rest.find("://"); p != std::string::npos) {
        if (rest.compare(0, p, "https") == 0) port = 443;
        rest = rest.substr(p + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    if (auto c = rest.rfind(':'); c != std::string::npos && rest.find(']') == std::string::npos) {
        port = std::atoi(rest.c_str() + c + 1);
        rest = rest.substr(0, c);
    }
    // A base without a host keeps the earlier probeHost, while the port is replaced all the same.
    if (!rest.empty()) probeHost = rest;
    probePort = port;
}

}  // namespace quiz
