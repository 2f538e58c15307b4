// The application id and version a local rooms service serves, as the rooms protocol fixes
// them: the app's settings start from these, so the two never drift apart.
#pragma once
#include <string>

namespace engine {

/// The application id a rooms service serves unless configured otherwise.
std::string defaultRoomsAppId();
/// The application version a rooms service serves unless configured otherwise.
std::string defaultRoomsAppVersion();

}  // namespace engine
