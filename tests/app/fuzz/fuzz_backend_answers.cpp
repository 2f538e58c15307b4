// libFuzzer target: arbitrary bytes as the back-end's answer to a call (the envelope) and as
// the game data of a new game, on one app on a headless phone with a scripted network. Every
// input must end in exactly one outcome: success or failure callback, alert, or (silent calls)
// nothing for a call; the failure alert or a progress that reaches exactly 1 for a game.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/headless.h"
#include "shell/app.h"
#include "shell/app_modules.h"

namespace {

using engine::Json;

constexpr const char* kBase = "http://127.0.0.1:8480/";
constexpr double kFrameMs = 1000.0 / 60;
// Enough frames for the game data and four attempts at every photo.
constexpr int kMaxFrames = 40;

struct World {
    engine::Log quiet;
    std::unique_ptr<engine::HeadlessDevice> device;
    engine::FakeHttp* http = nullptr;
    std::unique_ptr<quiz::App> app;

    World() {
        quiet.setSink([](engine::LogLevel, std::string_view) {});
        engine::HeadlessOptions options;
        options.http = std::make_unique<engine::FakeHttp>(
            kBase, Json::object(), "",
            [this] { return device ? device->clock().sinceLaunchMs() : 0.0; }, quiet);
        device = std::make_unique<engine::HeadlessDevice>(engine::DeviceProfile::named("iphone4"),
                                                          std::move(options));
        device->log().setSink([](engine::LogLevel, std::string_view) {});
        http = device->fakeHttp();
        quiz::Config config;
        config.backendBase = kBase;
        app = std::make_unique<quiz::App>(*device, config);
        app->start();
        device->advance(5000);  // past the launch animation
    }

    // Presses the first button of every alert shown; returns how many there were.
    int drainAlerts() {
        int n = 0;
        while (auto alert = device->ui().currentAlert()) {
            ++n;
            device->answerAlert(alert->buttons.empty() ? "OK" : alert->buttons.front());
            device->advance(kFrameMs);
            if (n > 10) break;
        }
        return n;
    }
};

World& world() {
    static World* w = new World();  // never destroyed: the fuzzer exits without tearing down
    return *w;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_backend_answers: %s\n", what);
    std::abort();
}

void fuzzEnvelope(World& w, std::uint8_t flags, const std::string& body) {
    static constexpr int kStatuses[] = {200, 200, 500, 201};
    const int status = kStatuses[(flags >> 1) & 3];
    const bool silent = (flags >> 3) & 1;
    const bool withFailure = (flags >> 4) & 1;
    w.http->setAnswers("POST api/user/login",
                       Json::array({{{"status", status}, {"raw", Json(body)}}}));
    int successes = 0, failures = 0;
    w.app->api->call(
        w.app->api->login, Json{{"email", "fuzz@example.ch"}, {"password", "pw"}},
        [&](const Json&) { ++successes; },
        withFailure ? quiz::Api::Failure([&](const std::string&) { ++failures; })
                    : quiz::Api::Failure{},
        {}, silent);
    for (int i = 0; i < 3 && successes + failures == 0; ++i) w.device->advance(kFrameMs);
    const int alerts = w.drainAlerts();

    Json parsed = Json::parse(body, nullptr, false);
    const bool ok =
        status == 200 && parsed.is_object() && parsed.contains("error") && parsed["error"] == "OK";
    if (ok) {
        if (successes != 1 || failures != 0 || alerts != 0)
            fail("a success must be the one outcome");
        return;
    }
    if (successes != 0) fail("a failed call reached the success callback");
    const int expected = withFailure || !silent ? 1 : 0;
    if (failures + alerts != expected) fail("a failed call must end in exactly one outcome");
    if (withFailure && alerts != 0) fail("a failure callback was given, yet an alert showed");
}

void fuzzGameData(World& w, const std::string& body) {
    w.http->setAnswers("GET api/game/data", Json::array({{{"status", 200}, {"raw", Json(body)}}}));
    std::vector<double> progress;
    w.app->game->new_(std::nullopt, false, [&](double p) { progress.push_back(p); });
    int alerts = 0;
    for (int i = 0; i < kMaxFrames; ++i) {
        w.device->advance(kFrameMs);
        if (w.device->ui().currentAlert()) {
            alerts = w.drainAlerts();
            break;
        }
        if (!progress.empty() && progress.back() >= 1) break;
    }
    if (alerts > 1) fail("more than one failure alert");
    if (alerts == 1) {
        if (!progress.empty()) fail("both the failure alert and progress");
        return;
    }
    if (progress.empty()) fail("neither the failure alert nor any progress");
    if (progress.back() != 1) fail("the progress never reached exactly 1");
    for (std::size_t i = 0; i < progress.size(); ++i) {
        if (!(progress[i] >= 0 && progress[i] <= 1)) fail("a progress outside 0..1");
        if (i > 0 && progress[i] < progress[i - 1]) fail("the progress went back");
    }
    // Nothing may be reported after the end.
    for (int i = 0; i < 5; ++i) w.device->advance(kFrameMs);
    if (progress.back() != 1 || w.device->ui().currentAlert()) fail("a report after the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = world();
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        fuzzGameData(w, body);
    } else {
        fuzzEnvelope(w, data[0], body);
    }
    return 0;
}
