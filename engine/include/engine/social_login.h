// The social log-in service (a Facebook-style provider): whether it is ready, the current
// access token, log-in asking for permissions with a listener, and Graph-style requests
// ("me" with its fields) whose answer is JSON text. Results always arrive later, on the event
// thread, at the listener set last. Implementations: the desktop one (not ready unless a
// provider is configured) and a scripted fake for tests and flows.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/json.h"
#include "engine/log.h"

namespace engine {

class EventLoop;

/// What a social log-in listener hears.
struct SocialEvent {
    /// A log-in session result, or the answer of a Graph request.
    enum class Type { Session, Request } type = Type::Session;
    /// How a log-in ended (Session events only).
    enum class Phase { Login, LoginCancelled, LoginFailed } phase = Phase::Login;
    /// Request events: true when the request failed (no `response` then).
    bool isError = false;
    /// Request events: the answer's JSON text, as the service sent it.
    std::string response;
    /// Session events after a successful log-in: the access token granted.
    std::string token;
    /// Why a log-in or request failed, for the log ("" otherwise).
    std::string errorMessage;
};

using SocialListener = std::function<void(const SocialEvent&)>;

/// The social log-in service of one device.
class SocialLogin {
  public:
    virtual ~SocialLogin() = default;
    /// True when the service can be used now (initialised, provider reachable).
    virtual bool isReady() const = 0;
    /// The access token still valid from an earlier log-in, if any.
    virtual std::optional<std::string> currentAccessToken() const = 0;
    /// Sets the listener of every later result (an empty function clears it).
    virtual void setListener(SocialListener listener) = 0;
    /// Starts a log-in asking for `permissions`; the listener (set to `listener` first) hears
    /// one Session event. Without readiness it hears LoginFailed.
    virtual void login(const std::vector<std::string>& permissions, SocialListener listener) = 0;
    /// Sends a Graph-style request, e.g. path "me", method "GET", params {"fields": "..."};
    /// the listener hears one Request event with the answer's JSON text or an error.
    virtual void request(const std::string& graphPath, const std::string& method,
                         const Json& params) = 0;
};

/// A provider plugged into the desktop service: it answers log-ins and requests by calling
/// `done` (at once or later, on the event thread).
class SocialProvider {
  public:
    virtual ~SocialProvider() = default;
    virtual void login(const std::vector<std::string>& permissions,
                       std::function<void(const SocialEvent&)> done) = 0;
    virtual void request(const std::string& graphPath, const std::string& method,
                         const Json& params, const std::string& token,
                         std::function<void(const SocialEvent&)> done) = 0;
};

/// The desktop service: not ready, and every call failing, unless a provider is given.
std::unique_ptr<SocialLogin> makeDesktopSocialLogin(EventLoop& loop, Log& log,
                                                    std::unique_ptr<SocialProvider> provider = {});

/// A scripted fake. Its script (see `script`) says whether it is ready, which token is current,
/// how a log-in ends and what each Graph path answers; it records every call for tests.
/// Results are posted to the event loop, so they arrive after the call returns.
class FakeSocialLogin : public SocialLogin {
  public:
    /// How the next log-ins end.
    enum class LoginOutcome { Granted, Cancelled, Failed };
    /// One Graph request as it was sent.
    struct SentRequest {
        std::string graphPath, method;
        Json params;
    };

    explicit FakeSocialLogin(EventLoop& loop);
    bool isReady() const override { return ready; }
    std::optional<std::string> currentAccessToken() const override { return token; }
    void setListener(SocialListener listener) override { listener_ = std::move(listener); }
    void login(const std::vector<std::string>& permissions, SocialListener listener) override;
    void request(const std::string& graphPath, const std::string& method,
                 const Json& params) override;

    /// Applies a JSON script: {"ready": bool, "token": text or null, "login": "granted" |
    /// "cancelled" | "failed", "grantedToken": text, "answers": {"me": {...} | "raw text" |
    /// {"error": true}}}. Members left out keep their values.
    void script(const Json& s);

    // The script, readable and writable directly.
    bool ready = true;
    std::optional<std::string> token;
    LoginOutcome loginOutcome = LoginOutcome::Granted;
    std::string grantedToken = "fake-access-token";
    /// Answers by Graph path: JSON text; a path missing here answers with an error. At first
    /// "me" answers a sample person (email, first_name, last_name, gender).
    std::map<std::string, std::string> answers;

    // What was asked, for tests.
    std::vector<std::vector<std::string>> loginsAsked;
    std::vector<SentRequest> requestsSent;
    /// True while a listener is set.
    bool hasListener() const { return static_cast<bool>(listener_); }

  private:
    void deliver(SocialEvent e);
    EventLoop& loop_;
    SocialListener listener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace engine
