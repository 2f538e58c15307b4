// Building the answer envelope.
#include "server/envelope.hpp"

#include <algorithm>

namespace qz::server {

namespace {
Response jsonResponse(const Json& value, int status) {
    Response response;
    response.status = status;
    response.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}
}  // namespace

Response envelopeOk(std::optional<Json> data) {
    Json body = {{"error", "OK"}};
    if (data) body["data"] = std::move(*data);
    return jsonResponse(body, 200);
}

std::string jsonQuoted(std::string_view text) {
    // Ids and most nicknames are plain printable ASCII: quoted as they are. Anything else
    // (escapes, UTF-8, invalid bytes replaced) goes through the JSON library.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        std::string quoted;
        quoted.reserve(text.size() + 2);
        quoted += '"';
        quoted += text;
        quoted += '"';
        return quoted;
    }
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response envelopeOkText(std::string_view dataJson) {
    // The keys in the order the JSON library writes them, so both forms read the same.
    Response response;
    response.body.reserve(dataJson.size() + 24);
    response.body += "{\"data\":";
    response.body += dataJson;
    response.body += ",\"error\":\"OK\"}";
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

Response envelopeError(const std::string& message, int status) {
    return jsonResponse(Json{{"error", message}}, status);
}

std::optional<Json> parseJsonObject(const std::string& body) {
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace qz::server
