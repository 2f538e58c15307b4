// hiredis pool: argv commands (binary-safe, no formatting of outside text into a command),
// one-second timeouts so a dead Redis slows nothing for long.
#include "redis_client.hpp"

#include <sys/time.h>

namespace qz::server::redis {

// Owns one hiredis context, so dropping a Link closes its connection; a null context means not
// connected yet, and pipeline() connects on first use.
struct Client::Link {
    redisContext* context = nullptr;
    ~Link() {
        if (context) redisFree(context);
    }
};

// Looks at the prefix only; host and port are checked later, by the Client constructor.
bool isRedisAddress(const std::string& address) {
    return address.rfind("redis://", 0) == 0 || address.rfind("unix:", 0) == 0;
}

// At least one connection is forced, because with a capacity of 0 borrow() would wait forever.
Client::Client(std::string address, int connections) : capacity_(std::max(connections, 1)) {
    if (address.rfind("unix:", 0) == 0) {
        socketPath_ = address.substr(5);
    } else if (address.rfind("redis://", 0) == 0) {
        std::string rest = address.substr(8);
        if (!rest.empty() && rest.back() == '/') rest.pop_back();
        const auto colon = rest.rfind(':');
        host_ = colon == std::string::npos ? rest : rest.substr(0, colon);
        port_ = colon == std::string::npos ? 6379 : std::atoi(rest.c_str() + colon + 1);
        if (host_.empty() || port_ <= 0 || port_ > 65535)
            throw std::runtime_error("a Redis address is redis://HOST:PORT or unix:/path");
    } else {
        throw std::runtime_error("a Redis address is redis://HOST:PORT or unix:/path");
    }
}

Client::~Client() = default;

redisContext* Client::connect() {
    timeval timeout{1, 0};
    redisContext* context = socketPath_.empty()
                                ? redisConnectWithTimeout(host_.c_str(), port_, timeout)
                                : redisConnectUnixWithTimeout(socketPath_.c_str(), timeout);
    if (!context) throw Error("Redis: out of memory");
    if (context->err) {
        // The text lives inside the context, so it is copied before the free.
        const std::string reason = context->errstr;
        redisFree(context);
        throw Error("Redis unreachable: " + reason);
    }
    redisSetTimeout(context, timeout);
    return context;
}

std::unique_ptr<Client::Link> Client::borrow() {
    std::unique_lock lock(mutex_);
    // Idle plus borrowed links never exceed capacity_: a new Link is made only when none is idle
    // and fewer than capacity_ are out.
    free_.wait(lock, [&] { return !idle_.empty() || outstanding_ < capacity_; });
    ++outstanding_;
    if (!idle_.empty()) {
        auto link = std::move(idle_.back());
        idle_.pop_back();
        return link;
    }
    return std::make_unique<Link>();
}

void Client::giveBack(std::unique_ptr<Link> link) {
    {
        std::lock_guard lock(mutex_);
        --outstanding_;
        // A link that never connected or has a broken context is not pooled, but its slot is
        // released all the same, so a waiter can make a fresh one.
        if (link && link->context && !link->context->err) idle_.push_back(std::move(link));
    }
    free_.notify_one();
}

namespace {

void append(redisContext* context, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    // This only fills the context's output buffer; the first redisGetReply() in pipeline() sends
    // it all.
    redisAppendCommandArgv(context, static_cast<int>(args.size()), argv.data(), lengths.data());
}

}  // namespace

std::vector<Reply> Client::pipeline(const std::vector<std::vector<std::string>>& commands) {
    auto link = borrow();
    std::vector<Reply> replies;
    std::string failure;
    try {
        if (!link->context) link->context = connect();
        for (const auto& args : commands) append(link->context, args);
        for (std::size_t i = 0; i < commands.size(); ++i) {
            void* raw = nullptr;
            if (redisGetReply(link->context, &raw) != REDIS_OK || !raw) {
                failure = std::string("Redis: ") + link->context->errstr;
                break;
            }
            Reply reply(static_cast<redisReply*>(raw));
            // An error reply does not stop the loop: the remaining replies must still be read, or
            // the next borrower would receive them. The first error is the one thrown.
            if (reply->type == REDIS_REPLY_ERROR && failure.empty())
                failure = std::string("Redis: ") + std::string(reply->str, reply->len);
            replies.push_back(std::move(reply));
        }
    } catch (const Error& error) {
        failure = error.what();
    }
    // After a timeout or broken link the context is unusable, while a plain error reply leaves err
    // at 0 and the connection is kept.
    if (!failure.empty() && link->context && link->context->err) {
        redisFree(link->context);
        link->context = nullptr;
    }
    giveBack(std::move(link));
    if (!failure.empty()) throw Error(failure);
    return replies;
}

Reply Client::command(const std::vector<std::string>& args) {
    auto replies = pipeline({args});
    // One command gives exactly one reply or an exception, so front() exists.
    return std::move(replies.front());
}

}  // namespace qz::server::redis
