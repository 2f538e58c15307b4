// The back-end call envelope: address, request by method, console log with the password
// masked, connectivity probe, and the outcome table.
#include "backend/api.h"

#include "shell/app.h"

namespace quiz {

namespace {

// Turns a route and a JSON value into an HTTP request, and the answer into one callback. The
// constructor derives the addresses from the configured base, and call() appends the route to the
// API root. The request is filled in by method and logged, then sent if the probe reaches the
// host. Success takes status 200 and a JSON object whose "error" text is "OK"; other final
// outcomes go through one shared failure path.
constexpr double kProbeTimeoutMs = 1000;
// In seconds, unlike the probe's limit. A "CUSTOM" call can replace it with its "timeout" member.
constexpr double kDefaultTimeoutSec = 30;

engine::Json masked(const engine::Json& params) {
    engine::Json copy = params;
    if (copy.is_object() && copy.contains("password")) copy["password"] = "********";
    return copy;
}

}  // namespace

Api::Api(App& app) : app_(app) {
    // Paths are appended without a separator, so the configured base has to end in "/".
    base = app.config.backendBase;
    apiRoot = base + "api/";
    webviews = base + "webviews/";
    gameData = apiRoot + "game/data";
    // The ".." steps back out of "api/", so this names a folder directly under the base.
    fingerprint = apiRoot + "../fingerprints/";
    script = apiRoot + "../scripts/";
}

std::string Api::escapeGetParameter(const engine::Json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_number_integer()) {
        text = std::to_string(value.get<long long>());
    } else if (value.is_number()) {
        double d = value.get<double>();
        // A whole number held as a double loses its decimals: 12.0 gives "12", where dump() would
        // give "12.0", escaped as "12%2e0".
        text = d == static_cast<double>(static_cast<long long>(d))
                   ? std::to_string(static_cast<long long>(d))
                   : value.dump();
    } else if (!value.is_null()) {
        text = value.dump();
    }
    static const char* kHex = "0123456789abcdef";
    std::string out;
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too: "é"
    // becomes "%c3%a9".
    for (unsigned char c : text) {
        bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

void Api::call(const Route& route, const engine::Json& params, Success onSuccess, Failure onFailure,
               Progress onProgress, bool silent) {
    auto& device = app_.device;
    // Exactly one outcome per call: the failure callback, or else an alert unless silent.
    auto fail = [&device, onFailure, silent](const std::string& message) {
        if (onFailure) {
            onFailure(message);
        } else if (!silent) {
            device.ui().showAlert(kAlertTitle, message, {kAlertButton});
        }
    };

    engine::HttpRequest request;
    request.url = apiRoot + route.route;
    request.timeoutSec = kDefaultTimeoutSec;
    if (route.method == "POST") {
        request.method = "POST";
        request.headers.emplace_back("Content-Type", "application/json");
        // With the replace handler, bytes that are not valid UTF-8 become the replacement
        // character; the default handler would throw on them.
        request.body = params.dump(-1, ' ', false, engine::Json::error_handler_t::replace);
    } else if (route.method == "CUSTOM") {
        request.method = "POST";
        if (params.is_object()) {
            // A member that is absent or of the wrong type is passed over, which leaves the
            // request's default in place.
            if (auto h = params.find("headers"); h != params.end() && h->is_object()) {
                for (const auto& [key, value] : h->items()) {
                    request.headers.emplace_back(
                        key, value.is_string() ? value.get<std::string>() : value.dump());
                }
            }
            if (auto f = params.find("bodyFile"); f != params.end() && f->is_string())
                request.bodyFile = f->get<std::string>();
            if (auto b = params.find("body"); b != params.end() && b->is_string())
                request.body = b->get<std::string>();
            if (auto t = params.find("timeout"); t != params.end() && t->is_number())
                request.timeoutSec = t->get<double>();
            if (auto p = params.find("progress"); p != params.end() && p->is_boolean())
                request.reportProgress = p->get<bool>();
        }
    } else {
        request.method = "GET";
        // The value is glued to the route, hence the "/" that ends such routes: "scores/" with 42
        // gives "scores/42".
        if (!params.is_null()) request.url += escapeGetParameter(params);
    }

    // Logged before the probe, so a call that stops for want of a connection still leaves a trace.
    device.log().info("api: " + request.url + " " +
                      masked(params).dump(-1, ' ', false, engine::Json::error_handler_t::replace));

    // This failure is reported before call() returns, so the caller's callback can run while the
    // caller is still busy with its own call.
    if (!device.http().probe(app_.config.probeHost, app_.config.probePort, kProbeTimeoutMs)) {
        fail(kNoConnection);
        return;
    }

    device.http().request(std::move(request),
                          [fail, onSuccess, onProgress](const engine::HttpEvent& e) {
                              using Phase = engine::HttpEvent::Phase;
                              if (e.phase == Phase::Began) {
                                  if (onProgress) onProgress(0);
                                  return;
                              }
                              if (e.phase == Phase::Progress) {
                                  if (onProgress)
                                      onProgress(static_cast<double>(e.bytesTransferred));
                                  return;
                              }
                              // A transfer error is tested before the status, and the two give
                              // different messages: generic here, network for a status other than
                              // 200.
                              if (e.isError) {
                                  fail(kGenericError);
                                  return;
                              }
                              if (e.status != 200) {
                                  fail(kNetworkError);
                                  return;
                              }
                              // Exceptions are off: malformed text gives a discarded value, which
                              // is not an object, so one test covers it along with arrays and
                              // plain values.
                              auto body = engine::Json::parse(e.body, nullptr, false);
                              if (!body.is_object()) {
                                  fail(kGenericError);
                                  return;
                              }
                              auto error = body.find("error");
                              if (error == body.end() || !error->is_string()) {
                                  fail(kGenericError);
                                  return;
                              }
                              if (error->get<std::string>() != "OK") {
                                  // Any text but "OK" is itself the message handed to the caller
                                  // or shown to the player.
                                  fail(error->get<std::string>());
                                  return;
                              }
                              if (onSuccess) {
                                  auto data = body.find("data");
                                  // A success without "data" hands over a null value, so handlers
                                  // have to allow for null.
                                  onSuccess(data == body.end() ? engine::Json() : *data);
                              }
                          });
}

}  // namespace quiz
