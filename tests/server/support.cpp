// Test support implementation.
#include "support.hpp"

#include <unistd.h>
#include <atomic>
#include <sstream>

#include "server/random.hpp"

namespace qz::server::test {

// Builds a whole server for one test: a temporary folder, settings, a SQLite store seeded with
// content, and a Service running on the fixture's manual clock. Requests go straight to
// service->handle(), with no socket between, and envelope() decodes the answers. The process id
// and the random part of the folder name keep test programs that run side by side out of each
// other's files.
TempDir::TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("qz-server-test-" + std::to_string(::getpid()) + "-" + randomHex(6));
    std::filesystem::create_directories(path_);
}

// The error_code overload reports a failed removal instead of throwing; an exception leaving a
// destructor would end the test program.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Settings testSettings(const std::filesystem::path& dataDir) {
    Settings settings;
    settings.dataDir = dataDir.string();
    settings.contentDir = (fixtures() / "content").string();
    settings.publicUrl = "http://quizoria.test/";
    settings.passwordCost = PasswordCost::minimum();
    settings.confirmRegistrations = false;  // instant accounts; the mailed link is tested apart
    settings.minGameMs = 0;                 // the manual clock stands still unless a test moves it
    return settings;
}

void ServiceFixture::SetUp() {
    start(fixtures() / "content");
}

// The order matters: the service goes before the storage it was given, and the storage before the
// folder that holds its database file.
void ServiceFixture::TearDown() {
    service.reset();
    storage.reset();
    dir.reset();
}

// Can be called again within a test to begin afresh with other content. The old service and
// storage are released first, and assigning dir then deletes the old folder with its data. The
// clock and the registered_ counter carry on unchanged.
void ServiceFixture::start(const std::filesystem::path& contentDir) {
    service.reset();
    storage.reset();
    dir = std::make_unique<TempDir>();
    Settings settings = testSettings(dir->path());
    settings.contentDir = contentDir.string();
    storage = std::make_unique<SqliteStorage>((dir->path() / "quizoria.sqlite").string(), 2);
    // Takes the messages of the seeding, which are then dropped.
    std::ostringstream log;
    seedContent(*storage, settings.contentDir, (dir->path() / "photos").string(), log);
    service = std::make_unique<Service>(settings, *storage, clock);
}

Response ServiceFixture::get(const std::string& target, const std::string& address) {
    Request request;
    request.method = "GET";
    request.target = target;
    request.clientAddress = address;
    return service->handle(request);
}

Response ServiceFixture::post(const std::string& target, const Json& body,
                              const std::string& address) {
    return postRaw(target, body.dump(), address);
}

Response ServiceFixture::postRaw(const std::string& target, const std::string& body,
                                 const std::string& address) {
    Request request;
    request.method = "POST";
    request.target = target;
    request.headers["content-type"] = "application/json";
    request.body = body;
    request.clientAddress = address;
    return service->handle(request);
}

Json ServiceFixture::envelope(const Response& response) {
    Json value = Json::parse(response.body, nullptr, false);
    EXPECT_TRUE(value.is_object()) << response.body;
    if (!value.is_object()) return Json{{"error", "<not an envelope>"}};
    EXPECT_TRUE(value.contains("error") && value["error"].is_string()) << response.body;
    return value;
}

Json ServiceFixture::registration(const std::string& nickname, const std::string& email,
                                  const std::string& password) {
    return Json{{"firstName", "Léa"}, {"lastName", "Dupont"}, {"pseudo", nickname},
                {"email", email},     {"password", password}, {"age", "31"},
                {"gender", "F"},      {"canton", "VD"}};
}

std::string ServiceFixture::registerPlayer(const std::string& nickname, const std::string& email,
                                           const std::string& password) {
    // Each from an address of its own: registrations are limited per address.
    const int n = registered_++;
    const std::string address =
        "10.200." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
    Json answer =
        envelope(post("/api/user/register", registration(nickname, email, password), address));
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(answer["error"], "OK") << answer.dump();
    return answer["data"]["idUser"].get<std::string>();
}

Json ServiceFixture::scoreUpload(const Json& id, const Json& score) {
    // The game is minted for a text id, so a numeric id such as 7 becomes "7" here, while the body
    // keeps the JSON type the caller passed.
    const std::string player = id.is_string() ? id.get<std::string>() : id.dump();
    return {{"idUser", id},
            {"score", score},
            {"idGame", service->context().games.mint(GameKind::duel, player, clock.nowMs())}};
}

// Returns an empty string when there is no mail, or when the newest one holds no "token=".
std::string ServiceFixture::tokenFromOutbox() {
    auto mails = storage->mails(false);
    if (mails.empty()) return {};
    const std::string& body = mails.back().body;
    const auto at = body.find("token=");
    if (at == std::string::npos) return {};
    // Skips the six characters of "token=" and takes up to 64 more; a body that ends sooner gives
    // a shorter token.
    return body.substr(at + 6, 64);
}

}  // namespace qz::server::test
