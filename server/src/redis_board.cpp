// Shared leaderboard ranks in Redis. The set qz:board holds one member per account, its row id
// in twelve digits (so that ties list the earlier account first), scored by minus its points
// (so that ZRANGE lists the best first). Points only grow, so every write is ZADD LT of the
// total PostgreSQL answered at the commit: writes of several nodes may land in any order and
// the set still ends at the newest total, and a rebuild running beside live writes cannot
// set anyone back. qz:board:ready marks a complete set; qz:board:rebuild is the lease of the
// one node rebuilding it.
#include "server/redis_board.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "redis_client.hpp"

namespace qz::server {

namespace {

constexpr const char* kBoard = "qz:board";
constexpr const char* kReady = "qz:board:ready";
constexpr const char* kLease = "qz:board:rebuild";

std::string member(std::int64_t rowId) {
    char text[24];
    std::snprintf(text, sizeof text, "%012lld", static_cast<long long>(rowId));
    return text;
}

std::string negated(std::int64_t points) {
    return std::to_string(-points);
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
        redis.pipeline({{"SET", kReady, "1"}, {"DEL", kLease}});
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

    void write(const std::vector<PgStorage::RowScore>& rows) {
        if (rows.empty()) return;
        std::vector<std::string> add = {"ZADD", kBoard, "LT"};
        for (const auto& row : rows) {
            add.push_back(negated(row.score));
            add.push_back(member(row.rowId));
        }
        try {
            redis.command(add);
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
    std::lock_guard lock(impl_->rebuildMutex);
    if (impl_->rebuilder.joinable()) impl_->rebuilder.join();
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
    std::vector<PgStorage::RowScore> after;
    auto known = store_->addGameScoresReporting(games, after);
    impl_->write(after);  // committed already: a Redis failure only delays the ranks
    return known;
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
    // The top of the board is an index range in PostgreSQL already, as cheap as Redis.
    return store_->topScores(limit);
}

void SharedBoardStorage::seedSyntheticUsers(std::int64_t count,
                                            const std::function<void(std::int64_t)>& progress) {
    store_->seedSyntheticUsers(count, progress);
    impl_->stale = true;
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
bool SharedBoardStorage::setEpisodeAds(std::int64_t id, bool inAds) {
    return store_->setEpisodeAds(id, inAds);
}
AnswerResult SharedBoardStorage::addEpisodeAnswer(
    const NewEpisodeAnswer& answer,
    const std::function<AnswerDecision(const EpisodeStanding& before)>& decide) {
    return store_->addEpisodeAnswer(answer, decide);
}
std::optional<EpisodeStanding> SharedBoardStorage::episodeStanding(std::int64_t episodeId,
                                                                   std::string_view userId) {
    return store_->episodeStanding(episodeId, userId);
}

}  // namespace qz::server
