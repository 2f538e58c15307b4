// The shared context of the route handlers, and the answering of a request: at once, on the
// password threads or after its score batch, as its route says (route_table.cpp).
#include "server/service.hpp"

#include <exception>
#include <filesystem>
#include <iostream>

#include "qz/rooms/ticket.h"
#include "server/envelope.hpp"
#include "server/route_table.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

// Turns a request into a response and owns the context the route handlers work on. handleAsync
// looks up the route and picks one of three paths: score uploads are parsed at once and answered
// from the score committer, password routes run on the password threads, and the rest go straight
// through handle. The entry points that answer requests are noexcept, so a failure in parsing or
// in a handler becomes an error response. The context also starts the minute-by-minute purges and
// connects the score committer to storage.
constexpr std::int64_t kMinuteMs = 60 * 1000;

Response plainPage(int status, const char* text) {
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text;
    return response;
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
      housekeeping(
          [this] {
              // One reading of the clock serves all three purges. With a lifetime of 60000 ms and
              // now at 100000, the cut-off passed on is 40000.
              const std::int64_t now = clock.nowMs();
              storage.purgeRoomDeals(now - settings.roomDealLifetimeMs);
              // Uses the same gameTicketLifetimeMs that games is given above, so changing that
              // setting moves both together.
              storage.purgeCountedGames(now - settings.gameTicketLifetimeMs);
              storage.purgePendingAccounts(now);
          },
          std::chrono::minutes(1)),
      web(settings.webDir),
      scores(
          [&store = storageIn](const std::vector<GameScore>& games) {
              // Runs on the committer thread with at most 4096 games. If storage defers its syncs,
              // syncScores is handed over too and answers wait for it; with an empty SyncLog the
              // committer starts no sync thread and answers right after this call.
              return store.addDealtGameScoresBeforeSync(games);
          },
          4096,
          storageIn.defersScoreSyncs()
              ? ScoreCommitter::SyncLog([&store = storageIn] { store.syncScores(); })
              : ScoreCommitter::SyncLog()) {}

Service::Service(Settings settings, Storage& storage, const Clock& clock)
    : context_(std::move(settings), storage, clock) {}

Response Service::handle(const Request& request) noexcept {
    try {
        return dispatchRoute(context_, request);
    } catch (const std::exception& error) {
        // The path may carry a player's id (a bearer secret): log the route group only.
        const std::string path = loggablePath(targetPath(request.target));
        std::cerr << "quizoria-server: " << request.method << " " << path << ": " << error.what()
                  << "\n";
    } catch (...) {
        std::cerr << "quizoria-server: unexpected failure\n";
    }
    // Building an error body allocates and can throw as well, so it has its own try; the last
    // resort is a bare 500 without a body.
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
    const Route* route = findRoute(targetPath(request.target));
    // An unknown path or a method the route does not allow counts as Async::No and reaches handle,
    // where dispatchRoute decides the answer.
    const Async async = route && route->allows(request.method) ? route->async : Async::No;
    if (async == Async::ScoreBatch) {
        // Three states: empty after an exception, a Response when parsing already settled the
        // answer, or a ScoreUpload ready to be queued.
        std::optional<std::variant<ScoreUpload, Response>> upload;
        try {
            upload = parseScoreUpload(context_, request);
        } catch (...) {
            upload.reset();
        }
        if (upload && std::holds_alternative<ScoreUpload>(*upload)) {
            const ScoreUpload& taken = std::get<ScoreUpload>(*upload);
            try {
                // The callback runs later on another thread, so it copies taken and done; upload
                // is gone once this method returns.
                context_.scores.submit(taken.game, [this, taken, done](ScoreOutcome outcome) {
                    done(finishScoreUpload(context_, taken, outcome));
                });
                return;
            } catch (...) {
                // The release comes before the reset because taken refers into upload. The emptied
                // upload then selects the generic error below.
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
    if (async == Async::Passwords) {
        // Argon2id takes tens of milliseconds and 64 MiB: on the password threads, so the
        // network threads go on serving everything else meanwhile.
        try {
            // The job outlives this call, so it holds its own copies of request and done. As
            // handle does not throw, the catch inside is for done.
            auto job = [this, request, done] {
                try {
                    done(handle(request));
                } catch (...) {
                }
            };
            // A refused job is answered as busy here, on the caller's thread.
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
    const Route* route = findRoute(targetPath(target));
    return route && route->beforeBody && route->allows(method);
}

// An empty result means there is no objection and the request goes on to its body. If the check
// itself throws, the request is refused with an error, not let through.
std::optional<Response> Service::refuseBeforeBody(const Request& request) noexcept {
    try {
        const Route* route = findRoute(targetPath(request.target));
        if (!route || !route->beforeBody) return std::nullopt;
        return route->beforeBody(context_, request);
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

// Finds a header only if headers holds its keys in lower case. A missing header and an empty one
// both give an empty string; hasHeader tells them apart.
std::string Request::header(const std::string& name) const {
    auto found = headers.find(asciiLower(name));
    return found == headers.end() ? std::string() : found->second;
}

bool Request::hasHeader(const std::string& name) const {
    return headers.count(asciiLower(name)) > 0;
}

}  // namespace qz::server
