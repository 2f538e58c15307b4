// The request and answer as the route handlers see them: plain values, no sockets.
// The HTTP layer (http_server.cpp) and the fuzz target turn wire bytes into these.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qz::server {

/// One parsed HTTP request; header names are stored in lower case.
struct Request {
    std::string method;  ///< "GET", "POST", ...
    std::string target;  ///< raw request target, query included ("/api/scores/ab12")
    std::map<std::string, std::string> headers;
    std::string body;
    std::string clientAddress;  ///< peer IP address, used for throttling

    /// Value of a header (name in any case), or the empty text.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

/// One answer: status, content type, extra headers and the whole body.
struct Response {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool closeConnection = false;
};

}  // namespace qz::server
