// Building the answer envelope.
#include "server/envelope.hpp"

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
