// The back-end client: every address and route of the service, and the one call envelope
// through which every route is called (connectivity probe, console log with the password
// masked, and exactly one outcome per call).
#pragma once
#include <functional>
#include <string>

#include "engine/json.h"

namespace quiz {

struct App;

/// A route: its path below the API root and its method ("POST", "GET" or "CUSTOM").
struct Route {
    std::string route;
    std::string method;
};

class Api {
  public:
    static constexpr const char* kAlertTitle = "Erreur";
    static constexpr const char* kAlertButton = "OK";
    static constexpr const char* kGenericError =
        "Une erreur s'est produite. Merci de réessayer dans quelques instants.";
    static constexpr const char* kNetworkError =
        "Une erreur réseau s'est produite. Merci de réessayer dans quelques instants.";
    static constexpr const char* kNoConnection =
        "Le serveur de Quizoria ne répond pas. Vérifiez votre connexion à Internet ou réessayez un "
        "peu plus tard.";

    explicit Api(App& app);

    // Addresses, derived from the back-end base address.
    std::string base, apiRoot, webviews, gameData, fingerprint, script;

    // Routes.
    const Route login{"user/login", "POST"};
    const Route register_{"user/register", "POST"};
    const Route passwordLost{"user/passwordLost", "POST"};
    const Route updateScore{"score", "POST"};
    const Route getScores{"scores/", "GET"};
    const Route submitQuestion{"question", "CUSTOM"};
    const Route playAlongData{"playAlong/data/", "GET"};
    const Route playAlongEndOfAds{"playAlong/endOfAds", "GET"};
    const Route playAlongChoice{"playAlong/choice", "POST"};
    const Route playAlongRank{"playAlong/rank", "POST"};
    const Route playAlongReveal{"playAlong/reveal/", "GET"};
    const Route personsData{"persons", "POST"};
    /// A rooms ticket for the signed-in player (GET with the user id).
    const Route roomsTicket{"rooms/ticket/", "GET"};

    using Success = std::function<void(const engine::Json& data)>;  // data may be null
    using Failure = std::function<void(const std::string& message)>;
    using Progress = std::function<void(double bytes)>;

    /// Calls a route. `params`: for "POST" an object of named values; for "GET" one value (a
    /// user id) or null; for "CUSTOM" {"headers": {...}, "bodyFile": path (optional),
    /// "timeout": seconds, "progress": bool}. Exactly one of success, failure, an "ERREUR"
    /// alert or (silent calls) nothing follows.
    void call(const Route& route, const engine::Json& params, Success onSuccess = {},
              Failure onFailure = {}, Progress onProgress = {}, bool silent = false);

    /// Escaping of a GET parameter: every byte but ASCII letters, digits and "_" as "%xx".
    static std::string escapeGetParameter(const engine::Json& value);

  private:
    App& app_;
};

}  // namespace quiz
