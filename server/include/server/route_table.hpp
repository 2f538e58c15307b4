// The routes of quizoria-server as one table: which method and path each handler answers, what
// follows the path (nothing, an optional or a required tail), whether that tail is a bearer
// secret kept out of the logs, and whether the answer is made off the network thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace qz::server {

struct Context;

/// What may follow a route's path.
enum class Tail {
    None,      ///< the path exactly
    Optional,  ///< the path, or the path, "/" and a tail (which may be empty)
    Required,  ///< the path, "/" and a tail (which may be empty)
};

/// Where the answer is made.
enum class Async {
    No,          ///< at once, on the calling thread
    Passwords,   ///< on the password threads (Argon2id is slow and large)
    ScoreBatch,  ///< once the score committer has written the upload's batch
};

struct Route {
    const char* method;  ///< "GET", "POST", or nullptr for any method
    const char* path;    ///< the whole path, without a trailing "/" before a tail
    /// The handler; `tail` is nullptr when the path was matched exactly.
    Response (*handler)(Context& ctx, const Request& request, const std::string* tail) = nullptr;
    Tail tail = Tail::None;
    /// The tail must end with this (left off what the handler is given), be longer than it.
    const char* tailSuffix = nullptr;
    bool decodeTail = true;   ///< the tail is percent-decoded before the handler sees it
    bool secretTail = false;  ///< the tail is a player's credential: never logged
    Async async = Async::No;
    /// The answer when the tail does not decode (API: an error of the envelope with this text).
    const char* badTail = nullptr;
    /// A refusal from the header alone, before the body is read (or nullptr).
    std::optional<Response> (*beforeBody)(Context& ctx, const Request& request) = nullptr;

    bool api() const { return std::string_view(path).substr(0, 5) == "/api/"; }
    bool allows(std::string_view requestMethod) const {
        return method == nullptr || requestMethod == method;
    }
};

/// The path of a target (what comes before "?").
std::string_view targetPath(std::string_view target);
/// The route answering `path`, and the tail after it (undecoded; nullopt for an exact match).
const Route* findRoute(std::string_view path, std::optional<std::string_view>* tail = nullptr);
/// The path as it may be logged: a secret tail becomes "...".
std::string loggablePath(std::string_view path);
/// Answers a request from the table (never the asynchronous parts): may throw.
Response dispatchRoute(Context& ctx, const Request& request);

}  // namespace qz::server
