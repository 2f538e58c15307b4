// The rooms service on WebSocket: a listener plus one session per connection around the Core.
// Embeddable: it listens on the host's io_context, which may be run by one thread or several;
// with config.ioThreads > 0 its connections run on that many threads of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "qz/rooms/config.h"
#include "qz/rooms/core.h"

namespace qz::rooms {

class Service {
  public:
    /// Prepares the service on ioc; nothing listens until listen().
    Service(boost::asio::io_context& ioc, Config config);
    /// Stops listening and drops every connection.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    /// Binds config.bindAddress:port (0 picks a free port) and returns the bound port; throws
    /// boost::system::system_error when the address cannot be bound.
    std::uint16_t listen(std::uint16_t port);
    /// Stops accepting and closes every connection; safe to call twice.
    void stop();
    /// Runs the timed work now (the service also runs it every config.sweepIntervalMs).
    void sweep();
    /// Cuts one user's sockets abruptly, leaving their sessions to resume (fault drills).
    void cutConnections(const std::string& userId);
    Stats stats() const;
    /// Runs f on the service's Core from a thread of the caller's (a cluster link), then writes
    /// the frames it queued for the connections.
    void callCore(const std::function<void(Core&)>& f);
    const Config& config() const;

    /// The service's internals (listener, sessions, Core); opaque to hosts.
    struct Impl;

    /// The service's own threads and event loops (config.ioThreads).
    struct Pool;

  private:
    std::unique_ptr<Pool> pool_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace qz::rooms
