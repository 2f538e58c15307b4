// The route table (see route_table.hpp) and the dispatch of a request through it.
#include "server/route_table.hpp"

#include "server/envelope.hpp"
#include "server/service.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

// Adapters from the handlers' own signatures to the table's.
template <Response (*F)(Context&, const Request&)>
Response plain(Context& ctx, const Request& request, const std::string*) {
    return F(ctx, request);
}
// A missing tail reaches the handler as an empty string, so with an optional tail "/api/scores"
// and "/api/scores/" look the same to it.
template <Response (*F)(Context&, const Request&, const std::string&)>
Response withTail(Context& ctx, const Request& request, const std::string* tail) {
    return F(ctx, request, tail ? *tail : std::string());
}

// Hands the pointer on as it is, because null and empty differ here: no tail deals a solo game, an
// empty room name is refused.
Response gameData(Context& ctx, const Request& request, const std::string* room) {
    return routeGameData(ctx, request, room);
}
Response passwordReset(Context& ctx, const Request& request, const std::string*) {
    return routePasswordReset(ctx, request);
}
Response confirmAccount(Context& ctx, const Request& request, const std::string*) {
    return routeConfirmAccount(ctx, request);
}
Response health(Context& ctx, const Request&, const std::string*) {
    return routeHealth(ctx);
}
// The tail is dereferenced unchecked, here and in the web page, episode and photo adapters. Their
// routes must stay Tail::Required, which does not match without one.
Response audience(Context& ctx, const Request&, const std::string* platform) {
    return routeAudience(ctx, *platform);
}
Response reglement(Context& ctx, const Request&, const std::string*) {
    return routeWebPage(ctx, "reglement.html");
}
Response webPage(Context& ctx, const Request&, const std::string* name) {
    return routeWebPage(ctx, *name);
}
Response episodeFile(Context& ctx, const Request&, const std::string* rest) {
    return routeEpisodeFile(ctx, *rest);
}
Response photo(Context& ctx, const Request&, const std::string* name) {
    return routePhoto(ctx, *name);
}

constexpr const char* kGet = "GET";
constexpr const char* kPost = "POST";
// Null means the route fixes no method; the reset and confirmation handlers look at the method
// themselves and answer 405. Keep such routes outside /api/, where a refusal copies the route's
// method into the Allow header.
constexpr const char* kAny = nullptr;

// Searched from top to bottom, and the first match wins: a route lying below another route's tail
// path must stand before it. Set secretTail where the tail must stay out of loggablePath's result,
// and give a decoded tail under /api/ a badTail, the error sent when decoding fails.
const Route kRoutes[] = {
    {.method = kPost,
     .path = "/api/user/login",
     .handler = plain<routeLogin>,
     .async = Async::Passwords},
    {.method = kPost,
     .path = "/api/user/register",
     .handler = plain<routeRegister>,
     .async = Async::Passwords},
    {.method = kPost, .path = "/api/user/passwordLost", .handler = plain<routePasswordLost>},
    {.method = kPost,
     .path = "/api/score",
     .handler = plain<routeScore>,
     .async = Async::ScoreBatch},
    {.method = kPost,
     .path = "/api/question",
     .handler = plain<routeQuestion>,
     .beforeBody = refuseQuestionAsker},
    {.method = kPost, .path = "/api/persons", .handler = plain<routePersons>},
    {.method = kPost, .path = "/api/playAlong/choice", .handler = plain<routePlayAlongChoice>},
    {.method = kPost, .path = "/api/playAlong/rank", .handler = plain<routePlayAlongRank>},
    {.method = kGet,
     .path = "/api/scores",
     .handler = withTail<routeScores>,
     .tail = Tail::Optional,
     .secretTail = true,
     .badTail = messages::kUnknownPlayer},
    {.method = kGet,
     .path = "/api/rooms/ticket",
     .handler = withTail<routeRoomsTicket>,
     .tail = Tail::Required,
     .secretTail = true,
     .badTail = messages::kUnknownPlayer},
    {.method = kPost,
     .path = "/api/logout",
     .handler = withTail<routeLogout>,
     .tail = Tail::Required,
     .secretTail = true,
     .badTail = messages::kUnknownPlayer},
    {.method = kGet, .path = "/api/playAlong/endOfAds", .handler = plain<routePlayAlongEndOfAds>},
    {.method = kGet,
     .path = "/api/playAlong/reveal",
     .handler = withTail<routePlayAlongReveal>,
     .tail = Tail::Required,
     .badTail = messages::kMalformed},
    {.method = kGet,
     .path = "/api/playAlong/data",
     .handler = withTail<routePlayAlongData>,
     .tail = Tail::Optional,
     .secretTail = true,
     .badTail = messages::kUnknownPlayer},
    {.method = kGet,
     .path = "/api/game/data",
     .handler = gameData,
     .tail = Tail::Optional,
     .badTail = "Cette partie n'existe pas."},
    // Outside /api/: pages, and the answers a load balancer or the audience counter reads.
    {.method = kAny, .path = "/password/reset", .handler = passwordReset},
    {.method = kAny, .path = "/account/confirm", .handler = confirmAccount},
    {.method = kAny, .path = "/health", .handler = health},
    {.method = kGet,
     .path = "/cgi-bin/ivw/CP/apps/quizoria",
     .handler = audience,
     .tail = Tail::Required,
     .tailSuffix = "/universal",
     .decodeTail = false},
    {.method = kGet, .path = "/quizo/webviews/reglement.html", .handler = reglement},
    {.method = kGet, .path = "/webviews", .handler = webPage, .tail = Tail::Required},
    {.method = kGet, .path = "/episodes", .handler = episodeFile, .tail = Tail::Required},
    {.method = kGet, .path = "/photos", .handler = photo, .tail = Tail::Required},
};

// For a text shorter than the prefix, substr stops at its end and the comparison simply fails.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The sizes are compared first: with a shorter text the subtraction would wrap around and substr
// would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The tail of `path` after `route`, nullopt for an exact match; false when it does not match.
bool matches(const Route& route, std::string_view path, std::optional<std::string_view>& tail) {
    const std::string_view own = route.path;
    tail.reset();
    // An exact match leaves the tail at nullopt. A Required route goes on to the next test and
    // fails there, since nothing follows its own path.
    if (route.tail != Tail::Required && path == own) return true;
    // The character after the route's path must be a slash, so "/photosx" does not match
    // "/photos". A route without a tail refuses even a lone trailing slash: "/health/" is not
    // "/health".
    if (route.tail == Tail::None || !startsWith(path, own) || path.size() <= own.size() ||
        path[own.size()] != '/')
        return false;
    // May be empty: "/photos/" matches with an empty tail, which is not the same as nullopt, and
    // the handler has to deal with it.
    std::string_view rest = path.substr(own.size() + 1);
    if (route.tailSuffix) {
        const std::string_view suffix = route.tailSuffix;
        // Something must remain before the suffix: "ios/universal" gives "ios", while "/universal"
        // alone is no match.
        if (rest.size() <= suffix.size() || !endsWith(rest, suffix)) return false;
        rest.remove_suffix(suffix.size());
    }
    tail = rest;
    return true;
}

// The 405 of the API, in the usual envelope; `allowed` must not be null, as it becomes the
// header's text.
Response wrongMethod(const char* allowed) {
    Response response = envelopeError(messages::kWrongMethod, 405);
    response.headers.emplace_back("Allow", allowed);
    return response;
}

Response plainPage(int status, const char* text) {
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text;
    return response;
}

}  // namespace

// Without a '?' find returns npos and substr keeps the whole target; "/health?x=1" gives
// "/health".
std::string_view targetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// The tail is a view into `path`, so the caller must keep that text alive while using it. `tail`
// may be null, and is left untouched when no route matches.
const Route* findRoute(std::string_view path, std::optional<std::string_view>* tail) {
    std::optional<std::string_view> found;
    for (const Route& route : kRoutes) {
        if (matches(route, path, found)) {
            if (tail) *tail = found;
            return &route;
        }
    }
    return nullptr;
}

// Replaces a secret tail by dots: "/api/logout/abc" becomes "/api/logout/...". Other paths,
// unmatched ones included, come back unchanged.
std::string loggablePath(std::string_view path) {
    std::optional<std::string_view> tail;
    const Route* route = findRoute(path, &tail);
    if (route && route->secretTail && tail) return std::string(route->path) + "/...";
    return std::string(path);
}

// Finds the route by path alone, then checks the method, then decodes the tail, so a known path
// with the wrong method gets 405 rather than 404.
Response dispatchRoute(Context& ctx, const Request& request) {
    const std::string_view path = targetPath(request.target);
    const bool api = startsWith(path, "/api/");
    std::optional<std::string_view> tail;
    const Route* route = findRoute(path, &tail);
    if (!route) {
        if (api) return envelopeError(messages::kUnknownRoute, 404);
        if (request.method != "GET") return plainPage(405, "Méthode non prise en charge.\n");
        // The web side may decline a path by returning nothing, which ends in the HTML 404 page.
        if (auto page = ctx.web.answer(request, std::string(path))) return std::move(*page);
        return notFoundPage();
    }
    if (!route->allows(request.method)) {
        return api ? wrongMethod(route->method) : plainPage(405, "Méthode non prise en charge.\n");
    }
    if (!tail) return route->handler(ctx, request, nullptr);
    // Decoded only after matching, so an encoded slash cannot change which route is chosen:
    // "/photos/a%2Fb" is still the photo route, with "a/b" as its tail.
    std::optional<std::string> given =
        route->decodeTail ? percentDecode(*tail) : std::optional<std::string>(std::string(*tail));
    if (!given) return api ? envelopeError(route->badTail) : notFoundPage();
    // The handler gets a pointer to a local string, valid only until it returns.
    return route->handler(ctx, request, &*given);
}

}  // namespace qz::server
