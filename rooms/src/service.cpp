// The WebSocket side of the rooms service. Beast answers the upgrade; after it, each connection
// reads and writes RFC 6455 frames itself so that:
//  - frames queued for one socket go out together in one write (coalesced), and
//  - the thread that relays an event writes it to the recipient's socket at once, whatever
//    thread that socket's reads run on (a non-blocking send under the connection's write lock;
//    only a full socket buffer hands the rest to an asynchronous write on the socket's strand).
// Connections run on the host's io_context or on config.ioThreads event loops of their own.
#include "qz/rooms/service.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "qz/rooms/frame_reader.h"
#include "qz/rooms/frame_writer.h"
#include "qz/rooms/protocol.h"
#include "qz/rooms/ticket.h"

namespace qz::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Service::Impl : std::enable_shared_from_this<Service::Impl> {
    asio::io_context& ioc;
    std::vector<asio::io_context*> loops;  // the connections' event loops; empty: ioc
    std::atomic<std::size_t> nextLoop{0};
    Config cfg;
    Core core;
    tcp::acceptor acceptor;
    asio::steady_timer sweepTimer;
    std::atomic<bool> stopped{false};
    std::atomic<int> liveConnections{0};

    Impl(asio::io_context& io, Config c)
        : ioc(io),
          cfg(c),
          core(std::move(c)),
          acceptor(asio::make_strand(io)),
          sweepTimer(asio::make_strand(io)) {}

    asio::io_context& pickLoop() {
        if (loops.empty()) return ioc;
        return *loops[nextLoop.fetch_add(1, std::memory_order_relaxed) % loops.size()];
    }

    void accept();
    void armSweep();

    // Open connections per client address, against cfg.maxConnectionsPerAddress.
    std::mutex addressMutex;
    std::unordered_map<std::string, std::size_t> perAddress;

    // Counts a new connection from address; false (nothing counted) when over a limit.
    bool admit(const std::string& address) {
        if (cfg.maxConnections > 0 &&
            static_cast<std::size_t>(liveConnections.load()) >= cfg.maxConnections)
            return false;
        if (cfg.maxConnectionsPerAddress > 0) {
            std::lock_guard hold(addressMutex);
            std::size_t& n = perAddress[address];
            if (n >= cfg.maxConnectionsPerAddress) {
                if (n == 0) perAddress.erase(address);
                return false;
            }
            ++n;
        }
        ++liveConnections;
        return true;
    }
    void release(const std::string& address) {
        --liveConnections;
        if (cfg.maxConnectionsPerAddress == 0) return;
        std::lock_guard hold(addressMutex);
        auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    }
};

struct Service::Pool {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
};

namespace {

class Connection;

// Connections that got frames during the current call into the Core; written once it returns,
// so no socket write happens under the Core's locks.
thread_local std::vector<std::shared_ptr<Connection>> tDirty;

void flushDirty();

// Runs f (a call into the Core), then writes what it queued.
template <class F>
auto withCore(F&& f) {
    struct Flush {
        ~Flush() { flushDirty(); }
    } flush;
    return f();
}

class Connection : public Peer, private FrameSink, public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::shared_ptr<Service::Impl> svc, std::string address)
        : socket_(std::move(socket)),
          closeTimer_(socket_.get_executor()),
          svc_(std::move(svc)),
          address_(std::move(address)) {}
    ~Connection() override { svc_->release(address_); }

    void run() {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->start(); });
    }

    void send(std::shared_ptr<const std::string> frame) override { sendText(*frame); }

    void sendText(std::string_view frame) override {
        std::lock_guard hold(wm_);
        if (closeQueued_ || !fdOpen_) return;
        // A client that reads nothing (while acknowledging blindly, so its session's budget
        // never fills) must not make this queue grow without end: it is dropped.
        std::size_t budget = svc_->cfg.maxOutboxBytes;
        if (budget > 0 && pending_.size() > 2 * budget + svc_->cfg.maxFrameBytes) {
            closeQueued_ = true;
            pending_.clear();
            asio::post(socket_.get_executor(), [self = shared_from_this()] { self->finish(); });
            return;
        }
        appendFrame(pending_, wsopcode::text, frame);
        markDirtyLocked();
    }

    void close(std::string reason) override {
        {
            std::lock_guard hold(wm_);
            if (closeQueued_ || !fdOpen_) return;
            closeQueued_ = true;
            appendFrame(
                pending_, wsopcode::close,
                closePayload(static_cast<std::uint16_t>(websocket::close_code::normal), reason));
            markDirtyLocked();
        }
        // The client answers with its own close frame; one that does not is cut after a while.
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->closeTimer_.expires_after(std::chrono::seconds(5));
            self->closeTimer_.async_wait([self](beast::error_code ec) {
                if (!ec) self->finish();
            });
        });
    }

    void cut() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->finish(); });
    }

    // Writes what is queued: at once when no write is under way, else after it.
    void flush() {
        std::lock_guard hold(wm_);
        dirty_ = false;
        if (!asyncWriting_) writeLocked();
    }

  private:
    void markDirtyLocked() {
        if (dirty_) return;
        dirty_ = true;
        tDirty.push_back(shared_from_this());
    }

    // Sends pending_ without blocking; what does not fit goes to an asynchronous write.
    void writeLocked() {
        while (!pending_.empty() && fdOpen_) {
            ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                pending_.clear();
                asio::post(socket_.get_executor(), [self = shared_from_this()] { self->finish(); });
                return;
            }
            if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
            if (pending_.empty()) break;
            asyncWriting_ = true;
            inflight_.swap(pending_);
            asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeAsync(); });
            return;
        }
        if (!pending_.empty() || asyncWriting_) return;
        if (shutdownWhenDrained_) {
            asio::post(socket_.get_executor(), [self = shared_from_this()] { self->finish(); });
        } else if (halfCloseWhenDrained_) {
            halfCloseWhenDrained_ = false;
            asio::post(socket_.get_executor(), [self = shared_from_this()] {
                beast::error_code ec;
                self->socket_.shutdown(tcp::socket::shutdown_send, ec);
            });
        }
    }

    void writeAsync() {
        asio::async_write(socket_, asio::buffer(inflight_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              {
                                  std::lock_guard hold(self->wm_);
                                  self->asyncWriting_ = false;
                                  self->inflight_.clear();
                                  if (!ec) {
                                      self->writeLocked();
                                      return;
                                  }
                              }
                              self->finish();
                          });
    }

    void start() {
        beast::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        handshake_.emplace(socket_);
        handshake_->set_option(websocket::stream_base::timeout{
            std::chrono::seconds(30), websocket::stream_base::none(), false});
        handshake_->async_accept([self = shared_from_this()](beast::error_code e) {
            self->handshake_.reset();
            if (e) return self->finish();
            if (self->svc_->stopped) return self->finish();
            {
                std::lock_guard hold(self->wm_);
                self->fd_ = self->socket_.native_handle();
                self->fdOpen_ = true;
            }
            self->id_ = withCore([&] { return self->svc_->core.open(self); });
            if (self->svc_->stopped) return self->finish();  // stopped meanwhile
            self->readNext();
        });
    }

    void readNext() {
        if (closed_) return;
        constexpr std::size_t kReadChunk = 4096;
        constexpr std::size_t kKeepBytes = 64 * 1024;
        if (rpos_ > 0) {  // keep the unparsed rest at the front
            std::memmove(rbuf_.data(), rbuf_.data() + rpos_, rlen_ - rpos_);
            rlen_ -= rpos_;
            rpos_ = 0;
        }
        if (rlen_ == 0 && rbuf_.size() > kKeepBytes)
            rbuf_ = std::vector<char>();  // after a big one
        std::size_t want = std::max(rlen_ + kReadChunk, need_);
        if (rbuf_.size() < want) rbuf_.resize(want);
        socket_.async_read_some(asio::buffer(rbuf_.data() + rlen_, rbuf_.size() - rlen_),
                                [self = shared_from_this()](beast::error_code e, std::size_t n) {
                                    if (e) return self->finish();
                                    self->rlen_ += n;
                                    self->parseFrames();
                                    flushDirty();
                                    self->readNext();
                                });
    }

    // Handles every complete frame in the read buffer.
    void parseFrames() {
        need_ = 0;
        if (peerClosed_) {  // after a close or a broken frame: what follows is dropped
            rlen_ = rpos_ = 0;
            return;
        }
        rpos_ += reader_.parse(rbuf_.data() + rpos_, rlen_ - rpos_, *this);
        if (!closed_ && !peerClosed_ && reader_.need() > 0) need_ = reader_.need();
    }

    // ---- FrameSink: what the reader found
    bool message(bool text, std::string_view data) override {
        deliver(text, data);
        return !closed_ && !peerClosed_;
    }
    bool control(unsigned char op, std::string_view payload) override {
        onControl(op, payload);
        return !closed_ && !peerClosed_;
    }
    void fail(std::uint16_t code, std::string_view why) override {
        failProtocol(static_cast<websocket::close_code>(code), why);
    }

    void deliver(bool text, std::string_view data) {
        if (text) {
            withCore([&] { svc_->core.received(id_, data); });
        } else {
            withCore([&] { svc_->core.received(id_, data.size(), std::nullopt); });
        }
    }

    void onControl(unsigned char op, std::string_view payload) {
        std::lock_guard hold(wm_);
        if (op == wsopcode::ping && !closeQueued_) {
            appendFrame(pending_, wsopcode::pong, payload);
            markDirtyLocked();
        } else if (op == wsopcode::close) {
            // The client closes (or answers our close): answer once, then end the connection.
            peerClosed_ = true;
            if (!closeQueued_) {
                closeQueued_ = true;
                appendFrame(pending_, wsopcode::close, payload.substr(0, 2));
            }
            shutdownWhenDrained_ = true;
            markDirtyLocked();
        }
    }

    // Fails the connection: a close frame with the code, then our side of the socket is shut
    // so the client reads it and its answer finds the socket still open; its end (or the close
    // timer) ends the connection.
    void failProtocol(websocket::close_code code, std::string_view why) {
        {
            std::lock_guard hold(wm_);
            peerClosed_ = true;  // read nothing more
            if (!closeQueued_) {
                closeQueued_ = true;
                appendFrame(pending_, wsopcode::close,
                            closePayload(static_cast<std::uint16_t>(code), why));
            }
            halfCloseWhenDrained_ = true;
            markDirtyLocked();
        }
        closeTimer_.expires_after(std::chrono::seconds(5));
        closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->finish();
        });
    }

    // The connection is over: tell the Core once; the socket dies with the last handler.
    void finish() {
        if (closed_) return;
        closed_ = true;
        closeTimer_.cancel();
        {
            std::lock_guard hold(wm_);
            fdOpen_ = false;
            pending_.clear();
        }
        if (id_ != 0) withCore([&] { svc_->core.closed(id_); });
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

    tcp::socket socket_;
    asio::steady_timer closeTimer_;
    std::shared_ptr<Service::Impl> svc_;
    std::string address_;  // the client's address, as counted by the service
    std::optional<websocket::stream<tcp::socket&>> handshake_;
    ConnId id_ = 0;
    // Read side: only the strand's handlers touch these.
    std::vector<char> rbuf_;
    std::size_t rlen_ = 0, rpos_ = 0, need_ = 0;
    FrameReader reader_{svc_->cfg.maxFrameBytes};
    bool closed_ = false;
    bool peerClosed_ = false;
    // Write side, under wm_ from any thread.
    std::mutex wm_;
    int fd_ = -1;
    bool fdOpen_ = false;
    std::string pending_;   // framed bytes not yet written
    std::string inflight_;  // bytes an asynchronous write is sending
    bool asyncWriting_ = false;
    bool dirty_ = false;
    bool closeQueued_ = false;           // a close frame is queued: nothing after it
    bool shutdownWhenDrained_ = false;   // end the connection once pending_ is written
    bool halfCloseWhenDrained_ = false;  // shut our sending side once pending_ is written
};

void flushDirty() {
    thread_local std::vector<std::shared_ptr<Connection>> batch;  // keeps its capacity
    while (!tDirty.empty()) {
        batch.swap(tDirty);
        for (auto& c : batch) c->flush();
        batch.clear();
    }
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
        std::string address = socket.remote_endpoint(moveError).address().to_string();
        if (moveError || !self->admit(address)) {
            // Over the limits (or gone already): closed at once, before any work for it.
            beast::error_code ignored;
            socket.close(ignored);
            return self->accept();
        }
        auto protocol = socket.local_endpoint(moveError).protocol();
        auto fd = socket.release(moveError);
        if (moveError) {
            self->release(address);
            return self->accept();
        }
        // A loop of the service's own runs on one thread: its connections need no strand.
        std::optional<tcp::socket> onItsLoop;
        if (self->loops.empty()) {
            onItsLoop.emplace(asio::make_strand(self->ioc), protocol, fd);
        } else {
            onItsLoop.emplace(self->pickLoop().get_executor(), protocol, fd);
        }
        std::make_shared<Connection>(std::move(*onItsLoop), self, std::move(address))->run();
        self->accept();
    });
}

void Service::Impl::armSweep() {
    sweepTimer.expires_after(
        std::chrono::microseconds(static_cast<long long>(cfg.sweepIntervalMs * 1000)));
    sweepTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->stopped) return;
        withCore([&] { self->core.sweep(); });
        self->armSweep();
    });
}

namespace {

// A service on the network checks every new session's ticket: with no check given, one on
// the configured secret; with neither, it cannot tell players apart and refuses to start.
Config withTicketCheck(Config config) {
    if (config.verifyTicket) return config;
    if (config.ticketSecret.empty())
        throw std::invalid_argument("the rooms service needs a ticket secret");
    config.verifyTicket =
        [secret = config.ticketSecret](std::string_view ticket) -> std::optional<HelloIdentity> {
        auto claims = verifyTicket(secret, ticket, wallClockMs());
        if (!claims) return std::nullopt;
        return HelloIdentity{std::move(claims->pid), std::move(claims->nick)};
    };
    return config;
}

}  // namespace

Service::Service(asio::io_context& ioc, Config config)
    : pool_(std::make_unique<Pool>()),
      impl_(std::make_shared<Impl>(ioc, withTicketCheck(std::move(config)))) {
    for (int i = 0; i < impl_->cfg.ioThreads; ++i) {
        pool_->loops.push_back(std::make_unique<asio::io_context>(1));
        pool_->guards.push_back(asio::make_work_guard(*pool_->loops.back()));
        impl_->loops.push_back(pool_->loops.back().get());
    }
    for (auto& loop : pool_->loops) pool_->threads.emplace_back([io = loop.get()] { io->run(); });
}

Service::~Service() {
    stop();
    if (pool_->threads.empty()) return;
    // Let the cut connections end on their loops, then stop the loops.
    for (int i = 0; i < 2000 && impl_->liveConnections.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool_->guards.clear();
    for (auto& loop : pool_->loops) loop->stop();
    for (auto& t : pool_->threads) t.join();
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
    if (impl_->stopped.exchange(true)) return;
    asio::post(impl_->acceptor.get_executor(), [self = impl_] {
        beast::error_code ec;
        self->acceptor.close(ec);
        self->sweepTimer.cancel();
    });
    withCore([&] { impl_->core.shutdown(); });
}

void Service::sweep() {
    withCore([&] { impl_->core.sweep(); });
}

void Service::cutConnections(const std::string& userId) {
    withCore([&] { impl_->core.cutConnections(userId); });
}

Stats Service::stats() const {
    return impl_->core.stats();
}

void Service::callCore(const std::function<void(Core&)>& f) {
    withCore([&] { f(impl_->core); });
}

const Config& Service::config() const {
    return impl_->cfg;
}

}  // namespace qz::rooms
