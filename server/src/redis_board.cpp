// Shared leaderboard ranks in Redis. The set qz:board holds one member per account, its row id
// in twelve digits (so that ties list the earlier account first), scored by minus its points
// (so that ZRANGE lists the best first). Points only grow, so every write is ZADD LT of the
// total PostgreSQL answered at the commit: writes of several nodes may land in any order and
// the set still ends at the newest total, and a rebuild running beside live writes cannot
// set anyone back. qz:board:ready marks a complete set; qz:board:rebuild is the lease of the
// one node rebuilding it.
//
// Each play-along episode has its own set, qz:ep:<id>, one member per player (the account
// key), scored by minus the points times 1e8 plus the total answering time in ms (so a rank
// is 1 + the members with a lower score: more points, or as many in less time), beside a
// hash of each player's number of answers: a write only lands when it carries more answers
// than the set has, so writes of several nodes and a rebuild may cross in any order.
#include "server/redis_board.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "redis_client.hpp"
#include "server/random.hpp"

namespace qz::server {

namespace {

constexpr const char* kBoard = "qz:board";
constexpr const char* kReady = "qz:board:ready";
constexpr const char* kLease = "qz:board:rebuild";
// Rises after every change of the set: a node may answer the top of the board it read from
// PostgreSQL for as long as this has not moved.
constexpr const char* kGeneration = "qz:board:generation";

std::string member(std::int64_t rowId) {
    char text[24];
    std::snprintf(text, sizeof text, "%012lld", static_cast<long long>(rowId));
    return text;
}

std::string negated(std::int64_t points) {
    return std::to_string(-points);
}

std::string episodeKey(std::int64_t episodeId, const char* suffix = "") {
    return "qz:ep:" + std::to_string(episodeId) + suffix;
}

std::string composite(std::int64_t score, double totalMs) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", -static_cast<double>(score) * 1e8 + totalMs);
    return text;
}

constexpr const char* kEpisodeWrite = R"lua(
local n = tonumber(redis.call('HGET', KEYS[2], ARGV[1]) or '0')
if tonumber(ARGV[3]) > n then
  redis.call('HSET', KEYS[2], ARGV[1], ARGV[3])
  redis.call('ZADD', KEYS[1], ARGV[2], ARGV[1])
end
return n
)lua";

std::vector<std::string> episodeWrite(std::int64_t episodeId, const std::string& userId,
                                      std::int64_t score, double totalMs, std::int64_t answers) {
    return {"EVAL",
            kEpisodeWrite,
            "2",
            episodeKey(episodeId),
            episodeKey(episodeId, ":n"),
            userId,
            composite(score, totalMs),
            std::to_string(answers)};
}

}  // namespace

struct SharedBoardStorage::Impl {
    Impl(const std::string& address, int connections) : redis(address, connections) {}
    redis::Client redis;
    PgStorage* store = nullptr;
    // A write that could not reach Redis leaves the set behind PostgreSQL: it is rebuilt as
    // soon as Redis answers again.
    std::atomic<bool> stale{false};
    std::mutex rebuildMutex;
    std::thread rebuilder;
    std::atomic<bool> rebuilding{false};
    std::atomic<bool> stopping{false};

    std::atomic<std::int64_t> lastAttemptMs{0};

    void startRebuild() {
        using namespace std::chrono;
        const std::int64_t now =
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        // At most one try a second: while another node holds the lease, asking is enough.
        if (now - lastAttemptMs.load() < 1000) return;
        std::lock_guard lock(rebuildMutex);
        if (rebuilding.load() || stopping.load()) return;
        lastAttemptMs = now;
        if (rebuilder.joinable()) rebuilder.join();
        rebuilding = true;
        rebuilder = std::thread([this] {
            try {
                rebuild();
            } catch (const std::exception& error) {
                std::cerr << "quizoria-server: leaderboard rebuild: " << error.what() << "\n";
            }
            rebuilding = false;
        });
    }

    void rebuild() {
        if (stale.load()) {
            redis.command({"DEL", kReady});
            stale = false;
        }
        // One node rebuilds; the lease runs out by itself should that node die meanwhile.
        const auto lease = redis.command({"SET", kLease, "1", "NX", "PX", "120000"});
        if (lease.isNil()) return;
        store->eachScore([&](const std::vector<PgStorage::RowScore>& rows) {
            std::vector<std::string> add = {"ZADD", kBoard, "LT"};
            // LT never lowers a member already newer; a new member is added either way.
            for (const auto& row : rows) {
                add.push_back(negated(row.score));
                add.push_back(member(row.rowId));
            }
            redis.command(add);
        });
        // A fresh generation from a random start: a list a node cached before Redis went
        // empty can never match it.
        redis.pipeline({{"SET", kGeneration, std::to_string(randomU64() >> 12)},
                        {"SET", kReady, "1"},
                        {"DEL", kLease}});
    }

    // The set is complete: from a marker read with the query that needs it.
    bool ready() {
        try {
            if (stale.load()) {
                startRebuild();
                return false;
            }
            const bool isReady = redis.command({"EXISTS", kReady}).integer() == 1;
            if (!isReady) startRebuild();
            return isReady;
        } catch (const redis::Error&) {
            return false;
        }
    }

    // The top of the board as read from PostgreSQL, with the generation read before it.
    std::mutex topMutex;
    std::string topGeneration;
    int topLimit = -1;
    std::vector<ScoreEntry> top;

    // ---- Play-along episodes ----
    std::mutex episodeMutex;
    std::set<std::int64_t> staleEpisodes;
    std::map<std::int64_t, std::int64_t> episodeAttemptMs;
    std::vector<std::thread> episodeRebuilders;

    void startEpisodeRebuild(std::int64_t episodeId) {
        using namespace std::chrono;
        const std::int64_t now =
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        std::lock_guard lock(episodeMutex);
        if (stopping.load() || now - episodeAttemptMs[episodeId] < 1000) return;
        episodeAttemptMs[episodeId] = now;
        episodeRebuilders.emplace_back([this, episodeId] {
            try {
                const auto lease = redis.command(
                    {"SET", episodeKey(episodeId, ":rebuild"), "1", "NX", "PX", "120000"});
                if (lease.isNil()) return;
                store->eachEpisodeScore(
                    episodeId, [&](const std::vector<PgStorage::EpisodeScoreRow>& rows) {
                        std::vector<std::vector<std::string>> writes;
                        for (const auto& row : rows)
                            writes.push_back(episodeWrite(episodeId, row.userId, row.score,
                                                          row.totalResponseMs, row.answers));
                        redis.pipeline(writes);
                    });
                redis.pipeline({{"SET", episodeKey(episodeId, ":ready"), "1"},
                                {"DEL", episodeKey(episodeId, ":rebuild")}});
            } catch (const std::exception& error) {
                std::cerr << "quizoria-server: play-along rank rebuild: " << error.what() << "\n";
            }
        });
    }

    // The episode's rank index no longer holds what PostgreSQL does: every node counts the
    // ranks in PostgreSQL until it is rebuilt (or, with Redis away, this node drops it first
    // thing when Redis answers again).
    void invalidateEpisode(std::int64_t episodeId) {
        try {
            redis.command({"DEL", episodeKey(episodeId, ":ready")});
        } catch (const redis::Error&) {
            std::lock_guard lock(episodeMutex);
            staleEpisodes.insert(episodeId);
        }
    }

    // The answer's write to the episode's set (when `write`), whether the set is complete
    // and the player's rank in it, in one round trip; nothing when the set is not complete
    // (its rebuild is started) or Redis did not answer.
    std::optional<std::int64_t> writeAndRank(std::int64_t episodeId, const std::string& userId,
                                             const EpisodeStanding& standing, bool write) {
        bool stale = false;
        try {
            {
                std::lock_guard lock(episodeMutex);
                stale = staleEpisodes.erase(episodeId) > 0;
            }
            std::vector<std::vector<std::string>> commands;
            // A write lost while Redis was away: the set is rebuilt from PostgreSQL.
            if (stale) commands.push_back({"DEL", episodeKey(episodeId, ":ready")});
            if (write)
                commands.push_back(
                    episodeWrite(episodeId, userId, standing.score, standing.totalResponseMs,
                                 static_cast<std::int64_t>(standing.answers.size())));
            commands.push_back({"EXISTS", episodeKey(episodeId, ":ready")});
            commands.push_back({"ZCOUNT", episodeKey(episodeId), "-inf",
                                "(" + composite(standing.score, standing.totalResponseMs)});
            const auto replies = redis.pipeline(commands);
            if (replies[replies.size() - 2].integer() != 1) {
                startEpisodeRebuild(episodeId);
                return std::nullopt;
            }
            return replies.back().integer() + 1;
        } catch (const redis::Error&) {
            if (write || stale) {
                std::lock_guard lock(episodeMutex);
                staleEpisodes.insert(episodeId);
            }
            return std::nullopt;
        }
    }

    void write(const std::vector<PgStorage::RowScore>& rows) {
        if (rows.empty()) return;
        std::vector<std::string> add = {"ZADD", kBoard, "LT"};
        for (const auto& row : rows) {
            add.push_back(negated(row.score));
            add.push_back(member(row.rowId));
        }
        try {
            redis.pipeline({add, {"INCR", kGeneration}});
        } catch (const redis::Error&) {
            stale = true;
        }
    }
};

SharedBoardStorage::SharedBoardStorage(std::unique_ptr<PgStorage> store,
                                       const std::string& redisAddress, int connections)
    : store_(std::move(store)), impl_(std::make_unique<Impl>(redisAddress, connections)) {
    impl_->store = store_.get();
    impl_->ready();  // starts the rebuild at once when the set is missing
}

SharedBoardStorage::~SharedBoardStorage() {
    impl_->stopping = true;
    {
        std::lock_guard lock(impl_->rebuildMutex);
        if (impl_->rebuilder.joinable()) impl_->rebuilder.join();
    }
    std::vector<std::thread> episodeRebuilders;
    {
        std::lock_guard lock(impl_->episodeMutex);
        episodeRebuilders.swap(impl_->episodeRebuilders);
    }
    for (auto& t : episodeRebuilders) t.join();
}

bool SharedBoardStorage::boardReady() {
    return impl_->ready();
}

bool SharedBoardStorage::waitForBoard(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!impl_->ready()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

CreateUserResult SharedBoardStorage::createUser(const NewUser& user) {
    const CreateUserResult result = store_->createUser(user);
    if (result == CreateUserResult::created) {
        if (const auto made = store_->userById(user.id)) impl_->write({{made->rowId, 0}});
    }
    return result;
}

std::vector<bool> SharedBoardStorage::addGameScores(const std::vector<GameScore>& games) {
    return countedGames(addDealtGameScores(games));
}

std::vector<GameWrite> SharedBoardStorage::addDealtGameScores(const std::vector<GameScore>& games) {
    std::vector<PgStorage::RowScore> after;
    auto writes = store_->addGameScoresReporting(games, after);
    impl_->write(after);  // committed already: a Redis failure only delays the ranks
    return writes;
}

void SharedBoardStorage::purgeCountedGames(std::int64_t notBeforeMs) {
    store_->purgeCountedGames(notBeforeMs);
}

bool SharedBoardStorage::nicknameTaken(std::string_view nickname) {
    return store_->nicknameTaken(nickname);
}

void SharedBoardStorage::addPendingAccount(const NewUser& user, std::string_view tokenHash,
                                           std::int64_t expiresMs) {
    store_->addPendingAccount(user, tokenHash, expiresMs);
}

ConfirmOutcome SharedBoardStorage::confirmPendingAccount(std::string_view tokenHash,
                                                         std::int64_t nowMs) {
    ConfirmOutcome outcome = ConfirmOutcome::unknown;
    auto user = store_->spendPendingAccount(tokenHash, nowMs, outcome);
    if (!user) return outcome;
    // Through this store's own createUser, so the new player enters the shared ranks.
    return confirmedAccountOutcome(createUser(*user));
}

void SharedBoardStorage::purgePendingAccounts(std::int64_t notBeforeMs) {
    store_->purgePendingAccounts(notBeforeMs);
}

bool SharedBoardStorage::addGameScore(std::string_view userId, std::int64_t points,
                                      std::int64_t nowMs) {
    return addGameScores({GameScore{std::string(userId), points, nowMs}}).front();
}

std::optional<Standing> SharedBoardStorage::standingOf(std::string_view userId) {
    const auto user = store_->userById(userId);
    if (!user) return std::nullopt;
    if (impl_->ready()) {
        try {
            // Members scored below minus this total have strictly more points.
            const auto better =
                impl_->redis.command({"ZCOUNT", kBoard, "-inf", "(" + negated(user->score)});
            return Standing{better.integer() + 1, user->score, user->gamesPlayed};
        } catch (const redis::Error&) {
        }
    }
    return store_->standingOf(userId);
}

std::vector<ScoreEntry> SharedBoardStorage::topScores(int limit) {
    // Every node keeps the list it read last, tagged with the generation read before it: a
    // write commits in PostgreSQL before it raises the generation, so a list read after a
    // generation is at least as new as it, and every node answers the same list for it.
    std::string generation;
    if (!impl_->stale.load()) {
        try {
            // Only a complete set's generation: before a rebuild it restarts from nothing.
            const auto replies = impl_->redis.pipeline({{"GET", kGeneration}, {"EXISTS", kReady}});
            if (replies[0]->type == REDIS_REPLY_STRING && replies[1].integer() == 1)
                generation.assign(replies[0]->str, replies[0]->len);
        } catch (const redis::Error&) {
        }
    }
    return topAt(generation, limit);
}

std::vector<ScoreEntry> SharedBoardStorage::topAt(const std::string& generation, int limit) {
    if (!generation.empty()) {
        std::lock_guard lock(impl_->topMutex);
        if (impl_->topGeneration == generation && impl_->topLimit >= limit) {
            const std::size_t n =
                std::min(impl_->top.size(), static_cast<std::size_t>(std::max(limit, 0)));
            return std::vector<ScoreEntry>(impl_->top.begin(),
                                           impl_->top.begin() + static_cast<long>(n));
        }
    }
    auto entries = store_->topScores(limit);
    if (!generation.empty()) {
        std::lock_guard lock(impl_->topMutex);
        impl_->topGeneration = generation;
        impl_->topLimit = limit;
        impl_->top = entries;
    }
    return entries;
}

Storage::Board SharedBoardStorage::board(const std::optional<std::string>& userId, int limit) {
    Board out;
    std::optional<UserRecord> user;
    if (userId) {
        user = store_->userById(*userId);
        if (!user) return out;
    }
    // The set's completeness, its generation and the player's rank, in one round trip.
    bool ready = false;
    std::string generation;
    long long better = 0;
    if (impl_->stale.load()) {
        impl_->ready();  // starts the rebuild
    } else {
        try {
            std::vector<std::vector<std::string>> commands = {{"EXISTS", kReady},
                                                              {"GET", kGeneration}};
            // Members scored below minus this total have strictly more points.
            if (user) commands.push_back({"ZCOUNT", kBoard, "-inf", "(" + negated(user->score)});
            const auto replies = impl_->redis.pipeline(commands);
            ready = replies[0].integer() == 1;
            if (ready && replies[1]->type == REDIS_REPLY_STRING)
                generation.assign(replies[1]->str, replies[1]->len);
            if (user) better = replies[2].integer();
            if (!ready) impl_->ready();  // starts the rebuild
        } catch (const redis::Error&) {
            ready = false;
        }
    }
    if (user) {
        out.standing =
            ready ? std::optional<Standing>(Standing{better + 1, user->score, user->gamesPlayed})
                  : store_->standingOf(*userId);
        if (!out.standing) return out;
    }
    out.top = topAt(generation, limit);
    return out;
}

void SharedBoardStorage::seedSyntheticUsers(std::int64_t count,
                                            const std::function<void(std::int64_t)>& progress) {
    store_->seedSyntheticUsers(count, progress);
    impl_->stale = true;  // the rebuild raises the generation too
    impl_->ready();
}

// ---- The rest goes to PostgreSQL as it is ----------------------------------------------

std::optional<UserRecord> SharedBoardStorage::userByEmail(std::string_view email) {
    return store_->userByEmail(email);
}
std::optional<UserRecord> SharedBoardStorage::userById(std::string_view id) {
    return store_->userById(id);
}
void SharedBoardStorage::createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                                             std::int64_t createdMs, std::int64_t expiresMs) {
    store_->createPasswordReset(tokenHash, userRowId, createdMs, expiresMs);
}
ResetLinkState SharedBoardStorage::inspectPasswordReset(std::string_view tokenHash,
                                                        std::int64_t nowMs) {
    return store_->inspectPasswordReset(tokenHash, nowMs);
}
// The board knows accounts by row, never by credential: nothing to move in Redis.
bool SharedBoardStorage::replaceCredential(std::string_view credential,
                                           std::string_view newCredential) {
    return store_->replaceCredential(credential, newCredential);
}

ResetOutcome SharedBoardStorage::usePasswordReset(std::string_view tokenHash, std::int64_t nowMs,
                                                  std::string_view newPasswordHash) {
    return store_->usePasswordReset(tokenHash, nowMs, newPasswordHash);
}
std::int64_t SharedBoardStorage::queueMail(std::string_view recipient, std::string_view subject,
                                           std::string_view body, std::int64_t nowMs) {
    return store_->queueMail(recipient, subject, body, nowMs);
}
std::vector<MailRecord> SharedBoardStorage::mails(bool pendingOnly) {
    return store_->mails(pendingOnly);
}
void SharedBoardStorage::markMailSent(std::int64_t id, std::int64_t nowMs) {
    store_->markMailSent(id, nowMs);
}
void SharedBoardStorage::markMailFailed(std::int64_t id, std::string_view error) {
    store_->markMailFailed(id, error);
}
std::vector<bool> SharedBoardStorage::addQuestions(const std::vector<NewQuestion>& questions) {
    return store_->addQuestions(questions);
}
std::int64_t SharedBoardStorage::questionCount() {
    return store_->questionCount();
}
std::vector<QuestionRecord> SharedBoardStorage::allQuestions() {
    return store_->allQuestions();
}
void SharedBoardStorage::addAskers(const std::vector<NewAsker>& askers) {
    store_->addAskers(askers);
}
std::vector<AskerRecord> SharedBoardStorage::askers() {
    return store_->askers();
}
std::int64_t SharedBoardStorage::contentVersion() {
    return store_->contentVersion();
}
std::optional<std::string> SharedBoardStorage::roomDeal(std::string_view room,
                                                        std::int64_t notBeforeMs) {
    return store_->roomDeal(room, notBeforeMs);
}
std::string SharedBoardStorage::keepRoomDeal(std::string_view room, std::string_view deal,
                                             std::int64_t nowMs, std::int64_t notBeforeMs) {
    return store_->keepRoomDeal(room, deal, nowMs, notBeforeMs);
}
std::int64_t SharedBoardStorage::addSubmission(const NewSubmission& submission) {
    return store_->addSubmission(submission);
}
std::vector<SubmissionRecord> SharedBoardStorage::submissions() {
    return store_->submissions();
}
void SharedBoardStorage::countAudienceHit(std::string_view platform, std::string_view day) {
    store_->countAudienceHit(platform, day);
}
std::int64_t SharedBoardStorage::audienceHits(std::string_view platform) {
    return store_->audienceHits(platform);
}
std::int64_t SharedBoardStorage::createEpisode(const NewEpisode& episode) {
    return store_->createEpisode(episode);
}
void SharedBoardStorage::deleteEpisode(std::int64_t id) {
    store_->deleteEpisode(id);
}
std::optional<EpisodeRecord> SharedBoardStorage::episode(std::int64_t id) {
    return store_->episode(id);
}
std::vector<EpisodeRecord> SharedBoardStorage::episodes() {
    return store_->episodes();
}
std::optional<EpisodeRecord> SharedBoardStorage::servedEpisode() {
    return store_->servedEpisode();
}
bool SharedBoardStorage::setEpisodeOpen(std::int64_t id, bool open, std::int64_t nowMs,
                                        const std::optional<std::string>& message) {
    return store_->setEpisodeOpen(id, open, nowMs, message);
}
bool SharedBoardStorage::setEpisodeAds(std::int64_t id, bool inAds, std::int64_t nowMs) {
    return store_->setEpisodeAds(id, inAds, nowMs);
}
bool SharedBoardStorage::setEpisodeOnAir(std::int64_t id, std::int64_t onAirMs) {
    return store_->setEpisodeOnAir(id, onAirMs);
}
int SharedBoardStorage::settleMissedAnswers(std::int64_t episodeId,
                                            const std::vector<std::int64_t>& questions,
                                            std::int64_t finalFirst,
                                            const std::optional<std::string>& userId,
                                            std::int64_t nowMs) {
    const int settled =
        store_->settleMissedAnswers(episodeId, questions, finalFirst, userId, nowMs);
    // The settled players' scores and times changed in PostgreSQL only: the episode's rank
    // index is rebuilt from there.
    if (settled > 0) impl_->invalidateEpisode(episodeId);
    return settled;
}

// ---- Play-along ranks from Redis --------------------------------------------------------

AnswerResult SharedBoardStorage::addEpisodeAnswer(
    const NewEpisodeAnswer& answer,
    const std::function<AnswerDecision(const EpisodeStanding& before)>& decide) {
    AnswerResult result = store_->addEpisodeAnswerRanked(answer, decide, false);
    // Before the player's first answer there is no rank to tell (0).
    if (result.standing.answers.empty()) return result;
    const bool counted = result.outcome == AnswerOutcome::counted;
    if (auto rank =
            impl_->writeAndRank(answer.episodeId, answer.userId, result.standing, counted)) {
        result.standing.rank = *rank;
    } else if (auto standing = store_->episodeStanding(answer.episodeId, answer.userId)) {
        // The set is being rebuilt (or Redis is away): PostgreSQL counts the rank.
        result.standing.rank = standing->rank;
    }
    return result;
}

std::optional<EpisodeStanding> SharedBoardStorage::episodeStanding(std::int64_t episodeId,
                                                                   std::string_view userId) {
    auto standing = store_->episodeStandingRanked(episodeId, userId, false);
    if (!standing || standing->answers.empty()) return standing;
    if (auto rank = impl_->writeAndRank(episodeId, std::string(userId), *standing, false)) {
        standing->rank = *rank;
        return standing;
    }
    return store_->episodeStanding(episodeId, userId);
}

}  // namespace qz::server
