// The app launched on a headless phone for the tests of the login and registration screens:
// a scripted back-end below the app's base address, the fields found by their labels, the
// alerts, the screen views sent for the audience measurement, and the scripted Facebook.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/headless.h"
#include "shell/app.h"
#include "shell/screen.h"
#include "shell/utils.h"

namespace quiz::testing {

/// A change of screen (300 ms) with the blocks' slide-in, with room to spare.
constexpr double kScreenSettledMs = 1500;
/// The main menu's launch animation (up to 1500 + 2300 ms) with room to spare.
constexpr double kAppLaunchSettledMs = 4500;
/// The identifier the scripted back-end gives the player.
constexpr int kPlayerId = 42;

class BackendAppTest : public ::testing::Test {
  protected:
    BackendAppTest() : device(engine::DeviceProfile::named("iphone4"), options()) {
        device.log().setSink([](engine::LogLevel, std::string_view) {});
    }
    ~BackendAppTest() override { app.reset(); }

    /// Runs start-up and lets the launch animation finish.
    void launch() {
        app = std::make_unique<App>(device, Config{});
        app->start();
        device.advance(kAppLaunchSettledMs);
    }
    /// Goes to a screen and lets it settle.
    void open(const std::string& name) {
        app->utils->goTo(name);
        device.advance(kScreenSettledMs);
    }

    engine::FakeHttp& http() { return *device.fakeHttp(); }
    engine::FakeSocialLogin& social() {
        return dynamic_cast<engine::FakeSocialLogin&>(device.social());
    }
    /// Scripts a 200 answer with this body for "METHOD path".
    void answer(const std::string& key, const engine::Json& body) {
        http().setAnswers(key, engine::Json::array({{{"status", 200}, {"body", body}}}));
    }
    /// Scripts a 200 "OK" answer with this data (none when null).
    void answerOk(const std::string& key, const engine::Json& data = nullptr) {
        engine::Json body = {{"error", "OK"}};
        if (!data.is_null()) body["data"] = data;
        answer(key, body);
    }
    /// Requests sent so far whose address holds `part`.
    std::vector<engine::HttpRequest> sentTo(const std::string& part) {
        std::vector<engine::HttpRequest> out;
        for (const auto& r : http().sent())
            if (r.url.find(part) != std::string::npos) out.push_back(r);
        return out;
    }
    /// The screen views recorded for the audience measurement, in order.
    std::vector<std::string> views() {
        std::vector<std::string> out;
        const std::string marker = "?view=";
        for (const auto& r : http().sent()) {
            auto at = r.url.find(marker);
            if (at == std::string::npos) continue;
            out.push_back(unescape(r.url.substr(at + marker.size())));
        }
        return out;
    }

    std::string scene() { return device.scenes().currentSceneName(); }
    engine::DisplayObject* findText(const std::string& text) {
        auto found = device.findVisibleText(text);
        return found.empty() ? nullptr : found.front();
    }
    void tapText(const std::string& text) {
        auto* o = findText(text);
        ASSERT_NE(o, nullptr) << "no visible text \"" << text << "\"";
        device.tap(*o);
    }

    /// The input of the current screen's field with this label, or null.
    engine::TextField* field(const std::string& label) {
        auto* s = device.scenes().currentScene();
        return s ? findField(s->view(), label) : nullptr;
    }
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

    std::string alertTitle() {
        auto a = device.ui().currentAlert();
        return a ? a->title : std::string();
    }
    std::string alertText() {
        auto a = device.ui().currentAlert();
        return a ? a->text : std::string();
    }
    std::vector<std::string> alertButtons() {
        auto a = device.ui().currentAlert();
        return a ? a->buttons : std::vector<std::string>{};
    }
    /// Presses a button of the shown alert and lets what follows settle.
    void answerAlert(const std::string& button) {
        ASSERT_TRUE(device.answerAlert(button)) << "no alert button \"" << button << "\"";
        device.advance(kScreenSettledMs);
    }

    engine::HeadlessDevice device;
    std::unique_ptr<App> app;

  private:
    static engine::HeadlessOptions options() {
        engine::HeadlessOptions o;
        o.http = std::make_unique<engine::FakeHttp>(Config{}.backendBase, engine::Json::object(),
                                                    "", nullptr, log());
        return o;
    }
    static engine::Log& log() {
        static engine::Log quiet = [] {
            engine::Log l;
            l.setSink([](engine::LogLevel, std::string_view) {});
            return l;
        }();
        return quiet;
    }
    static std::string unescape(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size() + 0 && i + 2 <= s.size() - 1) {
                out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    }
    static engine::TextField* findField(const engine::Group& root, const std::string& label) {
        for (const auto& c : root.children()) {
            if (auto* g = dynamic_cast<const TextFieldGroup*>(c.get())) {
                if (g->label && g->label->text() == label && g->textField) return g->textField.get();
            }
            if (auto* g = dynamic_cast<const engine::Group*>(c.get())) {
                if (auto* f = findField(*g, label)) return f;
            }
        }
        return nullptr;
    }
};

}  // namespace quiz::testing
