// Storage on a PostgreSQL server, for several service nodes sharing one store: created and
// migrated on first connection (schema version in the qz_schema table, migrations under an
// advisory lock so nodes starting together take turns), a pool of connections, bound
// parameters only. Commits wait for the server's write-ahead log on disk
// (synchronous_commit = on), so a score acknowledged after its batch is durable.
#pragma once

#include <memory>
#include <string>

#include "server/storage.hpp"
#include "server/synthetic_users.hpp"

namespace qz::server {

/// Number of the newest PostgreSQL schema this build knows.
inline constexpr int kPgSchemaVersion = 2;

/// True for a postgresql:// or postgres:// connection address.
bool isPostgresUrl(const std::string& store);

class PgStorage final : public Storage, public SyntheticUsers {
  public:
    /// Connects `connections` times to `url` (a libpq postgresql:// address), creating or
    /// migrating the schema when needed. Throws std::runtime_error on failure, and when the
    /// database was written by a newer version.
    explicit PgStorage(const std::string& url, int connections = 4);
    ~PgStorage() override;
    PgStorage(const PgStorage&) = delete;
    PgStorage& operator=(const PgStorage&) = delete;

    int schemaVersion();

    /// A player's account row and total points, as a shared rank index keys them.
    struct RowScore {
        std::int64_t rowId = 0;
        std::int64_t score = 0;
    };
    /// addGameScores that also tells, once committed, the new total of each player it changed.
    std::vector<GameWrite> addGameScoresReporting(const std::vector<GameScore>& games,
                                                  std::vector<RowScore>& after);
    /// The first half of confirmPendingAccount: spends the link and answers its registration
    /// (outcome created), or nothing with the reason; the caller creates the account.
    std::optional<NewUser> spendPendingAccount(std::string_view tokenHash, std::int64_t nowMs,
                                               ConfirmOutcome& outcome);
    /// Every account's row and points, in row order (rebuilding a rank index).
    void eachScore(const std::function<void(const std::vector<RowScore>&)>& chunk);

    /// The play-along calls, with the rank counted here or left to a shared rank index
    /// (`countRank` false: the rank is 1 once the player has answered, 0 before).
    AnswerResult addEpisodeAnswerRanked(
        const NewEpisodeAnswer& answer,
        const std::function<AnswerDecision(const EpisodeStanding& before)>& decide, bool countRank);
    std::optional<EpisodeStanding> episodeStandingRanked(std::int64_t episodeId,
                                                         std::string_view userId, bool countRank);
    struct EpisodeScoreRow {
        std::string userId;
        std::int64_t score = 0;
        double totalResponseMs = 0;
        std::int64_t answers = 0;
    };
    /// Every player's standing in an episode (rebuilding its rank index).
    void eachEpisodeScore(std::int64_t episodeId,
                          const std::function<void(const std::vector<EpisodeScoreRow>&)>& chunk);

    CreateUserResult createUser(const NewUser& user) override;
    std::optional<UserRecord> userByEmail(std::string_view email) override;
    std::optional<UserRecord> userById(std::string_view id) override;
    bool addGameScore(std::string_view userId, std::int64_t points, std::int64_t nowMs) override;
    std::vector<bool> addGameScores(const std::vector<GameScore>& games) override;
    std::vector<GameWrite> addDealtGameScores(const std::vector<GameScore>& games) override;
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
    bool replaceCredential(std::string_view credential, std::string_view newCredential) override;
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
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz::server
