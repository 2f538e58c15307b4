// Between Beast's HTTP messages and the service's plain Request/Response, with the size
// limits of the service. Shared by the network server and the fuzz target.
#pragma once

#include <boost/beast/http.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "server/http_types.hpp"
#include "server/service.hpp"
#include "server/settings.hpp"

namespace qz::server {

namespace http = boost::beast::http;
using BeastRequest = http::request<http::string_body>;
using BeastResponse = http::response<http::string_body>;

/// The largest body accepted for a request target.
std::size_t bodyLimitFor(const ServerLimits& limits, std::string_view target);
/// The answer to a body over its limit: the envelope for the API, 413 for pages.
Response bodyTooLarge(std::string_view target);
/// The answer to a request line and headers over their limit.
Response headerTooLarge();
/// The answer to bytes that are not an HTTP request.
Response badRequest();

Request toRequest(const BeastRequest& message, std::string clientAddress);
// Takes the answer's body over rather than copying it.
BeastResponse toBeastResponse(Response&& response, unsigned version, bool keepAlive);

/// Parses raw bytes as one request with the server's limits and answers it (used by the
/// fuzz target and tests); an incomplete request gets the bad-request answer.
Response handleRawRequest(Service& service, const ServerLimits& limits, std::string_view bytes,
                          const std::string& clientAddress = "127.0.0.1");

}  // namespace qz::server
