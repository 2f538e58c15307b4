// One synchronous hiredis connection for the cluster link, reconnected on demand.
#pragma once
#include <memory>
#include <string>
#include <vector>

struct redisContext;
struct redisReply;

namespace qz::rooms {

struct ReplyFree {
    void operator()(redisReply* r) const;
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

class ClusterRedis {
  public:
    /// address: redis://HOST:PORT or unix:/path; throws std::invalid_argument otherwise.
    explicit ClusterRedis(std::string address);
    ~ClusterRedis();
    ClusterRedis(const ClusterRedis&) = delete;
    ClusterRedis& operator=(const ClusterRedis&) = delete;

    /// Runs the commands in one round trip; their replies, or an empty vector when Redis could
    /// not be reached (the connection is dropped and made again by the next call). A reply of
    /// type error counts as a reply.
    std::vector<Reply> run(const std::vector<std::vector<std::string>>& commands,
                           int timeoutMs = 2000);
    Reply one(const std::vector<std::string>& command, int timeoutMs = 2000);

  private:
    bool connect(int timeoutMs);
    void drop();
    std::string host_, socketPath_;
    int port_ = 0;
    redisContext* ctx_ = nullptr;
};

}  // namespace qz::rooms
