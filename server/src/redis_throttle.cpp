// Throttle counters in Redis. One Lua script counts an event and, at the limit, sets the lock
// and restarts the count, atomically whichever node sends it; Redis expires both keys.
#include "server/redis_throttle.hpp"

#include <sodium.h>

#include "redis_client.hpp"

namespace qz::server {

namespace {

// KEYS are the count and the lock; ARGV are window, limit, lock end and lock length. The window
// runs from the first event and later ones do not extend it. With a limit of 5, the fifth event
// inside the window writes the lock and deletes the count, so the next event counts as 1 again.
constexpr const char* kRecord = R"lua(
local n = redis.call('INCR', KEYS[1])
if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end
if n >= tonumber(ARGV[2]) then
  redis.call('SET', KEYS[2], ARGV[3], 'PX', ARGV[4])
  redis.call('DEL', KEYS[1])
end
return n
)lua";

// One failed sign-in: the pair's count (forgotten after a quiet `forget`) and the account's
// count in its window, both as SignInGuard counts them, in one atomic step.
constexpr const char* kSignInFailed = R"lua(
local now, forget, window = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3])
local n = tonumber(redis.call('HGET', KEYS[1], 'n') or '0')
local last = tonumber(redis.call('HGET', KEYS[1], 'last') or '0')
if n > 0 and now - last >= forget then n = 0 end
redis.call('HSET', KEYS[1], 'n', n + 1, 'last', now)
redis.call('PEXPIRE', KEYS[1], forget)
local an = tonumber(redis.call('HGET', KEYS[2], 'n') or '0')
local start = tonumber(redis.call('HGET', KEYS[2], 'start') or '0')
if now - start >= window then an = 0; start = now end
redis.call('HSET', KEYS[2], 'n', an + 1, 'start', start)
redis.call('PEXPIRE', KEYS[2], window)
return n + 1
)lua";

// Gives 32 hex digits for input of any length, so Redis keys stay short and do not show the
// account or address. The hash takes no key, so each node derives the same name.
std::string hashedKey(const std::string& key) {
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(key.data()),
                       key.size(), nullptr, 0);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

class RedisSignInCounts final : public SharedSignInCounts {
  public:
    explicit RedisSignInCounts(const std::string& address) : redis_(address, 4) {}

    // Returns the counts as stored, without applying the forget time or the window; the timestamps
    // come along so that the caller can judge their age.
    Counts read(const std::string& account, const std::string& address) override {
        auto replies = redis_.pipeline({{"HMGET", pairKey(account, address), "n", "last"},
                                        {"HMGET", accountKey(account), "n", "start"}});
        Counts c;
        c.pairFailures = static_cast<int>(field(replies[0], 0));
        c.lastFailureMs = field(replies[0], 1);
        c.accountFailures = static_cast<int>(field(replies[1], 0));
        c.windowStartMs = field(replies[1], 1);
        return c;
    }

    // Suppose the pair has 3 failures, the last at 1000, and forgetMs is 5000: a failure at 6000
    // restarts the pair at 1, one at 5999 makes it 4. The account window keeps its start until
    // attackWindowMs has passed, even though each failure renews the key's expiry.
    void failed(const std::string& account, const std::string& address, std::int64_t nowMs,
                const SignInPolicy& policy) override {
        redis_.command({"EVAL", kSignInFailed, "2", pairKey(account, address), accountKey(account),
                        std::to_string(nowMs),
                        std::to_string(std::max<std::int64_t>(policy.forgetMs, 1)),
                        std::to_string(std::max<std::int64_t>(policy.attackWindowMs, 1))});
    }

    // Only this pair is forgotten; the account's count stays, since failures from other addresses
    // feed it too.
    void succeeded(const std::string& account, const std::string& address) override {
        redis_.command({"DEL", pairKey(account, address)});
    }

  private:
    // A missing key or field arrives as nil and reads as 0, the same starting value the script
    // uses.
    static std::int64_t field(const redis::Reply& r, std::size_t i) {
        if (r->type != REDIS_REPLY_ARRAY || i >= r->elements) return 0;
        const redisReply* e = r->element[i];
        return e->type == REDIS_REPLY_STRING ? std::stoll(std::string(e->str, e->len)) : 0;
    }
    static std::string pairKey(const std::string& account, const std::string& address) {
        // The newline keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
        // share one count.
        return "qz:signin:pair:" + hashedKey(account + '\n' + address);
    }
    static std::string accountKey(const std::string& account) {
        return "qz:signin:account:" + hashedKey(account);
    }

    redis::Client redis_;
};

class RedisCounters final : public SharedCounters {
  public:
    explicit RedisCounters(const std::string& address) : redis_(address, 4) {}

    // The stored value is the lock's end time. An event recorded at 10000 with lockMs 5000 stores
    // 15000, which blocks at 14999 but no longer at 15000. If Redis cannot be reached,
    // redis::Error passes to the caller.
    bool blocked(const std::string& key, std::int64_t nowMs) override {
        const auto reply = redis_.command({"GET", lockKey(key)});
        if (reply.isNil() || reply->type != REDIS_REPLY_STRING) return false;
        return std::stoll(std::string(reply->str, reply->len)) > nowMs;
    }

    // The argument order must match ARGV in kRecord. Both durations are raised to at least 1
    // because Redis refuses a zero expiry in SET and deletes the key on PEXPIRE; the end time uses
    // lockMs unchanged, so a lockMs of 0 never blocks.
    void record(const std::string& key, std::int64_t nowMs, int maxEvents, std::int64_t windowMs,
                std::int64_t lockMs) override {
        redis_.command({"EVAL", kRecord, "2", countKey(key), lockKey(key),
                        std::to_string(std::max<std::int64_t>(windowMs, 1)),
                        std::to_string(maxEvents), std::to_string(nowMs + lockMs),
                        std::to_string(std::max<std::int64_t>(lockMs, 1))});
    }

    // Lifts a running lock as well as the count; deleting absent keys is harmless.
    void clear(const std::string& key) override {
        redis_.command({"DEL", countKey(key), lockKey(key)});
    }

  private:
    static std::string hashed(const std::string& key) {
        unsigned char digest[16];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr,
                           0);
        static const char* const kHex = "0123456789abcdef";
        std::string out;
        for (unsigned char byte : digest) {
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        return out;
    }
    static std::string countKey(const std::string& key) { return "qz:throttle:n:" + hashed(key); }
    static std::string lockKey(const std::string& key) { return "qz:throttle:lock:" + hashed(key); }

    redis::Client redis_;
};

}  // namespace

// A malformed address throws here, while an unreachable Redis shows up only at the first command.
std::shared_ptr<SharedCounters> makeRedisCounters(const std::string& redisAddress) {
    return std::make_shared<RedisCounters>(redisAddress);
}

std::shared_ptr<SharedSignInCounts> makeRedisSignInCounts(const std::string& redisAddress) {
    return std::make_shared<RedisSignInCounts>(redisAddress);
}

}  // namespace qz::server
