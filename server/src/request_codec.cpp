// Conversions between Beast messages and the service's values, and the limit answers.
#include "server/request_codec.hpp"

#include <boost/asio/buffer.hpp>

#include <limits>

#include "server/envelope.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {
// The trailing slash counts: "/api" alone is treated as a page.
bool isApi(std::string_view target) {
    return target.rfind("/api/", 0) == 0;
}
}  // namespace

// The query is cut off first, so "/api/question?x=1" still gets the photo limit. The exact match
// must precede isApi(), which would also accept that path.
std::size_t bodyLimitFor(const ServerLimits& limits, std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/api/question") return limits.photoBodyBytes;
    if (isApi(path)) return limits.apiBodyBytes;
    return limits.pageBodyBytes;
}

// Picks the answer by the same path split as bodyLimitFor(), so keep the two in step. The
// connection closes because the rest of the body may be unread and would be taken for the next
// request.
Response bodyTooLarge(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    Response response;
    if (path == "/api/question") {
        response = envelopeError(messages::kPhotoTooLarge);
    } else if (isApi(path)) {
        response = envelopeError(messages::kTooLarge);
    } else {
        response.status = 413;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Requête trop volumineuse.\n";
    }
    response.closeConnection = true;
    return response;
}

Response headerTooLarge() {
    Response response;
    response.status = 431;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "En-têtes de requête trop volumineux.\n";
    response.closeConnection = true;
    return response;
}

Response badRequest() {
    Response response;
    response.status = 400;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "Requête invalide.\n";
    response.closeConnection = true;
    return response;
}

// Header names are stored in lower case, so lookups must use lower case. Repeated headers are
// joined in order: "Accept: a" and "Accept: b" become "a,b".
Request toRequest(const BeastRequest& message, std::string clientAddress) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
        std::string name = asciiLower(std::string(field.name_string()));
        std::string value(field.value());
        // The value is passed as a copy because it is needed again when the name already exists.
        auto [it, inserted] = request.headers.emplace(std::move(name), value);
        if (!inserted) it->second += "," + value;
    }
    request.body = message.body();
    request.clientAddress = std::move(clientAddress);
    return request;
}

BeastResponse toBeastResponse(Response&& response, unsigned version, bool keepAlive) {
    BeastResponse out{static_cast<http::status>(response.status), version};
    out.set(http::field::server, "quizoria-server");
    out.set(http::field::content_type, response.contentType);
    out.set("X-Content-Type-Options", "nosniff");
    // Set after the defaults, so a handler's own header replaces one of the same name above.
    for (const auto& [name, value] : response.headers) out.set(name, value);
    out.body() = std::move(response.body);
    // Either side can end the connection: the caller through keepAlive, the response through
    // closeConnection.
    out.keep_alive(keepAlive && !response.closeConnection);
    // Computes Content-Length from the body, so it must come after the body is set.
    out.prepare_payload();
    return out;
}

// Parses in two stages because the body limit depends on the target, which is known only after the
// header.
Response handleRawRequest(Service& service, const ServerLimits& limits, std::string_view bytes,
                          const std::string& clientAddress) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    // With a smaller limit, Beast could reject a large Content-Length while finishing the header,
    // and the loop below would answer 400 instead of the too-large reply.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // checked after the header
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_header_done() && used < bytes.size()) {
        const std::size_t n =
            parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        // All the input was offered, so needing more means the header is cut short, which ends as
        // 400 below.
        if (ec == http::error::need_more) break;
        if (ec == http::error::header_limit) return headerTooLarge();
        if (ec) return badRequest();
        used += n;
        if (n == 0) break;
    }
    if (!parser.is_header_done()) return badRequest();
    const std::string target(parser.get().target());
    const std::size_t limit = bodyLimitFor(limits, target);
    // A declared length over the limit is refused before any body is parsed; a chunked body has
    // none, so the parser's own limit catches it in the loop.
    if (parser.content_length() && *parser.content_length() > limit) return bodyTooLarge(target);
    parser.body_limit(limit);
    while (!parser.is_done() && used < bytes.size()) {
        const std::size_t n =
            parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        if (ec == http::error::body_limit) return bodyTooLarge(target);
        if (ec == http::error::need_more) break;
        if (ec) return badRequest();
        used += n;
        // Stops the loop from spinning when the parser consumes nothing.
        if (n == 0) break;
    }
    if (!parser.is_done()) {
        // A body that only ends with the connection is complete once the bytes are all in.
        parser.put_eof(ec);
        // A Content-Length of 10 with only 4 bytes present fails here and gives 400.
        if (ec || !parser.is_done()) return badRequest();
    }
    return service.handle(toRequest(parser.get(), clientAddress));
}

}  // namespace qz::server
