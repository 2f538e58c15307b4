// The health check a load balancer polls: a node that cannot reach its store is taken out of
// the rotation instead of answering every request with an error.
#include <iostream>

#include "server/service.hpp"

namespace qz::server {

namespace {

Response plain(int status, const char* text) {
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text;
    return response;
}

}  // namespace

Response routeHealth(Context& ctx) {
    try {
        (void)ctx.storage.questionCount();  // one round trip to the store
        return plain(200, "ok\n");
    } catch (const std::exception& error) {
        std::cerr << "quizoria-server: health: " << error.what() << "\n";
        return plain(503, "store unreachable\n");
    }
}

}  // namespace qz::server
