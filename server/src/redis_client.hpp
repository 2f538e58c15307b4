// A small pool of hiredis connections to one Redis server, safe from several threads: each
// call borrows a connection, and a connection whose link broke is made again on next use.
#pragma once

#include <hiredis/hiredis.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::server::redis {

/// Redis could not be reached or refused a command.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// One reply, freed with the object.
class Reply {
  public:
    explicit Reply(redisReply* reply) : reply_(reply) {}
    ~Reply() {
        if (reply_) freeReplyObject(reply_);
    }
    Reply(Reply&& other) noexcept : reply_(other.reply_) { other.reply_ = nullptr; }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    Reply& operator=(Reply&&) = delete;
    const redisReply& operator*() const { return *reply_; }
    const redisReply* operator->() const { return reply_; }
    long long integer() const { return reply_->integer; }
    bool isNil() const { return reply_->type == REDIS_REPLY_NIL; }

  private:
    redisReply* reply_;
};

class Client {
  public:
    /// `address`: redis://HOST:PORT or unix:/path/to/socket. Connects lazily.
    explicit Client(std::string address, int connections = 4);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Runs one command; throws redis::Error when Redis is unreachable or answers an error.
    Reply command(const std::vector<std::string>& args);
    /// Runs several commands in one round trip; the replies in order.
    std::vector<Reply> pipeline(const std::vector<std::vector<std::string>>& commands);

  private:
    struct Link;
    std::unique_ptr<Link> borrow();
    void giveBack(std::unique_ptr<Link> link);
    redisContext* connect();

    std::string host_;
    int port_ = 0;
    std::string socketPath_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<Link>> idle_;
    int outstanding_ = 0;
    int capacity_;
};

/// True for an address Client accepts.
bool isRedisAddress(const std::string& address);

}  // namespace qz::server::redis
