// The social log-in service: the desktop one without and with a provider, and the scripted
// fake that headless devices carry.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine::testing {
namespace {

// Checks the log-in services by the events they hand to a listener. A test calls login() or
// request(), advances the device's clock so that the loop can deliver the result, and then reads
// heard, where recorder() has put the events in order of arrival. The desktop service is tried
// without a provider and with a canned one, the fake with scripted outcomes. Reading heard before
// the clock has moved would miss the results.
class SocialLoginTest : public DeviceTest {
  protected:
    std::vector<SocialEvent> heard;
    SocialListener recorder() {
        // Keeps a copy of each event, so a test can still look at it after the call that delivered
        // it has returned.
        return [this](const SocialEvent& e) { heard.push_back(e); };
    }
};

// Answers both calls at once, inside the call, with fixed data. The session event carries just a
// token; its type and phase keep their defaults.
class CannedProvider : public SocialProvider {
  public:
    std::string lastToken;
    void login(const std::vector<std::string>&,
               std::function<void(const SocialEvent&)> done) override {
        SocialEvent e;
        e.token = "tok-1";
        done(e);
    }
    void request(const std::string&, const std::string&, const Json&, const std::string& token,
                 std::function<void(const SocialEvent&)> done) override {
        // Kept so that the test can see which token the service passed along with the request.
        lastToken = token;
        SocialEvent e;
        e.type = SocialEvent::Type::Request;
        e.response = R"({"first_name":"Ana"})";
        done(e);
    }
};

TEST_F(SocialLoginTest, DesktopServiceWithoutProviderIsNotReadyAndFailsLater) {
    auto social = makeDesktopSocialLogin(device.loop(), device.log());
    EXPECT_FALSE(social->isReady());
    EXPECT_FALSE(social->currentAccessToken());
    social->login({"public_profile", "email"}, recorder());
    // A request takes no listener of its own: its result goes to the one login() was given above,
    // which is why heard ends up with two events.
    social->request("me", "GET", Json{{"fields", "email"}});
    EXPECT_TRUE(heard.empty()) << "results never arrive inside the call";
    device.advance(20);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].type, SocialEvent::Type::Session);
    EXPECT_EQ(heard[0].phase, SocialEvent::Phase::LoginFailed);
    EXPECT_EQ(heard[1].type, SocialEvent::Type::Request);
    EXPECT_TRUE(heard[1].isError);
}

TEST_F(SocialLoginTest, DesktopServiceWithProviderKeepsTheTokenAndSendsItWithRequests) {
    auto provider = std::make_unique<CannedProvider>();
    // Taken before std::move leaves provider null; the pointer is good only as long as the service
    // keeps the provider.
    auto* p = provider.get();
    auto social = makeDesktopSocialLogin(device.loop(), device.log(), std::move(provider));
    EXPECT_TRUE(social->isReady());
    social->login({"email"}, recorder());
    device.advance(20);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].phase, SocialEvent::Phase::Login);
    EXPECT_EQ(social->currentAccessToken().value_or(""), "tok-1");
    social->request("me", "GET", Json::object());
    device.advance(20);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].response, R"({"first_name":"Ana"})");
    // The token came from the log-in's event; the test never passed it to request().
    EXPECT_EQ(p->lastToken, "tok-1");
}

TEST_F(SocialLoginTest, HeadlessDeviceCarriesAFakeThatGrantsAndAnswersASampleProfile) {
    // The cast gives null when the device carries some other service, and the assertion below then
    // ends the test before fake is used.
    auto* fake = dynamic_cast<FakeSocialLogin*>(&device.social());
    ASSERT_NE(fake, nullptr);
    EXPECT_TRUE(fake->isReady());
    EXPECT_FALSE(fake->currentAccessToken());
    fake->login({"public_profile", "email"}, recorder());
    device.advance(20);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].phase, SocialEvent::Phase::Login);
    EXPECT_TRUE(fake->currentAccessToken());
    fake->request("me", "GET", Json{{"fields", "email,first_name"}});
    device.advance(20);
    ASSERT_EQ(heard.size(), 2u);
    auto profile = Json::parse(heard[1].response);
    EXPECT_TRUE(profile.contains("first_name"));
    ASSERT_EQ(fake->loginsAsked.size(), 1u);
    EXPECT_EQ(fake->loginsAsked[0], (std::vector<std::string>{"public_profile", "email"}));
    ASSERT_EQ(fake->requestsSent.size(), 1u);
    EXPECT_EQ(fake->requestsSent[0].params["fields"], "email,first_name");
}

TEST_F(SocialLoginTest, FakeScriptSetsReadinessTokenOutcomeAndAnswers) {
    FakeSocialLogin fake(device.loop());
    // One script sets readiness, current token, log-in outcome and an answer per request path. The
    // answer for "me/friends" is deliberately not JSON, to show that the text is handed on as it
    // stands.
    fake.script(Json::parse(
        R"({"ready": true, "token": "abc", "login": "cancelled",
            "answers": {"me": {"error": true}, "me/friends": "not json"}})"));
    EXPECT_EQ(fake.currentAccessToken().value_or(""), "abc");
    fake.login({}, recorder());
    fake.request("me", "GET", Json::object());
    fake.request("me/friends", "GET", Json::object());
    device.advance(20);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].phase, SocialEvent::Phase::LoginCancelled);
    EXPECT_TRUE(heard[1].isError) << "a path scripted as an error has no answer";
    EXPECT_FALSE(heard[2].isError);
    EXPECT_EQ(heard[2].response, "not json");

    // A second script on the same fake: a null token clears "abc", and a service that is not ready
    // answers the log-in with LoginFailed instead of the earlier LoginCancelled.
    fake.script(Json::parse(R"({"ready": false, "token": null})"));
    EXPECT_FALSE(fake.isReady());
    EXPECT_FALSE(fake.currentAccessToken());
    fake.login({}, recorder());
    device.advance(20);
    EXPECT_EQ(heard.back().phase, SocialEvent::Phase::LoginFailed);
}

TEST_F(SocialLoginTest, ResultsReachTheListenerSetLastAndNothingOnceCleared) {
    FakeSocialLogin fake(device.loop());
    int first = 0, second = 0;
    fake.setListener([&](const SocialEvent&) { ++first; });
    fake.request("me", "GET", Json::object());
    // Replaced while the request's result is still pending: the listener is chosen at delivery,
    // not when the request is made, so first stays 0.
    fake.setListener([&](const SocialEvent&) { ++second; });
    device.advance(20);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    fake.request("me", "GET", Json::object());
    // An empty function clears the listener, and the pending result then goes nowhere.
    fake.setListener({});
    device.advance(20);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(fake.hasListener());
}

TEST_F(SocialLoginTest, ResultsPendingWhenTheServiceIsReplacedAreDropped) {
    int calls = 0;
    device.social().request("me", "GET", Json::object());
    device.social().setListener([&](const SocialEvent&) { ++calls; });
    // The old service goes while its result is pending. Had the clock been advanced before this
    // line, the listener would have counted one call.
    device.setSocial(std::make_unique<FakeSocialLogin>(device.loop()));
    device.advance(20);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace engine::testing
