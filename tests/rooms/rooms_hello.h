// The hello of the rooms tests' raw clients: the served application (the protocol's defaults)
// and whatever members a test adds (who it claims to be, a ticket, a resume).
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "qz/rooms/defaults.h"

namespace rooms_test {

/// {"op":"hello", appId, appVersion} with the members of `more` added (or replaced).
inline nlohmann::json helloFrame(const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json h = {{"op", "hello"},
                        {"appId", std::string(qz::rooms::defaults::appId)},
                        {"appVersion", std::string(qz::rooms::defaults::appVersion)}};
    h.update(more);
    return h;
}

}  // namespace rooms_test
