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
#include <thread>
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

#include "qz/rooms/protocol.h"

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
};

struct Service::Pool {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
};

namespace {

namespace opcode {
constexpr unsigned char continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9,
                        pong = 0xA;
}

// Appends one unmasked, final server frame.
void appendFrame(std::string& out, unsigned char op, std::string_view payload) {
    char head[10];
    std::size_t n = 0;
    head[n++] = static_cast<char>(0x80 | op);
    std::size_t len = payload.size();
    if (len < 126) {
        head[n++] = static_cast<char>(len);
    } else if (len <= 0xFFFF) {
        head[n++] = 126;
        head[n++] = static_cast<char>(len >> 8);
        head[n++] = static_cast<char>(len & 0xFF);
    } else {
        head[n++] = 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            head[n++] = static_cast<char>((static_cast<std::uint64_t>(len) >> shift) & 0xFF);
    }
    out.append(head, n);
    out.append(payload);
}

std::string closePayload(std::uint16_t code, std::string_view reason) {
    std::string p;
    p += static_cast<char>(code >> 8);
    p += static_cast<char>(code & 0xFF);
    p.append(reason.substr(0, 123));  // a control frame carries at most 125 bytes
    return p;
}

void unmask(char* data, std::size_t len, const unsigned char key[4]) {
    std::uint32_t k32;
    std::memcpy(&k32, key, 4);
    std::uint64_t k64 = (static_cast<std::uint64_t>(k32) << 32) | k32;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        w ^= k64;
        std::memcpy(data + i, &w, 8);
    }
    for (; i < len; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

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

class Connection : public Peer, public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::shared_ptr<Service::Impl> svc)
        : socket_(std::move(socket)), closeTimer_(socket_.get_executor()), svc_(std::move(svc)) {
        ++svc_->liveConnections;
    }
    ~Connection() override { --svc_->liveConnections; }

    void run() {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->start(); });
    }

    void send(std::shared_ptr<const std::string> frame) override { sendText(*frame); }

    void sendText(std::string_view frame) override {
        std::lock_guard hold(wm_);
        if (closeQueued_ || !fdOpen_) return;
        appendFrame(pending_, opcode::text, frame);
        markDirtyLocked();
    }

    void close(std::string reason) override {
        {
            std::lock_guard hold(wm_);
            if (closeQueued_ || !fdOpen_) return;
            closeQueued_ = true;
            appendFrame(
                pending_, opcode::close,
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
        while (!closed_ && !peerClosed_) {
            std::size_t avail = rlen_ - rpos_;
            if (avail < 2) return;
            auto* p = reinterpret_cast<const unsigned char*>(rbuf_.data() + rpos_);
            bool fin = (p[0] & 0x80) != 0;
            unsigned char op = p[0] & 0x0F;
            bool masked = (p[1] & 0x80) != 0;
            std::size_t head = 2;
            std::uint64_t len = p[1] & 0x7F;
            if (len == 126) {
                head += 2;
            } else if (len == 127) {
                head += 8;
            }
            if (masked) head += 4;
            if (avail < head) return;
            if (len == 126) {
                len = (std::uint64_t{p[2]} << 8) | p[3];
            } else if (len == 127) {
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
            }
            bool control = (op & 0x8) != 0;
            if ((p[0] & 0x70) != 0 || !masked ||
                (control ? (!fin || len > 125 || op > opcode::pong)
                         : (op > opcode::binary || (op == opcode::continuation) != inMessage_)))
                return failProtocol(websocket::close_code::protocol_error, "bad frame");
            if (!control && len + (inMessage_ ? message_.size() : 0) > svc_->cfg.maxFrameBytes)
                return failProtocol(websocket::close_code::too_big, "message too big");
            if (avail < head + len) {
                need_ = head + static_cast<std::size_t>(len);
                return;
            }
            unsigned char key[4];
            std::memcpy(key, p + head - 4, 4);
            char* data = rbuf_.data() + rpos_ + head;
            auto size = static_cast<std::size_t>(len);
            unmask(data, size, key);
            std::string_view payload(data, size);
            rpos_ += head + size;
            if (control) {
                onControl(op, payload);
            } else if (fin && !inMessage_) {
                deliver(op == opcode::text, payload);
            } else {
                if (!inMessage_) {
                    inMessage_ = true;
                    messageText_ = op == opcode::text;
                    message_.clear();
                }
                message_.append(payload);
                if (fin) {
                    inMessage_ = false;
                    deliver(messageText_, message_);
                }
            }
        }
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
        if (op == opcode::ping && !closeQueued_) {
            appendFrame(pending_, opcode::pong, payload);
            markDirtyLocked();
        } else if (op == opcode::close) {
            // The client closes (or answers our close): answer once, then end the connection.
            peerClosed_ = true;
            if (!closeQueued_) {
                closeQueued_ = true;
                appendFrame(pending_, opcode::close, payload.substr(0, 2));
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
                appendFrame(pending_, opcode::close,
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
    std::optional<websocket::stream<tcp::socket&>> handshake_;
    ConnId id_ = 0;
    // Read side: only the strand's handlers touch these.
    std::vector<char> rbuf_;
    std::size_t rlen_ = 0, rpos_ = 0, need_ = 0;
    std::string message_;  // a fragmented message being assembled
    bool inMessage_ = false, messageText_ = false;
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
        auto protocol = socket.local_endpoint(moveError).protocol();
        auto fd = socket.release(moveError);
        if (moveError) return self->accept();
        // A loop of the service's own runs on one thread: its connections need no strand.
        std::optional<tcp::socket> onItsLoop;
        if (self->loops.empty()) {
            onItsLoop.emplace(asio::make_strand(self->ioc), protocol, fd);
        } else {
            onItsLoop.emplace(self->pickLoop().get_executor(), protocol, fd);
        }
        std::make_shared<Connection>(std::move(*onItsLoop), self)->run();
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

Service::Service(asio::io_context& ioc, Config config)
    : pool_(std::make_unique<Pool>()), impl_(std::make_shared<Impl>(ioc, config)) {
    for (int i = 0; i < config.ioThreads; ++i) {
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

}  // namespace qz::rooms
