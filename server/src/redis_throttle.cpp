// Throttle counters in Redis. One Lua script counts an event and, at the limit, sets the lock
// and restarts the count, atomically whichever node sends it; Redis expires both keys.
#include "server/redis_throttle.hpp"

#include <sodium.h>

#include "redis_client.hpp"

namespace qz::server {

namespace {

constexpr const char* kRecord = R"lua(
local n = redis.call('INCR', KEYS[1])
if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end
if n >= tonumber(ARGV[2]) then
  redis.call('SET', KEYS[2], ARGV[3], 'PX', ARGV[4])
  redis.call('DEL', KEYS[1])
end
return n
)lua";

class RedisCounters final : public SharedCounters {
  public:
    explicit RedisCounters(const std::string& address) : redis_(address, 4) {}

    bool blocked(const std::string& key, std::int64_t nowMs) override {
        const auto reply = redis_.command({"GET", lockKey(key)});
        if (reply.isNil() || reply->type != REDIS_REPLY_STRING) return false;
        return std::stoll(std::string(reply->str, reply->len)) > nowMs;
    }

    void record(const std::string& key, std::int64_t nowMs, int maxEvents, std::int64_t windowMs,
                std::int64_t lockMs) override {
        redis_.command({"EVAL", kRecord, "2", countKey(key), lockKey(key),
                        std::to_string(std::max<std::int64_t>(windowMs, 1)),
                        std::to_string(maxEvents), std::to_string(nowMs + lockMs),
                        std::to_string(std::max<std::int64_t>(lockMs, 1))});
    }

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

std::shared_ptr<SharedCounters> makeRedisCounters(const std::string& redisAddress) {
    return std::make_shared<RedisCounters>(redisAddress);
}

}  // namespace qz::server
