// Dispatch of a parsed request to its route handler, and the shared context.
#include "server/service.hpp"

#include <exception>
#include <filesystem>
#include <iostream>

#include "qz/rooms/ticket.h"
#include "server/envelope.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

constexpr std::int64_t kMinuteMs = 60 * 1000;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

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

Response dispatchApi(Context& ctx, const Request& request, std::string_view route) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    struct PostRoute {
        const char* path;
        Response (*handler)(Context&, const Request&);
    };
    static const PostRoute kPostRoutes[] = {
        {"user/login", routeLogin},
        {"user/register", routeRegister},
        {"user/passwordLost", routePasswordLost},
        {"score", routeScore},
        {"question", routeQuestion},
        {"persons", routePersons},
        {"playAlong/choice", routePlayAlongChoice},
        {"playAlong/rank", routePlayAlongRank},
    };
    for (const PostRoute& r : kPostRoutes) {
        if (route == r.path) return post ? r.handler(ctx, request) : wrongMethod("POST");
    }
    if (route == "scores" || startsWith(route, "scores/")) {
        if (!get) return wrongMethod("GET");
        auto id = percentDecode(route.size() > 7 ? route.substr(7) : std::string_view());
        if (!id) return envelopeError(messages::kUnknownPlayer);
        return routeScores(ctx, request, *id);
    }
    if (startsWith(route, "rooms/ticket/")) {
        if (!get) return wrongMethod("GET");
        auto id = percentDecode(route.substr(13));
        if (!id) return envelopeError(messages::kUnknownPlayer);
        return routeRoomsTicket(ctx, request, *id);
    }
    if (startsWith(route, "logout/")) {
        if (!post) return wrongMethod("POST");
        auto id = percentDecode(route.substr(7));
        if (!id) return envelopeError(messages::kUnknownPlayer);
        return routeLogout(ctx, request, *id);
    }
    if (route == "playAlong/endOfAds")
        return get ? routePlayAlongEndOfAds(ctx, request) : wrongMethod("GET");
    if (route == "playAlong/data" || startsWith(route, "playAlong/data/")) {
        if (!get) return wrongMethod("GET");
        auto id = percentDecode(route.size() > 15 ? route.substr(15) : std::string_view());
        if (!id) return envelopeError(messages::kUnknownPlayer);
        return routePlayAlongData(ctx, request, *id);
    }
    if (startsWith(route, "playAlong/reveal/")) {
        if (!get) return wrongMethod("GET");
        auto question = percentDecode(route.substr(17));
        if (!question) return envelopeError(messages::kMalformed);
        return routePlayAlongReveal(ctx, request, *question);
    }
    if (route == "game/data")
        return get ? routeGameData(ctx, request, nullptr) : wrongMethod("GET");
    if (startsWith(route, "game/data/")) {
        if (!get) return wrongMethod("GET");
        auto room = percentDecode(route.substr(10));
        if (!room) return envelopeError("Cette partie n'existe pas.");
        return routeGameData(ctx, request, &*room);
    }
    return envelopeError(messages::kUnknownRoute, 404);
}

Response dispatch(Context& ctx, const Request& request) {
    std::string_view target = request.target;
    const std::string_view path = target.substr(0, target.find('?'));
    if (startsWith(path, "/api/")) return dispatchApi(ctx, request, path.substr(5));

    if (path == "/password/reset") return routePasswordReset(ctx, request);
    if (path == "/health") return routeHealth(ctx);
    if (request.method != "GET") return plainPage(405, "Méthode non prise en charge.\n");

    constexpr std::string_view kAudience = "/cgi-bin/ivw/CP/apps/quizoria/";
    constexpr std::string_view kUniversal = "/universal";
    if (startsWith(path, kAudience) && path.size() > kAudience.size() + kUniversal.size() &&
        path.substr(path.size() - kUniversal.size()) == kUniversal) {
        const std::string_view platform =
            path.substr(kAudience.size(), path.size() - kAudience.size() - kUniversal.size());
        return routeAudience(ctx, std::string(platform));
    }
    if (path == "/quizo/webviews/reglement.html") return routeWebPage(ctx, "reglement.html");
    if (startsWith(path, "/webviews/")) {
        auto name = percentDecode(path.substr(10));
        return name ? routeWebPage(ctx, *name) : notFoundPage();
    }
    if (startsWith(path, "/episodes/")) {
        auto rest = percentDecode(path.substr(10));
        return rest ? routeEpisodeFile(ctx, *rest) : notFoundPage();
    }
    if (startsWith(path, "/photos/")) {
        auto name = percentDecode(path.substr(8));
        return name ? routePhoto(ctx, *name) : notFoundPage();
    }
    if (auto page = ctx.web.answer(request, std::string(path))) return std::move(*page);
    return notFoundPage();
}

}  // namespace

Context::Context(Settings settingsIn, Storage& storageIn, const Clock& clockIn)
    : settings(std::move(settingsIn)),
      storage(storageIn),
      clock(clockIn),
      publicUrl(settings.effectivePublicUrl()),
      photosDir((std::filesystem::path(settings.dataDir) / "photos").string()),
      submissionsDir((std::filesystem::path(settings.dataDir) / "submissions").string()),
      loginByAddress(30, 15 * kMinuteMs, 15 * kMinuteMs),
      registerByAddress(20, 60 * kMinuteMs, 60 * kMinuteMs),
      dealsByAddress(100, 10 * kMinuteMs, 10 * kMinuteMs),
      lostByAccount(3, 60 * kMinuteMs, 60 * kMinuteMs),
      lostByAddress(20, 60 * kMinuteMs, 60 * kMinuteMs),
      decoyHash(hashPassword("decoy password never used", settings.passwordCost)),
      roomsSecret(settings.roomsSecret.empty() ? qz::rooms::randomTicketSecret()
                                               : settings.roomsSecret),
      dealer(storage, photosDir, publicUrl),
      games(GameRules{settings.minGameMs, settings.gameTicketLifetimeMs, settings.gameSecret}),
      housekeeping([this] { storage.purgeRoomDeals(clock.nowMs() - settings.roomDealLifetimeMs); },
                   std::chrono::minutes(1)),
      web(settings.webDir),
      scores([&store = storageIn](const std::vector<GameScore>& games) {
          return store.addGameScores(games);
      }) {}

Service::Service(Settings settings, Storage& storage, const Clock& clock)
    : context_(std::move(settings), storage, clock) {}

Response Service::handle(const Request& request) noexcept {
    try {
        return dispatch(context_, request);
    } catch (const std::exception& error) {
        // The path may carry a player's id (a bearer secret): log the route group only.
        std::string path = request.target.substr(0, request.target.find('?'));
        if (path.rfind("/api/scores/", 0) == 0) path = "/api/scores/...";
        if (path.rfind("/api/playAlong/data/", 0) == 0) path = "/api/playAlong/data/...";
        if (path.rfind("/api/rooms/ticket/", 0) == 0) path = "/api/rooms/ticket/...";
        if (path.rfind("/api/logout/", 0) == 0) path = "/api/logout/...";
        std::cerr << "quizoria-server: " << request.method << " " << path << ": " << error.what()
                  << "\n";
    } catch (...) {
        std::cerr << "quizoria-server: unexpected failure\n";
    }
    try {
        const bool api = request.target.rfind("/api/", 0) == 0;
        return api ? envelopeError(messages::kGeneric) : plainPage(500, "Erreur interne.\n");
    } catch (...) {
        Response response;
        response.status = 500;
        return response;
    }
}

void Service::handleAsync(const Request& request, std::function<void(Response)> done) noexcept {
    // Score uploads wait for their batch without holding the caller's thread; the other
    // routes are answered at once.
    const std::string_view target = request.target;
    if (request.method == "POST" && target.substr(0, target.find('?')) == "/api/score") {
        std::optional<std::variant<ScoreUpload, Response>> upload;
        try {
            upload = parseScoreUpload(context_, request);
        } catch (...) {
            upload.reset();
        }
        if (upload && std::holds_alternative<ScoreUpload>(*upload)) {
            const ScoreUpload& taken = std::get<ScoreUpload>(*upload);
            try {
                context_.scores.submit(taken.game, [this, taken, done](ScoreOutcome outcome) {
                    done(finishScoreUpload(context_, taken, outcome));
                });
                return;
            } catch (...) {
                context_.games.release(taken.game.userId, taken.ticket);
                upload.reset();
            }
        }
        try {
            done(upload ? std::get<Response>(std::move(*upload))
                        : envelopeError(messages::kGeneric));
        } catch (...) {
        }
        return;
    }
    if (request.method == "POST" && (target.substr(0, target.find('?')) == "/api/user/login" ||
                                     target.substr(0, target.find('?')) == "/api/user/register")) {
        // Argon2id takes tens of milliseconds and 64 MiB: on the password threads, so the
        // network threads go on serving everything else meanwhile.
        try {
            auto job = [this, request, done] {
                try {
                    done(handle(request));
                } catch (...) {
                }
            };
            if (context_.passwords.submit(std::move(job))) return;
            done(envelopeError(messages::kBusy));
        } catch (...) {
        }
        return;
    }
    try {
        done(handle(request));
    } catch (...) {
    }
}

bool Service::checksBeforeBody(std::string_view method, std::string_view target) const {
    return method == "POST" && target.substr(0, target.find('?')) == "/api/question";
}

std::optional<Response> Service::refuseBeforeBody(const Request& request) noexcept {
    try {
        return refuseQuestionAsker(context_, request);
    } catch (...) {
        try {
            return envelopeError(messages::kGeneric);
        } catch (...) {
            return Response{500, "text/plain", "", {}, true};
        }
    }
}

void Service::waitIdle() {
    context_.passwords.waitIdle();
    context_.scores.waitIdle();
}

std::string Request::header(const std::string& name) const {
    auto found = headers.find(asciiLower(name));
    return found == headers.end() ? std::string() : found->second;
}

bool Request::hasHeader(const std::string& name) const {
    return headers.count(asciiLower(name)) > 0;
}

}  // namespace qz::server
