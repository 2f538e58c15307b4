// The one storage interface of the service. Route handlers talk only to this; the embedded
// default is SqliteStorage (sqlite_storage.hpp). Every call is safe from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::server {

/// A new account as the registration hands it over (password already hashed).
struct NewUser {
    std::string id;        ///< the account's secret identifier (idUser), 32 hex digits
    std::string publicId;  ///< the identifier shown to other players in the leaderboard
    std::string firstName;
    std::string lastName;
    std::string nickname;
    std::string email;
    std::string passwordHash;  ///< crypto_pwhash_str text
    std::optional<int> age;
    std::string gender;  ///< "M", "F" or empty
    std::string canton;  ///< canton code or empty
    std::int64_t createdMs = 0;
};

struct UserRecord {
    std::int64_t rowId = 0;
    std::string id;
    std::string publicId;
    std::string firstName;
    std::string lastName;
    std::string nickname;
    std::string email;
    std::string passwordHash;
    std::int64_t score = 0;  ///< points of every game played, added up
    std::int64_t gamesPlayed = 0;
};

/// One finished game to add to an account.
struct GameScore {
    std::string userId;  ///< the account's idUser
    std::int64_t points = 0;
    std::int64_t playedMs = 0;
    /// The dealt game this score is for (its ticket's nonce), recorded with the score so that
    /// no process, now or after a restart, counts it twice; empty: not a dealt game.
    std::string gameKey;
    std::int64_t dealtMs = 0;  ///< when that game was dealt (the record's age)
};

/// What became of one game handed to addDealtGameScores.
/// (overlapping: the game was dealt before the player's previous counted upload, by a store
/// that keeps that rule for every process sharing it.)
enum class GameWrite : unsigned char { counted, unknownPlayer, alreadyCounted, overlapping };

/// addGameScores' answer from addDealtGameScores': per game, whether it was counted.
std::vector<bool> countedGames(const std::vector<GameWrite>& writes);

/// How spending an account confirmation link ended.
enum class ConfirmOutcome { created, unknown, expired, used, emailTaken, nicknameTaken };

enum class CreateUserResult { created, emailTaken, nicknameTaken };

/// The confirmation's outcome once its account was made (or not) by createUser.
ConfirmOutcome confirmedAccountOutcome(CreateUserResult result);

/// One leaderboard line.
struct ScoreEntry {
    std::string id;
    std::string publicId;
    std::string displayName;  ///< the nickname: full names stay private
    std::int64_t score = 0;
    std::int64_t gamesPlayed = 0;
};

/// The asking player's own standing.
struct Standing {
    std::int64_t rank = 0;  ///< 1 for the best player; ties share a rank
    std::int64_t score = 0;
    std::int64_t gamesPlayed = 0;
};

struct NewQuestion {
    std::string question;
    std::array<std::string, 4> answers;  ///< the first one is correct
    std::string theme;
    std::string category;
    std::string source;  ///< "seed", "import", ...
};

struct QuestionRecord {
    std::int64_t id = 0;
    std::string question;
    std::array<std::string, 4> answers;
    std::string theme;
    std::string category;
};

struct NewAsker {
    std::string name;
    std::string job;
    std::string theme;
    std::string photoFile;  ///< file name below the data folder's photos/, or empty
    std::int64_t photoSize = 0;
};

struct AskerRecord {
    std::int64_t id = 0;
    std::string name;
    std::string job;
    std::string theme;
    std::string photoFile;
    std::int64_t photoSize = 0;
};

struct NewSubmission {
    std::string userId;
    std::string question;
    std::string correctAnswer;
    std::array<std::string, 3> wrongAnswers;
    std::string photoFile;      ///< stored file name below submissions/, or empty
    std::string photoOriginal;  ///< the file name the app gave, for information
    std::int64_t photoSize = 0;
    std::int64_t createdMs = 0;
};

struct SubmissionRecord {
    std::int64_t id = 0;
    std::string nickname;
    std::string email;
    std::string question;
    std::string correctAnswer;
    std::array<std::string, 3> wrongAnswers;
    std::string photoFile;
    std::string photoOriginal;
    std::int64_t photoSize = 0;
    std::int64_t createdMs = 0;
};

struct MailRecord {
    std::int64_t id = 0;
    std::string recipient;
    std::string subject;
    std::string body;
    std::int64_t createdMs = 0;
    std::int64_t sentMs = 0;  ///< 0 while waiting in the outbox
    int attempts = 0;
    std::string lastError;
};

enum class ResetOutcome { done, unknown, expired, used };

/// What a reset link shows before it is used.
struct ResetLinkState {
    ResetOutcome state = ResetOutcome::unknown;  ///< done = still usable
    std::string firstName;
};

/// A file of an episode, kept below the data folder's episodes/<id>/.
struct EpisodeFile {
    std::string name;  ///< the name the app asks for (a photo's filename, or a fixed name)
    std::string file;  ///< where it lies below episodes/<id>/ (written by the import only)
    std::int64_t size = 0;
};

/// An episode as the import hands it over (its files already copied).
struct NewEpisode {
    std::string title;
    std::string message;  ///< shown on the play-along welcome while open; empty: a default
    EpisodeFile fingerprint;
    EpisodeFile script;
    std::vector<EpisodeFile> photos;
    std::int64_t createdMs = 0;
};

struct EpisodeRecord {
    std::int64_t id = 0;
    std::string title;
    std::string message;
    bool open = false;
    bool inAds = false;  ///< an advertising break is on
    EpisodeFile fingerprint;
    EpisodeFile script;
    std::vector<EpisodeFile> photos;
    std::int64_t opensMs = 0;  ///< when it was last opened, 0 if never
    std::int64_t createdMs = 0;
    /// When the programme's position 0 was on the air: set at opening (or by the operator),
    /// moved on by the length of each advertising break.
    std::int64_t onAirMs = 0;
    std::int64_t adsSinceMs = 0;  ///< start of the break in progress, 0 outside a break
};

/// The answering time counted for a question a player did not answer: the whole countdown,
/// so that skipping a question never wins a tie.
constexpr double kMissedAnswerMs = 10000;

/// One answer already counted for a player in an episode.
struct EpisodeAnswerRecord {
    std::int64_t question = 0;
    std::string choice;
    std::int64_t bet = 0;
    std::int64_t point = 0;
};

/// A player's standing in one episode.
struct EpisodeStanding {
    std::int64_t score = 0;
    std::int64_t rank = 0;  ///< 0: no answer yet
    double totalResponseMs = 0;
    std::vector<EpisodeAnswerRecord> answers;  ///< by question
};

/// One answer to count; `point` is decided inside the store's transaction (see
/// addEpisodeAnswer), from the player's standing as it is then.
struct NewEpisodeAnswer {
    std::int64_t episodeId = 0;
    std::string userId;
    std::int64_t question = 0;
    std::string choice;
    double responseTimeMs = 0;
    std::string deviceId;
    std::int64_t answeredMs = 0;
};

/// What the rules make of an answer given the player's standing before it.
struct AnswerDecision {
    bool accepted = false;
    std::string refusal;  ///< the player's message when refused
    std::int64_t bet = 0;
    std::int64_t point = 0;
};

enum class AnswerOutcome { counted, refused, unknownPlayer, unknownEpisode, alreadyAnswered };

struct AnswerResult {
    AnswerOutcome outcome = AnswerOutcome::unknownPlayer;
    std::string refusal;       ///< the decision's message when refused
    EpisodeStanding standing;  ///< after the answer, when counted
};

class Storage {
  public:
    virtual ~Storage() = default;

    // Accounts.
    virtual CreateUserResult createUser(const NewUser& user) = 0;
    /// The account of an e-mail address, compared without regard to case.
    virtual std::optional<UserRecord> userByEmail(std::string_view email) = 0;
    virtual std::optional<UserRecord> userById(std::string_view id) = 0;
    /// Replaces an account's credential (its idUser, `id`): newCredential works at once and
    /// credential no longer does. The account itself (its row, public id, scores, games)
    /// stays as it was. False when no account has credential.
    virtual bool replaceCredential(std::string_view credential, std::string_view newCredential) = 0;

    // Registrations waiting for their address to be confirmed: the account is only created
    // from the link mailed to that address (stored by the hash of its token).
    /// Whether an account already uses this nickname (compared without regard to case).
    virtual bool nicknameTaken(std::string_view nickname) = 0;
    virtual void addPendingAccount(const NewUser& user, std::string_view tokenHash,
                                   std::int64_t expiresMs) = 0;
    /// Spends the link (once, before it expires) and creates its account with createUser.
    virtual ConfirmOutcome confirmPendingAccount(std::string_view tokenHash,
                                                 std::int64_t nowMs) = 0;
    /// Drops registrations never confirmed whose link expired before notBeforeMs.
    virtual void purgePendingAccounts(std::int64_t notBeforeMs) { (void)notBeforeMs; }

    // Scores and leaderboard.
    /// Adds one finished game to the account; false when the id is unknown.
    virtual bool addGameScore(std::string_view userId, std::int64_t points, std::int64_t nowMs) = 0;
    /// Adds finished games in order, all in one transaction; answers, per game, whether its
    /// account exists. Throws std::runtime_error when the transaction fails, and then none of
    /// the games is kept.
    virtual std::vector<bool> addGameScores(const std::vector<GameScore>& games) = 0;
    /// addGameScores for dealt games: in the same transaction, each game's `gameKey` (when
    /// not empty) is recorded, and a game whose key was recorded before, by any process, is
    /// not counted (alreadyCounted).
    virtual std::vector<GameWrite> addDealtGameScores(const std::vector<GameScore>& games) = 0;
    /// addDealtGameScores whose commit may still sit in the system's cache when it returns
    /// (when defersScoreSyncs()): the batch survives a power loss once a syncScores() begun
    /// after it returned has returned. By default it is addDealtGameScores, durable at once.
    virtual std::vector<GameWrite> addDealtGameScoresBeforeSync(
        const std::vector<GameScore>& games) {
        return addDealtGameScores(games);
    }
    /// Whether addDealtGameScoresBeforeSync leaves the sync to syncScores.
    virtual bool defersScoreSyncs() const { return false; }
    /// Makes every batch of addDealtGameScoresBeforeSync committed so far durable; throws when
    /// it cannot.
    virtual void syncScores() {}
    /// Forgets the recorded games dealt before notBeforeMs (their tickets have expired).
    virtual void purgeCountedGames(std::int64_t notBeforeMs) { (void)notBeforeMs; }
    /// The best players, best first (ties: the earlier account first).
    virtual std::vector<ScoreEntry> topScores(int limit) = 0;
    /// The standing of one account, or nothing when the id is unknown.
    virtual std::optional<Standing> standingOf(std::string_view userId) = 0;
    /// What the leaderboard route reads: the best players and, when `userId` is given, that
    /// account's standing (nothing when unknown; the list is then not read). A store reaching
    /// several services may read both in fewer round trips than the two calls.
    struct Board {
        std::optional<Standing> standing;
        std::vector<ScoreEntry> top;
    };
    virtual Board board(const std::optional<std::string>& userId, int limit) {
        Board out;
        if (userId) {
            out.standing = standingOf(*userId);
            if (!out.standing) return out;
        }
        out.top = topScores(limit);
        return out;
    }

    // Lost password: single-use expiring links, stored by the hash of their token.
    virtual void createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                                     std::int64_t createdMs, std::int64_t expiresMs) = 0;
    virtual ResetLinkState inspectPasswordReset(std::string_view tokenHash, std::int64_t nowMs) = 0;
    /// Checks the link and, when usable, sets the new hash and spends the link in one
    /// transaction (every other open link of the account is spent too). The account's
    /// credential is replaced in the same transaction, so one that leaked stops working.
    virtual ResetOutcome usePasswordReset(std::string_view tokenHash, std::int64_t nowMs,
                                          std::string_view newPasswordHash) = 0;

    // Mail outbox.
    virtual std::int64_t queueMail(std::string_view recipient, std::string_view subject,
                                   std::string_view body, std::int64_t nowMs) = 0;
    virtual std::vector<MailRecord> mails(bool pendingOnly) = 0;
    /// Marks a mail as handed to the relay and drops its body (it holds a reset link).
    virtual void markMailSent(std::int64_t id, std::int64_t nowMs) = 0;
    virtual void markMailFailed(std::int64_t id, std::string_view error) = 0;

    // Question bank and askers.
    /// Adds questions in one transaction; returns, per question, whether it was new
    /// (a question whose text is already in the bank is not added twice).
    virtual std::vector<bool> addQuestions(const std::vector<NewQuestion>& questions) = 0;
    virtual std::int64_t questionCount() = 0;
    virtual std::vector<QuestionRecord> allQuestions() = 0;
    virtual void addAskers(const std::vector<NewAsker>& askers) = 0;
    virtual std::vector<AskerRecord> askers() = 0;
    /// Rises whenever questions or askers change, so dealers can cache the bank.
    virtual std::int64_t contentVersion() = 0;

    // Duel rooms: the questions dealt for a room, kept so both players get the same.
    /// The stored deal of a room made at or after notBeforeMs, if any.
    virtual std::optional<std::string> roomDeal(std::string_view room,
                                                std::int64_t notBeforeMs) = 0;
    /// Drops the deals made before notBeforeMs (run from the housekeeping thread, off the
    /// request path).
    virtual void purgeRoomDeals(std::int64_t notBeforeMs) { (void)notBeforeMs; }
    /// Stores a deal unless a fresh one (made at or after notBeforeMs) exists; returns the
    /// deal that stands, so two players asking at once receive the same one.
    virtual std::string keepRoomDeal(std::string_view room, std::string_view deal,
                                     std::int64_t nowMs, std::int64_t notBeforeMs) = 0;

    // Questions proposed by players.
    virtual std::int64_t addSubmission(const NewSubmission& submission) = 0;
    virtual std::vector<SubmissionRecord> submissions() = 0;

    // Audience measurement: one counter per platform and day (YYYY-MM-DD).
    virtual void countAudienceHit(std::string_view platform, std::string_view day) = 0;
    virtual std::int64_t audienceHits(std::string_view platform) = 0;

    // Broadcast play-along episodes.
    /// Adds a closed episode with its files; returns its id.
    virtual std::int64_t createEpisode(const NewEpisode& episode) = 0;
    /// Removes an episode that has no answer yet (an import that could not finish).
    virtual void deleteEpisode(std::int64_t id) = 0;
    virtual std::optional<EpisodeRecord> episode(std::int64_t id) = 0;
    /// Every episode, oldest first.
    virtual std::vector<EpisodeRecord> episodes() = 0;
    /// The episode served to players: the open one opened last, or nothing.
    virtual std::optional<EpisodeRecord> servedEpisode() = 0;
    /// Opens or closes an episode (opening stamps opensMs, and sets the message when one is
    /// given); false when the id is unknown.
    virtual bool setEpisodeOpen(std::int64_t id, bool open, std::int64_t nowMs,
                                const std::optional<std::string>& message) = 0;
    /// Starts or ends an advertising break; the end moves the programme's start (onAirMs)
    /// on by the break's length. False when the id is unknown.
    virtual bool setEpisodeAds(std::int64_t id, bool inAds, std::int64_t nowMs) = 0;
    /// Sets when the programme's position 0 was on the air; false when the id is unknown.
    virtual bool setEpisodeOnAir(std::int64_t id, std::int64_t onAirMs) = 0;
    /// Counts, for each question given, an answer of nothing for the players of the episode
    /// (or only `userId`) who have none: no points (the final: the score halved, rounded
    /// up) and the whole countdown as answering time. Returns how many were counted.
    virtual int settleMissedAnswers(std::int64_t episodeId,
                                    const std::vector<std::int64_t>& questions,
                                    std::int64_t finalFirst,
                                    const std::optional<std::string>& userId,
                                    std::int64_t nowMs) = 0;
    /// Counts one answer in one transaction: checks the player and the episode, refuses a
    /// second answer to the same question, asks `decide` for the bet and points given the
    /// player's standing before it, and adds them to the player's episode score.
    virtual AnswerResult addEpisodeAnswer(
        const NewEpisodeAnswer& answer,
        const std::function<AnswerDecision(const EpisodeStanding& before)>& decide) = 0;
    /// A player's standing in an episode (score 0, rank 0 and no answer before the first);
    /// nothing when the player is unknown.
    virtual std::optional<EpisodeStanding> episodeStanding(std::int64_t episodeId,
                                                           std::string_view userId) = 0;
};

}  // namespace qz::server
