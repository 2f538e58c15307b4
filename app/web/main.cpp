// quizoria.js: the app in the browser. The page tells it where the back-end is (the page's own
// origin when quizoria-server serves it) and which phone profile to play; the data folder is
// loaded from IndexedDB before the app starts, so a signed-in player stays signed in.
#include <emscripten.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "engine/web_device.h"
#include "shell/app.h"
#include "shell/screen_names.h"
#include "shell/utils.h"
#include "web/screen_state.h"

namespace {

namespace fs = std::filesystem;

// The JavaScript below is laid out by hand: clang-format does not know its syntax.
// clang-format off
// The origin of the page ("http://host:port"), and the query's "profile" / "platform" / "code".
EM_JS(char*, qz_page_origin, (), { return allocateUTF8(location.origin + "/"); });
EM_JS(char*, qz_page_param, (const char* name), {
    const v = new URLSearchParams(location.search).get(UTF8ToString(name));
    return allocateUTF8(v || "");
});
// Whether the page's address names a query parameter, with or without a value ("/?direct").
EM_JS(int, qz_page_has_param, (const char* name), {
    return new URLSearchParams(location.search).has(UTF8ToString(name)) ? 1 : 0;
});
EM_JS(char*, qz_page_user_agent_platform, (), {
    return allocateUTF8(/Android/i.test(navigator.userAgent) ? "android" : "ios");
});
// Module.qzScreen() / qzField(name) / qzId(id): what the screen shows (web/screen_state.h).
EM_JS(void, qz_page_started, (void* running), {
    const json = (p) => {
        const s = UTF8ToString(p);
        _free(p);
        return JSON.parse(s);
    };
    Module.qzScreen = () => json(_qz_app_screen(running));
    const find = (fn, name) => {
        const n = allocateUTF8(name);
        const out = json(fn(running, n));
        _free(n);
        return out;
    };
    Module.qzField = (name) => find(_qz_app_field, name);
    Module.qzId = (id) => find(_qz_app_id, id);
    if (Module.onAppStarted) Module.onAppStarted();
});

// clang-format on

std::string take(char* s) {
    std::string out = s ? s : "";
    free(s);
    return out;
}

// The device's identity, made once and kept in the data folder.
std::string deviceIdIn(const std::string& dataDir) {
    fs::path file = fs::path(dataDir) / "device-id";
    std::string id;
    if (std::ifstream in(file); in && std::getline(in, id) && id.size() == 36) return id;
    std::random_device rd;
    std::mt19937_64 g((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    const char* hex = "0123456789abcdef";
    id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    for (char& c : id) {
        if (c == 'x') c = hex[g() % 16];
        if (c == 'y') c = hex[8 + g() % 4];
    }
    std::ofstream(file) << id << "\n";
    return id;
}

struct Running {
    std::unique_ptr<engine::WebDevice> device;
    std::unique_ptr<quiz::App> app;
};

void start(Running& r) {
    engine::WebOptions options;
    std::string name = take(qz_page_param("profile"));
    engine::DeviceProfile profile = engine::DeviceProfile::named(name.empty() ? "iphonex" : name);
    std::string platform = take(qz_page_param("platform"));
    profile.platform = platform.empty() ? take(qz_page_user_agent_platform()) : platform;
    profile.deviceId = deviceIdIn(options.dataDir);

    quiz::Config config;
    const std::string origin = take(qz_page_origin());
    config.backendBase = origin;
    config.rulesBase = origin;
    config.audienceBase = origin;
    config.probeFromBackend();
    std::string rooms = take(qz_page_param("rooms"));
    if (rooms.empty()) {
        // The rooms service listens beside the back-end, on the next port.
        std::string host = config.probeHost;
        rooms = "ws://" + host + ":" + std::to_string(config.probePort + 1) + "/";
    }
    config.roomsEndpoint = rooms;
    // An invitation link ("?code=XXXXXX") opens the friend's duel once the player is signed in.
    config.inviteCode = take(qz_page_param("code"));

    r.device = std::make_unique<engine::WebDevice>(profile, options);
    r.device->log().setSink([](engine::LogLevel level, std::string_view line) {
        if (level >= engine::LogLevel::Warning)
            emscripten_log(EM_LOG_WARN, "%.*s", static_cast<int>(line.size()), line.data());
    });
    r.app = std::make_unique<quiz::App>(*r.device, config);
    r.app->start();
    // "/?direct": a link to the show's play-along opens its welcome screen, as the menu's
    // banner does while an episode is on the air.
    if (qz_page_has_param("direct")) r.app->utils->goTo(quiz::screens::kNewPlayalongGame);
    r.device->run();
    qz_page_started(&r);
}

char* copied(const std::string& s) {
    char* out = static_cast<char*>(malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

extern "C" {
EMSCRIPTEN_KEEPALIVE char* qz_app_screen(void* running) {
    return copied(quiz::web::screenState(*static_cast<Running*>(running)->device));
}
EMSCRIPTEN_KEEPALIVE char* qz_app_field(void* running, const char* name) {
    return copied(quiz::web::fieldAt(*static_cast<Running*>(running)->device, name));
}
EMSCRIPTEN_KEEPALIVE char* qz_app_id(void* running, const char* id) {
    return copied(quiz::web::idAt(*static_cast<Running*>(running)->device, id));
}
}

int main() {
    // Lives as long as the page.
    auto* running = new Running();
    engine::WebDevice::mountData("/data", [running] { start(*running); });
    return 0;
}
