// Storage on an embedded SQLite file in WAL mode: created and migrated on first open
// (schema version in PRAGMA user_version), a small pool of connections, bound parameters only.
#pragma once

#include <memory>
#include <string>

#include "server/storage.hpp"
#include "server/synthetic_users.hpp"

namespace qz::server {

/// Number of the newest schema this build knows.
inline constexpr int kSchemaVersion = 3;

class SqliteStorage final : public Storage, public SyntheticUsers {
  public:
    /// Opens (creating and migrating when needed) the database at `path`; ":memory:" gives a
    /// private in-memory store with a single connection. Throws std::runtime_error on failure.
    explicit SqliteStorage(const std::string& path, int connections = 4);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    /// The schema version found in the file after opening.
    int schemaVersion();
    /// The journal mode in force ("wal" for a file store).
    std::string journalMode();

    CreateUserResult createUser(const NewUser& user) override;
    std::optional<UserRecord> userByEmail(std::string_view email) override;
    std::optional<UserRecord> userById(std::string_view id) override;
    bool replaceCredential(std::string_view credential, std::string_view newCredential) override;
    bool addGameScore(std::string_view userId, std::int64_t points, std::int64_t nowMs) override;
    std::vector<bool> addGameScores(const std::vector<GameScore>& games) override;
    std::vector<GameWrite> addDealtGameScores(const std::vector<GameScore>& games) override;
    std::vector<GameWrite> addDealtGameScoresBeforeSync(
        const std::vector<GameScore>& games) override;
    bool defersScoreSyncs() const override;
    void syncScores() override;
    void purgeCountedGames(std::int64_t notBeforeMs) override;
    bool nicknameTaken(std::string_view nickname) override;
    void addPendingAccount(const NewUser& user, std::string_view tokenHash,
                           std::int64_t expiresMs) override;
    ConfirmOutcome confirmPendingAccount(std::string_view tokenHash, std::int64_t nowMs) override;
    void purgePendingAccounts(std::int64_t notBeforeMs) override;
    std::vector<ScoreEntry> topScores(int limit) override;
    std::optional<Standing> standingOf(std::string_view userId) override;
    void createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                             std::int64_t createdMs, std::int64_t expiresMs) override;
    ResetLinkState inspectPasswordReset(std::string_view tokenHash, std::int64_t nowMs) override;
    ResetOutcome usePasswordReset(std::string_view tokenHash, std::int64_t nowMs,
                                  std::string_view newPasswordHash) override;
    std::int64_t queueMail(std::string_view recipient, std::string_view subject,
                           std::string_view body, std::int64_t nowMs) override;
    std::vector<MailRecord> mails(bool pendingOnly) override;
    void markMailSent(std::int64_t id, std::int64_t nowMs) override;
    void markMailFailed(std::int64_t id, std::string_view error) override;
    std::vector<bool> addQuestions(const std::vector<NewQuestion>& questions) override;
    std::int64_t questionCount() override;
    std::vector<QuestionRecord> allQuestions() override;
    void addAskers(const std::vector<NewAsker>& askers) override;
    std::vector<AskerRecord> askers() override;
    std::int64_t contentVersion() override;
    std::optional<std::string> roomDeal(std::string_view room, std::int64_t notBeforeMs) override;
    void purgeRoomDeals(std::int64_t notBeforeMs) override;
    std::string keepRoomDeal(std::string_view room, std::string_view deal, std::int64_t nowMs,
                             std::int64_t notBeforeMs) override;
    std::int64_t addSubmission(const NewSubmission& submission) override;
    std::vector<SubmissionRecord> submissions() override;
    void countAudienceHit(std::string_view platform, std::string_view day) override;
    std::int64_t audienceHits(std::string_view platform) override;
    std::int64_t createEpisode(const NewEpisode& episode) override;
    void deleteEpisode(std::int64_t id) override;
    std::optional<EpisodeRecord> episode(std::int64_t id) override;
    std::vector<EpisodeRecord> episodes() override;
    std::optional<EpisodeRecord> servedEpisode() override;
    bool setEpisodeOpen(std::int64_t id, bool open, std::int64_t nowMs,
                        const std::optional<std::string>& message) override;
    bool setEpisodeAds(std::int64_t id, bool inAds, std::int64_t nowMs) override;
    bool setEpisodeOnAir(std::int64_t id, std::int64_t onAirMs) override;
    int settleMissedAnswers(std::int64_t episodeId, const std::vector<std::int64_t>& questions,
                            std::int64_t finalFirst, const std::optional<std::string>& userId,
                            std::int64_t nowMs) override;
    AnswerResult addEpisodeAnswer(
        const NewEpisodeAnswer& answer,
        const std::function<AnswerDecision(const EpisodeStanding& before)>& decide) override;
    std::optional<EpisodeStanding> episodeStanding(std::int64_t episodeId,
                                                   std::string_view userId) override;

    // SyntheticUsers (the benchmark's bulk load), not part of Storage.
    void seedSyntheticUsers(std::int64_t count,
                            const std::function<void(std::int64_t)>& progress) override;

  private:
    /// One batch of dealt games; `durable`: its commit syncs the log itself.
    std::vector<GameWrite> writeScoreBatch(const std::vector<GameScore>& games, bool durable);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz::server
