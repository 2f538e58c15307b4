// The leaderboard's ranks shared by every node of a cluster, in a Redis sorted set, over the
// PostgreSQL store that stays the record. A rank is 1 + the players with more points: ZCOUNT
// over the set, O(log n), the same answer whichever node asks. Redis holds nothing that
// cannot be rebuilt: when it comes back empty (a restart without persistence), the first node
// to notice rebuilds the set from PostgreSQL while every node answers from PostgreSQL.
#pragma once

#include <memory>
#include <string>

#include "server/pg_storage.hpp"
#include "server/synthetic_users.hpp"

namespace qz::server {

class SharedBoardStorage final : public Storage, public SyntheticUsers {
  public:
    /// `redisAddress`: redis://HOST:PORT or unix:/path. Redis may be down at start: ranks are
    /// then counted in PostgreSQL until it answers.
    SharedBoardStorage(std::unique_ptr<PgStorage> store, const std::string& redisAddress,
                       int connections = 4);
    ~SharedBoardStorage() override;
    SharedBoardStorage(const SharedBoardStorage&) = delete;
    SharedBoardStorage& operator=(const SharedBoardStorage&) = delete;

    /// True once the sorted set is complete (ranks come from Redis).
    bool boardReady();
    /// Blocks until the board is complete or `timeoutMs` passed (starting a rebuild when
    /// needed); true when complete.
    bool waitForBoard(int timeoutMs);
    PgStorage& records() { return *store_; }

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
    /// The standing from Redis and the top of the board in one Redis round trip (with one
    /// PostgreSQL read for the player, and one for the list when its generation moved).
    Board board(const std::optional<std::string>& userId, int limit) override;
    void createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                             std::int64_t createdMs, std::int64_t expiresMs) override;
    ResetLinkState inspectPasswordReset(std::string_view tokenHash, std::int64_t nowMs) override;
    bool replaceCredential(std::string_view credential, std::string_view newCredential) override;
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
    /// The top of the board: the list this node read under `generation` when it still
    /// stands, else read again from PostgreSQL (and kept when `generation` is not empty).
    std::vector<ScoreEntry> topAt(const std::string& generation, int limit);
    struct Impl;
    std::unique_ptr<PgStorage> store_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz::server
