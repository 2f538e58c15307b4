// The app's settings: the base adresses of the back-end, the rules page and the audience
// measurement, the connectivity probe, and the rooms service. Defaults point at the local
// services that ./quizoria.sh play starts; the desktop runner may override them.
#pragma once
#include <string>

#include "engine/rooms_defaults.h"

namespace quiz {

struct Config {
    /// Base address of the back-end; always ends with "/".
    std::string backendBase = "http://127.0.0.1:8480/";
    /// Base address of the makers' web server holding "quizo/webviews/reglement.html".
    std::string rulesBase = "http://127.0.0.1:8480/";
    /// Base address of the audience-measurement endpoint.
    std::string audienceBase = "http://127.0.0.1:8480/";
    /// Host and port of the connectivity probe (80 for a public host).
    std::string probeHost = "127.0.0.1";
    int probePort = 8480;
    /// The realtime rooms service and the app's identifier there.
    std::string roomsEndpoint = "ws://127.0.0.1:8481/";
    std::string roomsAppId = engine::defaultRoomsAppId();
    std::string roomsAppVersion = engine::defaultRoomsAppVersion();
    /// The invitation code of a friend's duel the app was opened with (the web build reads it
    /// from its address, "?code=XXXXXX"): once the player is signed in and on the menu, the
    /// duel lobby opens and joins that game. Empty: none.
    std::string inviteCode;
    /// The version shown in the bottom bar.
    std::string versionLabel = "Version 5.8";

    /// Derives the probe host and port from the back-end base address (http://host:port/).
    void probeFromBackend();
};

}  // namespace quiz
