// The request handling of quizoria-server: a parsed request in, an answer out. No sockets
// here; http_server.cpp and the fuzz target feed it. Route groups live in routes_*.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/clock.hpp"
#include "server/game_dealer.hpp"
#include "server/game_tickets.hpp"
#include "server/hash_pool.hpp"
#include "server/housekeeping.hpp"
#include "server/http_types.hpp"
#include "server/score_committer.hpp"
#include "server/settings.hpp"
#include "server/sign_in_guard.hpp"
#include "server/storage.hpp"
#include "server/throttle.hpp"
#include "server/web_app.hpp"

namespace qz::server {

/// What every route handler may use.
struct Context {
    Context(Settings settingsIn, Storage& storageIn, const Clock& clockIn);

    Settings settings;
    Storage& storage;
    const Clock& clock;
    std::string publicUrl;  ///< ends with "/"
    std::string photosDir;  ///< dataDir/photos
    std::string submissionsDir;
    SignInGuard signIn;          ///< growing delays per account and client address
    Throttle loginByAddress;     ///< failed sign-ins per client address
    Throttle registerByAddress;  ///< registrations per client address
    Throttle dealsByAddress;     ///< new duel room deals per client address
    Throttle lostByAccount;      ///< lost-password mails per e-mail address
    Throttle lostByAddress;      ///< lost-password requests per client address
    std::string decoyHash;    ///< verified against for unknown addresses, so timing tells nothing
    std::string roomsSecret;  ///< signs rooms tickets (settings.roomsSecret, or made at random)
    GameDealer dealer;
    GameTickets games;          ///< the tickets of dealt games that score uploads must carry
    HashPool passwords;         ///< sign-ins and registrations run here, off the network threads
    Housekeeping housekeeping;  ///< drops old room deals every minute
    WebApp web;                 ///< the packaged web app served at the root
    ScoreCommitter scores;      ///< last: drained before anything it writes to goes away
};

class Service {
  public:
    Service(Settings settings, Storage& storage, const Clock& clock);
    /// Answers one request; never throws (a failure becomes the generic error).
    Response handle(const Request& request) noexcept;
    /// Answers one request through `done`, called exactly once: at once for most routes, and
    /// for a score upload from the committer thread once its batch is written.
    void handleAsync(const Request& request, std::function<void(Response)> done) noexcept;
    /// True for the requests refuseBeforeBody may refuse from their header alone (cheap: a
    /// comparison of the method and target).
    bool checksBeforeBody(std::string_view method, std::string_view target) const;
    /// The answer refusing a request from its header alone (`request` has no body yet), or
    /// nothing: a proposed question from an unknown player is refused before its photo is read.
    std::optional<Response> refuseBeforeBody(const Request& request) noexcept;
    /// Blocks until every score upload accepted so far has been answered.
    void waitIdle();
    Context& context() { return context_; }

  private:
    Context context_;
};

// Route handlers (one file per group). `rest` is the decoded path after the route's prefix.
Response routeLogin(Context& ctx, const Request& request);
Response routeRegister(Context& ctx, const Request& request);
Response routePasswordLost(Context& ctx, const Request& request);
Response routeScore(Context& ctx, const Request& request);
/// A checked score upload: the game to count and the ticket it took.
struct ScoreUpload {
    GameScore game;
    GameTicket ticket;
};
/// A checked score upload, its ticket taken, or the answer that refuses it.
std::variant<ScoreUpload, Response> parseScoreUpload(Context& ctx, const Request& request);
/// Ends an upload once its batch ended: gives its ticket back unless it counted.
Response finishScoreUpload(Context& ctx, const ScoreUpload& upload, ScoreOutcome outcome);
/// The answer to a score upload once its batch ended.
Response scoreUploadAnswer(ScoreOutcome outcome);
Response routeScores(Context& ctx, const Request& request, const std::string& userId);
Response routeGameData(Context& ctx, const Request& request, const std::string* room);
Response routePersons(Context& ctx, const Request& request);
Response routeQuestion(Context& ctx, const Request& request);
/// The refusal of a proposed question whose header names no known player, or nothing.
std::optional<Response> refuseQuestionAsker(Context& ctx, const Request& request);
Response routeWebPage(Context& ctx, const std::string& fileName);
Response routePhoto(Context& ctx, const std::string& fileName);
Response routeAudience(Context& ctx, const std::string& platform);
Response routePasswordReset(Context& ctx, const Request& request);
/// A rooms ticket for the player whose credential `idUser` is (routes_rooms.cpp).
Response routeRoomsTicket(Context& ctx, const Request& request, const std::string& idUser);
/// Signing out: the credential `idUser` is replaced and stops working (routes_rooms.cpp).
Response routeLogout(Context& ctx, const Request& request, const std::string& idUser);
// The broadcast play-along (routes_playalong.cpp).
Response routePlayAlongData(Context& ctx, const Request& request, const std::string& userId);
Response routePlayAlongEndOfAds(Context& ctx, const Request& request);
Response routePlayAlongChoice(Context& ctx, const Request& request);
Response routePlayAlongRank(Context& ctx, const Request& request);
Response routePlayAlongReveal(Context& ctx, const Request& request, const std::string& question);
/// A file of the episode being served; `rest` is "<id>/<file>" after "/episodes/".
Response routeEpisodeFile(Context& ctx, const std::string& rest);
/// For a load balancer: 200 "ok" while this node reaches its store, else 503 (routes_health.cpp).
Response routeHealth(Context& ctx);
/// The plain 404 page of the non-API paths.
Response notFoundPage();

/// The message for a new password that is too short or too long, or nothing when fine.
std::optional<std::string> validateNewPassword(const std::string& password);

/// A checked registration confirmed by mail (routes_confirm.cpp): a new address gets a
/// confirmation link, a taken one a mail to its owner, and both the same answer.
Response registerByMail(Context& ctx, NewUser user, const std::string& password, std::int64_t now);
/// Tells the owner of an address that someone tried to open a second account with it.
void mailExistingOwner(Context& ctx, const UserRecord& owner, std::int64_t now);
/// The page of a confirmation link: creates the account it waited for.
Response routeConfirmAccount(Context& ctx, const Request& request);
/// A page of the site's look (no caching, no referrer, no framing).
Response htmlPage(int status, const std::string& title, const std::string& bodyHtml);

/// The address of the password reset page for a token.
std::string passwordResetLink(const Context& ctx, const std::string& token);

}  // namespace qz::server
