// What the SQLite and the PostgreSQL stores share beyond their rows (storage_rows.hpp): the
// pool of connections and its leases, the cache of the content version, and the rules each store
// applies inside its own transactions (a link's state, the play-along's answers). The SQL stays
// each store's own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "server/storage.hpp"

namespace qz::server {

/// A fixed set of connections; a call takes one for its length, waiting while all are out.
template <class Connection>
class ConnectionPool {
  public:
    void add(std::unique_ptr<Connection> connection) {
        std::lock_guard lock(mutex_);
        idle_.push_back(connection.get());
        owned_.push_back(std::move(connection));
    }
    Connection* take() {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [&] { return !idle_.empty(); });
        Connection* connection = idle_.back();
        idle_.pop_back();
        return connection;
    }
    void give(Connection* connection) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(connection);
        }
        free_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<Connection>> owned_;
    std::vector<Connection*> idle_;
};

/// One connection of a pool, taken for the lease's lifetime (waiting for a free one).
template <class Connection>
class PooledConnection {
  public:
    explicit PooledConnection(ConnectionPool<Connection>& pool)
        : pool_(pool), connection_(pool.take()) {}
    ~PooledConnection() { pool_.give(connection_); }
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }

  private:
    ConnectionPool<Connection>& pool_;
    Connection* connection_;
};

/// The content version as the dealers ask it at every deal: read from the store again at
/// once after a change made through this store, and at least once a second for a change
/// made elsewhere (another node, an import).
class ContentVersionCache {
  public:
    void markStale() { stale_ = true; }
    template <class Read>
    std::int64_t get(Read&& read) {
        using namespace std::chrono;
        const std::int64_t now =
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        if (!stale_.load() && now - readAtMs_.load() < 1000) return version_.load();
        stale_ = false;
        const std::int64_t version = read();
        version_ = version;
        readAtMs_ = now;
        return version;
    }

  private:
    std::atomic<bool> stale_{true};
    std::atomic<std::int64_t> readAtMs_{0};
    std::atomic<std::int64_t> version_{0};
};

/// Where a single-use link stands at nowMs: used, expired, or still usable (done).
constexpr ResetOutcome linkState(std::int64_t expiresMs, std::int64_t usedMs, std::int64_t nowMs) {
    if (usedMs != 0) return ResetOutcome::used;
    if (expiresMs <= nowMs) return ResetOutcome::expired;
    return ResetOutcome::done;
}

/// The points of a question a player did not answer: none, but the final halves the score,
/// rounded up, as a wrong answer does.
constexpr std::int64_t missedAnswerPoint(std::int64_t score, std::int64_t question,
                                         std::int64_t finalFirst) {
    const std::int64_t half = score >= 0 ? (score + 1) / 2 : score / 2;
    return question >= finalFirst ? half - score : 0;
}

/// An answer checked against the player's standing before it: a second answer to the same
/// question, or one the rules refuse, leaves `result` with its outcome (the caller adds the
/// standing) and answers nothing; otherwise the decision to count.
inline std::optional<AnswerDecision> decideAnswer(
    const NewEpisodeAnswer& answer, const EpisodeStanding& before,
    const std::function<AnswerDecision(const EpisodeStanding& before)>& decide,
    AnswerResult& result) {
    for (const EpisodeAnswerRecord& given : before.answers) {
        if (given.question == answer.question) {
            result.outcome = AnswerOutcome::alreadyAnswered;
            return std::nullopt;
        }
    }
    AnswerDecision decision = decide(before);
    if (!decision.accepted) {
        result.outcome = AnswerOutcome::refused;
        result.refusal = decision.refusal;
        return std::nullopt;
    }
    return decision;
}

}  // namespace qz::server
