// The rooms protocol's defaults handed to the app, which sees the engine only.
#include "engine/rooms_defaults.h"

#include "qz/rooms/defaults.h"

namespace engine {

std::string defaultRoomsAppId() {
    return std::string(qz::rooms::defaults::appId);
}

std::string defaultRoomsAppVersion() {
    return std::string(qz::rooms::defaults::appVersion);
}

}  // namespace engine
