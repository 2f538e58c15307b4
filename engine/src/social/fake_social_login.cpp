// The scripted social log-in: readiness, token, log-in outcome and Graph answers come from
// its script; every result is posted to the event loop and reaches the listener set last.
#include "engine/event_loop.h"
#include "engine/social_login.h"

namespace engine {

// Answers log-ins and requests from settable state: login() picks its outcome from ready and
// loginOutcome, and request() looks its path up in answers. Both first record what they were
// asked, then pass their event to deliver(), which posts it, so the caller does not hear the
// result inside its own call. script() changes the state from Json, and the constructor puts in an
// answer for "me".
FakeSocialLogin::FakeSocialLogin(EventLoop& loop) : loop_(loop) {
    answers["me"] = Json{
        {"email", "camille.rochat@example.ch"},
        {"first_name", "Camille"},
        {"last_name", "Rochat"},
        {"gender",
         "female"}}.dump();
}

void FakeSocialLogin::deliver(SocialEvent e) {
    // The posted task can outlive this object, so it checks this weak pointer before it touches
    // any member.
    std::weak_ptr<bool> alive = alive_;
    loop_.post([this, alive, e = std::move(e)] {
        if (alive.expired()) return;
        // A copy: the listener may replace itself.
        SocialListener listener = listener_;
        if (listener) listener(e);
    });
}

void FakeSocialLogin::login(const std::vector<std::string>& permissions, SocialListener listener) {
    listener_ = std::move(listener);
    loginsAsked.push_back(permissions);
    SocialEvent e;
    e.type = SocialEvent::Type::Session;
    if (!ready) {
        e.phase = SocialEvent::Phase::LoginFailed;
        e.errorMessage = "not ready";
    } else if (loginOutcome == LoginOutcome::Granted) {
        e.phase = SocialEvent::Phase::Login;
        e.token = grantedToken;
        // Set at once, before the listener hears of the log-in. The other outcomes leave an
        // earlier token as it was.
        token = grantedToken;
    } else if (loginOutcome == LoginOutcome::Cancelled) {
        e.phase = SocialEvent::Phase::LoginCancelled;
    } else {
        e.phase = SocialEvent::Phase::LoginFailed;
        e.errorMessage = "refused";
    }
    deliver(std::move(e));
}

void FakeSocialLogin::request(const std::string& graphPath, const std::string& method,
                              const Json& params) {
    requestsSent.push_back({graphPath, method, params});
    SocialEvent e;
    e.type = SocialEvent::Type::Request;
    auto it = answers.find(graphPath);
    if (!ready || it == answers.end()) {
        e.isError = true;
        e.errorMessage = ready ? "no answer for " + graphPath : "not ready";
    } else {
        e.response = it->second;
    }
    deliver(std::move(e));
}

// A key that is absent leaves its setting alone, and so does a value of the wrong type, except for
// "token", where any non-string such as null clears the token.
void FakeSocialLogin::script(const Json& s) {
    if (!s.is_object()) return;
    if (auto it = s.find("ready"); it != s.end() && it->is_boolean()) ready = it->get<bool>();
    if (auto it = s.find("token"); it != s.end()) {
        if (it->is_string())
            token = it->get<std::string>();
        else
            token.reset();
    }
    if (auto it = s.find("login"); it != s.end() && it->is_string()) {
        const auto& v = it->get_ref<const std::string&>();
        // Any word other than "cancelled" or "failed" grants the log-in.
        loginOutcome = v == "cancelled" ? LoginOutcome::Cancelled
                       : v == "failed"  ? LoginOutcome::Failed
                                        : LoginOutcome::Granted;
    }
    if (auto it = s.find("grantedToken"); it != s.end() && it->is_string())
        grantedToken = it->get<std::string>();
    if (auto it = s.find("answers"); it != s.end() && it->is_object()) {
        // Entries are merged into the existing answers. {"error": true} removes the path, which
        // makes request() report an error for it; a string is stored as it is and other values as
        // their Json text.
        for (const auto& [path, answer] : it->items()) {
            if (answer.is_object() && answer.value("error", false) == true)
                answers.erase(path);
            else if (answer.is_string())
                answers[path] = answer.get<std::string>();
            else
                answers[path] = answer.dump();
        }
    }
}

}  // namespace engine
