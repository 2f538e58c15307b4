// libFuzzer target: arbitrary bytes as one HTTP request through the parser limits and the
// whole request handling, on an in-memory store seeded with the test fixtures. Any JSON
// answer must be a well-formed envelope; crashes and sanitizer reports are the findings.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "server/clock.hpp"
#include "server/content.hpp"
#include "server/request_codec.hpp"
#include "server/service.hpp"
#include "server/sqlite_storage.hpp"

namespace {

struct World {
    World() {
        dataDir = std::filesystem::temp_directory_path() / "qz-fuzz-server-data";
        std::filesystem::create_directories(dataDir);
        storage = std::make_unique<qz::server::SqliteStorage>(":memory:");
        std::ostringstream log;
        const std::string content = std::string(QZ_FUZZ_FIXTURES) + "/content";
        qz::server::seedContent(*storage, content, (dataDir / "photos").string(), log);
        qz::server::Settings settings;
        settings.dataDir = dataDir.string();
        settings.contentDir = content;
        settings.publicUrl = "http://fuzz.invalid/";
        settings.passwordCost = qz::server::PasswordCost::minimum();
        service = std::make_unique<qz::server::Service>(settings, *storage, clock);
        // One known account, so that routes taking an id get past the first check.
        qz::server::Request request;
        request.method = "POST";
        request.target = "/api/user/register";
        request.body =
            R"({"firstName":"F","lastName":"Z","pseudo":"fuzz","email":"fuzz@exemple.ch",)"
            R"("password":"secret-123"})";
        service->handle(request);
    }
    std::filesystem::path dataDir;
    qz::server::SystemClock clock;
    std::unique_ptr<qz::server::SqliteStorage> storage;
    std::unique_ptr<qz::server::Service> service;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    qz::server::ServerLimits limits;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const qz::server::Response response =
        qz::server::handleRawRequest(*world.service, limits, bytes);
    if (response.contentType.rfind("application/json", 0) == 0) {
        auto value = nlohmann::json::parse(response.body, nullptr, false);
        if (!value.is_object() || !value.contains("error") || !value["error"].is_string())
            std::abort();
    }
    if (response.status < 200 || response.status > 599) std::abort();
    return 0;
}
