// The WebSocket side of the rooms service: accepts connections, reads text frames into the
// Core, writes its frames back in order. One strand per connection; the Core behind one mutex.
#include "qz/rooms/service.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "qz/rooms/protocol.h"

namespace qz::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// A socket bound to its connection's strand: handlers never run concurrently for one connection.
using StrandSocket = asio::basic_stream_socket<tcp, asio::strand<asio::io_context::executor_type>>;

struct Service::Impl : std::enable_shared_from_this<Service::Impl> {
    asio::io_context& ioc;
    Config cfg;
    mutable std::mutex mutex;
    Core core;
    tcp::acceptor acceptor;
    asio::steady_timer sweepTimer;
    std::atomic<bool> stopped{false};

    Impl(asio::io_context& io, Config c)
        : ioc(io),
          cfg(c),
          core(std::move(c)),
          acceptor(asio::make_strand(io)),
          sweepTimer(asio::make_strand(io)) {}

    void accept();
    void armSweep();
};

namespace {

class Connection;

// Frames the Core hands out while the lock is held; posted to their strands once it is released,
// so no thread waits on the lock while another wakes a writer.
thread_local std::vector<std::pair<std::shared_ptr<Connection>, std::shared_ptr<const std::string>>>
    tOutgoing;

void flushOutgoing();

// Holds the service lock; on release, posts the frames queued meanwhile.
class CoreLock {
  public:
    explicit CoreLock(std::mutex& m) : lock_(m) {}
    ~CoreLock() {
        lock_.unlock();
        flushOutgoing();
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

class Connection : public Peer, public std::enable_shared_from_this<Connection> {
  public:
    Connection(StrandSocket socket, std::shared_ptr<Service::Impl> svc)
        : ws_(std::move(socket)), svc_(std::move(svc)) {}

    void run() {
        asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->start(); });
    }

    void send(std::shared_ptr<const std::string> frame) override {
        tOutgoing.emplace_back(shared_from_this(), std::move(frame));
    }

    void deliver(std::shared_ptr<const std::string> frame) {
        asio::post(ws_.get_executor(), [self = shared_from_this(), f = std::move(frame)]() mutable {
            if (self->closed_ || self->closing_) return;
            self->out_.push_back(std::move(f));
            if (!self->writing_) self->writeNext();
        });
    }

    void close(std::string reason) override {
        flushOutgoing();
        asio::post(ws_.get_executor(), [self = shared_from_this(), r = std::move(reason)] {
            if (self->closed_ || self->closing_) return;
            self->closing_ = true;
            self->closeReason_ = r;
            if (!self->writing_) self->closeNow();
        });
    }

    void cut() override {
        flushOutgoing();
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->ws_.next_layer().close(ec);
            self->finish();
        });
    }

  private:
    void start() {
        beast::error_code ec;
        ws_.next_layer().set_option(tcp::no_delay(true), ec);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(svc_->cfg.maxFrameBytes);
        ws_.async_accept([self = shared_from_this()](beast::error_code e) {
            if (e) return self->finish();
            {
                CoreLock lock(self->svc_->mutex);
                if (self->svc_->stopped) return self->finish();
                self->id_ = self->svc_->core.open(self);
            }
            self->readNext();
        });
    }

    void readNext() {
        ws_.async_read(buf_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) return self->finish();
            std::size_t bytes = self->buf_.size();
            std::optional<Json> frame;
            if (self->ws_.got_text()) {
                auto data = self->buf_.data();
                std::string_view text(static_cast<const char*>(data.data()), data.size());
                frame = Core::parseIfSmall(text, self->svc_->cfg.maxMessageBytes);
            }
            self->buf_.consume(bytes);
            {
                CoreLock lock(self->svc_->mutex);
                self->svc_->core.received(self->id_, bytes, std::move(frame));
            }
            self->readNext();
        });
    }

    void writeNext() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(*out_.front()),
                        [self = shared_from_this()](beast::error_code e, std::size_t) {
                            self->writing_ = false;
                            if (e) return self->finish();
                            self->out_.pop_front();
                            if (!self->out_.empty()) {
                                self->writeNext();
                            } else if (self->closing_) {
                                self->closeNow();
                            }
                        });
    }

    void closeNow() {
        out_.clear();
        ws_.async_close(websocket::close_reason(websocket::close_code::normal, closeReason_),
                        [self = shared_from_this()](beast::error_code) { self->finish(); });
    }

    // The connection is over: tell the Core once; the socket dies with the last handler.
    void finish() {
        if (closed_) return;
        closed_ = true;
        out_.clear();
        if (id_ != 0) {
            CoreLock lock(svc_->mutex);
            svc_->core.closed(id_);
        }
        beast::error_code ec;
        ws_.next_layer().close(ec);
    }

    websocket::stream<StrandSocket> ws_;
    std::shared_ptr<Service::Impl> svc_;
    beast::flat_buffer buf_;
    std::deque<std::shared_ptr<const std::string>> out_;
    std::string closeReason_;
    ConnId id_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
};

void flushOutgoing() {
    auto batch = std::move(tOutgoing);
    tOutgoing.clear();
    for (auto& [conn, frame] : batch) conn->deliver(std::move(frame));
}

}  // namespace

void Service::Impl::accept() {
    acceptor.async_accept(asio::make_strand(ioc), [self = shared_from_this()](beast::error_code ec,
                                                                              tcp::socket socket) {
        if (self->stopped || !self->acceptor.is_open()) return;
        if (ec) {
            // Out of file descriptors or a similar passing fault: try again shortly.
            auto retry = std::make_shared<asio::steady_timer>(self->acceptor.get_executor(),
                                                              std::chrono::milliseconds(50));
            retry->async_wait([self, retry](beast::error_code) { self->accept(); });
            return;
        }
        beast::error_code moveError;
        auto protocol = socket.local_endpoint(moveError).protocol();
        auto fd = socket.release(moveError);
        if (moveError) return self->accept();
        StrandSocket strandSocket(asio::make_strand(self->ioc), protocol, fd);
        std::make_shared<Connection>(std::move(strandSocket), self)->run();
        self->accept();
    });
}

void Service::Impl::armSweep() {
    sweepTimer.expires_after(
        std::chrono::microseconds(static_cast<long long>(cfg.sweepIntervalMs * 1000)));
    sweepTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->stopped) return;
        {
            CoreLock lock(self->mutex);
            self->core.sweep();
        }
        self->armSweep();
    });
}

Service::Service(asio::io_context& ioc, Config config)
    : impl_(std::make_shared<Impl>(ioc, std::move(config))) {}

Service::~Service() {
    stop();
}

std::uint16_t Service::listen(std::uint16_t port) {
    tcp::endpoint ep(asio::ip::make_address(impl_->cfg.bindAddress), port);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    std::uint16_t bound = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->armSweep();
    return bound;
}

void Service::stop() {
    CoreLock lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    asio::post(impl_->acceptor.get_executor(), [self = impl_] {
        beast::error_code ec;
        self->acceptor.close(ec);
        self->sweepTimer.cancel();
    });
    impl_->core.shutdown();
}

void Service::sweep() {
    CoreLock lock(impl_->mutex);
    impl_->core.sweep();
}

void Service::cutConnections(const std::string& userId) {
    CoreLock lock(impl_->mutex);
    impl_->core.cutConnections(userId);
}

Stats Service::stats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.stats();
}

}  // namespace qz::rooms
