// The app on a headless phone whose back-end is a scripted fake, for the tests of the account
// and community screens: launching signed in or out, opening a screen, typing into a field by
// its label, tapping texts, answering alerts, the scripted Facebook and camera, and the
// requests sent.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/screen.h"
#include "test_phone.h"

namespace quiz::accounts_testing {

/// The fake back-end's base address: the app's default setting.
inline const std::string kBackendBase = "http://127.0.0.1:8480/";
/// The id the back-end gave the signed-in player of these tests (an opaque text).
inline const std::string kPlayerId = "5f2b9c0e7a1d4e3f8b6a0c9d2e1f4a7b";
/// Long enough for a change of screen (300 ms) and the slowest slide-in (200 + 600 ms).
constexpr double kScreenSettledMs = 1300;

/// The folder of the flows' fixtures, beside this folder.
inline std::string fixturesDir() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "flows" / "fixtures")
        .string();
}

/// Reads a JSON fixture of tests/flows/fixtures (null when it cannot be read).
inline engine::Json readFixture(const std::string& name) {
    std::ifstream in(fixturesDir() + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return engine::Json::parse(s.str(), nullptr, false);
}

class AccountsApp : public testing::TestPhone {
  public:
    explicit AccountsApp(const std::string& profile = "iphone4",
                         const std::string& environment = "device")
        : TestPhone({profileFor(profile, environment), engine::Json::object(), fixturesDir()}) {}

    /// Stores a signed-in player's record, then runs start-up and lets the menu settle.
    void launchSignedIn(const engine::Json& id = kPlayerId, const std::string& name = "Zoé Martin",
                        const std::string& nickname = "zozo") {
        device.store().set("user", engine::Json{{"isConnected", true},
                                                {"id", id},
                                                {"name", name},
                                                {"nickname", nickname},
                                                {"score", 120},
                                                {"numGamesPlayed", 3}});
        launch();
    }
    void launch() {
        startApp();
        device.advance(testing::kLaunchMs);
    }
    /// Opens a screen the way the app does and lets it settle.
    void open(const std::string& name, engine::Json params = engine::Json::object()) {
        app->utils->goTo(name, std::nullopt, std::move(params));
        device.advance(kScreenSettledMs);
    }

    // ---- the fake back-end ----
    /// Answers a route ("POST api/user/login") with one envelope, every time.
    void answer(const std::string& key, const engine::Json& envelope, int status = 200) {
        http().setAnswers(key, engine::Json::array({{{"status", status}, {"body", envelope}}}));
    }
    void answerOk(const std::string& key, const engine::Json& data = nullptr) {
        engine::Json body = {{"error", "OK"}};
        if (!data.is_null()) body["data"] = data;
        answer(key, body);
    }
    /// Loads the answers of a fixture file of tests/flows/fixtures ("METHOD path": [...]).
    void answerFromFixture(const std::string& name) {
        auto fixture = readFixture(name);
        ASSERT_TRUE(fixture.is_object()) << name;
        for (const auto& [key, answers] : fixture.items())
            if (answers.is_array()) http().setAnswers(key, answers);
    }
    /// The requests sent to an API route (its path below "api/"), in order.
    std::vector<engine::HttpRequest> sentTo(const std::string& route) {
        std::vector<engine::HttpRequest> out;
        for (const auto& r : http().sent())
            if (r.url.rfind(kBackendBase + "api/" + route, 0) == 0) out.push_back(r);
        return out;
    }
    /// The screen views reported (the audience hits' "view" values), in order.
    std::vector<std::string> views() {
        std::vector<std::string> out;
        for (const auto& r : http().sent()) {
            auto at = r.url.find("?view=");
            if (at != std::string::npos) out.push_back(r.url.substr(at + 6));
        }
        return out;
    }
    static std::string header(const engine::HttpRequest& r, const std::string& name) {
        for (const auto& [k, v] : r.headers)
            if (k == name) return v;
        return "<none>";
    }
    static bool hasHeader(const engine::HttpRequest& r, const std::string& name) {
        for (const auto& h : r.headers)
            if (h.first == name) return true;
        return false;
    }

    // ---- what the player sees and does ----
    engine::DisplayObject* findText(const std::string& t) { return text(t); }
    void tapText(const std::string& text) {
        auto* o = findText(text);
        ASSERT_NE(o, nullptr) << "no visible text \"" << text << "\"";
        device.tap(*o);
    }
    /// The visible text field whose label (or placeholder, or id) is `label`, or null.
    engine::TextField* field(const std::string& label) { return engine::findField(device, label); }
    /// Focuses a field by label and types into it.
    void type(const std::string& label, const std::string& text) {
        auto* f = field(label);
        ASSERT_NE(f, nullptr) << "no field \"" << label << "\"";
        device.typeText(*f, text);
    }
    void pressReturn(const std::string& label) {
        auto* f = field(label);
        ASSERT_NE(f, nullptr) << "no field \"" << label << "\"";
        device.pressReturn(*f);
    }

    void answerAlert(const std::string& button) {
        ASSERT_TRUE(device.answerAlert(button)) << "no alert button \"" << button << "\"";
        device.advance(kScreenSettledMs);
    }

    engine::FakeSocialLogin& social() {
        return dynamic_cast<engine::FakeSocialLogin&>(device.social());
    }
    engine::FakeCamera& camera() { return dynamic_cast<engine::FakeCamera&>(device.camera()); }

  private:
    static engine::DeviceProfile profileFor(const std::string& name, const std::string& env) {
        auto p = engine::DeviceProfile::named(name);
        p.environment = env;
        return p;
    }
};

class AccountsAppTest : public ::testing::Test, public AccountsApp {};

}  // namespace quiz::accounts_testing
