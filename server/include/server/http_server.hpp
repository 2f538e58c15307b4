// The network side: a listener that accepts on one address, a session per connection
// (read header, read body within limits and deadlines, answer, keep alive), N threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/service.hpp"
#include "server/settings.hpp"

namespace qz::server {

class HttpServer {
  public:
    /// Binds at once (port 0: an ephemeral port); throws when the address cannot be bound.
    /// Connections from `trustedProxies` only count against the total connection limit.
    HttpServer(const ServerLimits& limits, const std::string& host, std::uint16_t port, int threads,
               std::vector<std::string> trustedProxies = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// The port actually bound.
    std::uint16_t port() const;
    /// Starts accepting on the worker threads, answering with `service`, and returns.
    void start(Service& service);
    /// Stops accepting, closes every connection and joins the threads.
    void stop();
    /// Blocks until stop() is called from elsewhere (or a stop signal ran stop()).
    void wait();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz::server
