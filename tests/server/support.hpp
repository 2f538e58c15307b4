// Test support: a service on a fresh data folder with the fixture content, a manual clock
// and the minimum password cost, plus small request builders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/clock.hpp"
#include "server/content.hpp"
#include "server/envelope.hpp"
#include "server/service.hpp"
#include "server/sqlite_storage.hpp"

namespace qz::server::test {

inline std::filesystem::path fixtures() {
    return QZ_TEST_FIXTURES;
}

/// A new empty folder under the system's temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

Settings testSettings(const std::filesystem::path& dataDir);

class ServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    /// Builds the store and the service; called by SetUp with the fixture content.
    void start(const std::filesystem::path& contentDir);

    Response get(const std::string& target, const std::string& address = "10.0.0.1");
    Response post(const std::string& target, const Json& body,
                  const std::string& address = "10.0.0.1");
    Response postRaw(const std::string& target, const std::string& body,
                     const std::string& address = "10.0.0.1");
    /// The decoded envelope of an API answer (fails the test when it is not one).
    static Json envelope(const Response& response);
    static std::string error(const Response& response) { return envelope(response)["error"]; }

    /// A valid registration body, with the given nickname and e-mail.
    static Json registration(const std::string& nickname, const std::string& email,
                             const std::string& password = "secret-pass-123");
    /// Registers a player and returns its idUser.
    std::string registerPlayer(const std::string& nickname, const std::string& email,
                               const std::string& password = "secret-pass-123");
    /// A score upload body for a duel game dealt to the player just now (minGameMs is 0 in
    /// the test settings, so it may be uploaded at once).
    Json scoreUpload(const Json& id, const Json& score);
    /// The reset token of the newest mail of the outbox.
    std::string tokenFromOutbox();

    std::unique_ptr<TempDir> dir;
    ManualClock clock;
    std::unique_ptr<SqliteStorage> storage;
    std::unique_ptr<Service> service;
    int registered_ = 0;
};

}  // namespace qz::server::test
