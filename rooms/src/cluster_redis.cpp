/*
 * Runs batches of Redis commands over one blocking hiredis connection and hands the replies back
 * as owning pointers. The constructor only parses the address. The socket is opened by the first
 * run(), kept between calls, and freed on a transport failure so that the next call connects
 * again. one() is a batch of a single command. Nothing here locks, so calls on one object must not
 * overlap.
 */
#include "cluster_redis.h"

#include <sys/time.h>
#include <stdexcept>

#include <hiredis/hiredis.h>

namespace qz::rooms {

void ReplyFree::operator()(redisReply* r) const {
    if (r) freeReplyObject(r);
}

ClusterRedis::ClusterRedis(std::string address) {
    if (address.rfind("unix:", 0) == 0) {
        socketPath_ = address.substr(5);
    } else if (address.rfind("redis://", 0) == 0) {
        std::string rest = address.substr(8);
        auto colon = rest.rfind(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("redis://HOST:PORT needs a port");
        host_ = rest.substr(0, colon);
        port_ = std::stoi(rest.substr(colon + 1));
    }
    if (socketPath_.empty() && host_.empty())
        throw std::invalid_argument("a Redis address is redis://HOST:PORT or unix:/path");
}

ClusterRedis::~ClusterRedis() {
    drop();
}

void ClusterRedis::drop() {
    if (ctx_) redisFree(ctx_);
    ctx_ = nullptr;
}

bool ClusterRedis::connect(int timeoutMs) {
    // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (!ctx_) {
        ctx_ = socketPath_.empty() ? redisConnectWithTimeout(host_.c_str(), port_, tv)
                                   : redisConnectUnixWithTimeout(socketPath_.c_str(), tv);
        if (!ctx_ || ctx_->err) {
            drop();
            return false;
        }
    }
    // Set on a reused connection too, so each call runs with its own timeout.
    redisSetTimeout(ctx_, tv);
    return true;
}

std::vector<Reply> ClusterRedis::run(const std::vector<std::vector<std::string>>& commands,
                                     int timeoutMs) {
    std::vector<Reply> out;
    if (commands.empty() || !connect(timeoutMs)) return out;
    for (const auto& cmd : commands) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : cmd) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        // This only queues the command in the output buffer; the first redisGetReply below sends
        // the whole batch.
        if (redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()) !=
            REDIS_OK) {
            drop();
            return {};
        }
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* r = nullptr;
        if (redisGetReply(ctx_, &r) != REDIS_OK || !r) {
            // Replies already read are given up as well, so a caller gets one per command or none.
            drop();
            return {};
        }
        out.emplace_back(static_cast<redisReply*>(r));
    }
    return out;
}

Reply ClusterRedis::one(const std::vector<std::string>& command, int timeoutMs) {
    auto replies = run({command}, timeoutMs);
    return replies.empty() ? Reply() : std::move(replies.front());
}

}  // namespace qz::rooms
