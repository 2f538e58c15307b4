// Frame helpers shared by the service, the hub and the engine's client.
#include "qz/rooms/protocol.h"

namespace qz::rooms {

std::string dumpFrame(const Json& frame) {
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parseFrame(std::string_view text) {
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::uint64_t readCounter(const Json& frame, const char* key) {
    auto it = frame.find(key);
    if (it == frame.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

}  // namespace qz::rooms
