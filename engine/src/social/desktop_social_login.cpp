// The social log-in on the desktop: without a configured provider the service is not ready
// and every log-in or request fails; with one, log-ins and requests go to it and its results
// reach the listener set last, on the event thread.
#include "engine/event_loop.h"
#include "engine/social_login.h"

namespace engine {

namespace {

class DesktopSocialLogin : public SocialLogin {
  public:
    DesktopSocialLogin(EventLoop& loop, Log& log, std::unique_ptr<SocialProvider> provider)
        : loop_(loop), log_(log), provider_(std::move(provider)) {}

    bool isReady() const override { return provider_ != nullptr; }
    std::optional<std::string> currentAccessToken() const override { return token_; }
    void setListener(SocialListener listener) override { listener_ = std::move(listener); }

    void login(const std::vector<std::string>& permissions, SocialListener listener) override {
        listener_ = std::move(listener);
        if (!provider_) {
            SocialEvent e;
            e.phase = SocialEvent::Phase::LoginFailed;
            e.errorMessage = "no social log-in provider is configured";
            log_.info("social log-in: " + e.errorMessage);
            deliver(std::move(e));
            return;
        }
        std::weak_ptr<bool> alive = alive_;
        provider_->login(permissions, [this, alive](const SocialEvent& e) {
            if (alive.expired()) return;
            if (e.type == SocialEvent::Type::Session && e.phase == SocialEvent::Phase::Login)
                token_ = e.token;
            deliver(e);
        });
    }

    void request(const std::string& graphPath, const std::string& method,
                 const Json& params) override {
        if (!provider_) {
            SocialEvent e;
            e.type = SocialEvent::Type::Request;
            e.isError = true;
            e.errorMessage = "no social log-in provider is configured";
            deliver(std::move(e));
            return;
        }
        std::weak_ptr<bool> alive = alive_;
        provider_->request(graphPath, method, params, token_.value_or(""),
                           [this, alive](const SocialEvent& e) {
                               if (!alive.expired()) deliver(e);
                           });
    }

  private:
    // Always later and on the event thread, even when the provider answers at once.
    void deliver(SocialEvent e) {
        std::weak_ptr<bool> alive = alive_;
        loop_.post([this, alive, e = std::move(e)] {
            if (alive.expired()) return;
            SocialListener listener = listener_;
            if (listener) listener(e);
        });
    }

    EventLoop& loop_;
    Log& log_;
    std::unique_ptr<SocialProvider> provider_;
    std::optional<std::string> token_;
    SocialListener listener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<SocialLogin> makeDesktopSocialLogin(EventLoop& loop, Log& log,
                                                    std::unique_ptr<SocialProvider> provider) {
    return std::make_unique<DesktopSocialLogin>(loop, log, std::move(provider));
}

}  // namespace engine
