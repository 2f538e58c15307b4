// Beast listener and sessions with header/body limits and slow-client deadlines.
#include "server/http_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server/connection_limits.hpp"
#include "server/request_codec.hpp"

namespace qz::server {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool isHttpError(const beast::error_code& ec) {
    return &ec.category() == &beast::http::make_error_code(http::error::bad_chunk).category();
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Service& service, const ServerLimits& limits,
            ConnectionLimits& open, std::string address)
        : stream_(std::move(socket)),
          service_(service),
          limits_(limits),
          open_(open),
          address_(std::move(address)) {}
    ~Session() { open_.release(address_); }

    void run() {
        asio::dispatch(stream_.get_executor(),
                       beast::bind_front_handler(&Session::readHeader, shared_from_this()));
    }

  private:
    void readHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
        // The real limit depends on the target: it is checked once the header is in.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (!first_ && buffer_.size() == 0) {
            // Between requests a kept-alive link may stay quiet up to the idle deadline; once
            // the next request starts, its header has the same deadline as the first one's.
            stream_.expires_after(std::chrono::milliseconds(limits_.idleTimeoutMs));
            stream_.async_read_some(
                buffer_.prepare(4096),
                beast::bind_front_handler(&Session::onFirstBytes, shared_from_this()));
            return;
        }
        readHeaderRest();
    }

    void onFirstBytes(beast::error_code ec, std::size_t bytes) {
        if (ec) return close();
        buffer_.commit(bytes);
        readHeaderRest();
    }

    void readHeaderRest() {
        stream_.expires_after(std::chrono::milliseconds(limits_.headerTimeoutMs));
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::onHeader, shared_from_this()));
    }

    void onHeader(beast::error_code ec, std::size_t) {
        if (ec == http::error::header_limit) return answer(headerTooLarge(), 11);
        if (ec) {
            // Timeout, closed connection or garbage: nothing useful can be answered to a
            // half-sent request except to garbage.
            if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                ec == asio::error::eof)
                return close();
            return answer(badRequest(), 11);
        }
        first_ = false;
        const BeastRequest& message = parser_->get();
        target_ = std::string(message.target());
        head_ = message.method() == http::verb::head;
        const std::size_t limit = bodyLimitFor(limits_, target_);
        if (parser_->content_length() && *parser_->content_length() > limit)
            return answer(bodyTooLarge(target_), 11);
        // A request that can be refused from its header alone is refused before its body is
        // read (and the connection closed, the body being left unread).
        if (service_.checksBeforeBody(message.method_string(), target_)) {
            if (auto refused = service_.refuseBeforeBody(toRequest(message, address_))) {
                refused->closeConnection = true;
                return answer(std::move(*refused), message.version());
            }
        }
        parser_->body_limit(limit);
        // Most requests (every GET) end with their header: answer without another read.
        if (parser_->is_done()) return onBody({}, 0);
        stream_.expires_after(std::chrono::milliseconds(limits_.bodyTimeoutMs));
        const auto expect = message[http::field::expect];
        if (message.version() >= 11 && !parser_->is_done() &&
            beast::iequals(expect, "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue),
                              beast::bind_front_handler(&Session::onContinue, shared_from_this()));
            return;
        }
        readBody();
    }

    void onContinue(beast::error_code ec, std::size_t) {
        if (ec) return close();
        stream_.expires_after(std::chrono::milliseconds(limits_.bodyTimeoutMs));
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::onBody, shared_from_this()));
    }

    void onBody(beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit) return answer(bodyTooLarge(target_), 11);
        if (ec) {
            // A body that breaks the protocol (a chunk size out of range, a bad chunk) is
            // answered; a connection that went away or stalled is only closed.
            if (isHttpError(ec) && ec != http::error::end_of_stream &&
                ec != http::error::partial_message)
                return answer(badRequest(), parser_->get().version());
            return close();
        }
        const BeastRequest& message = parser_->get();
        const bool keepAlive = message.keep_alive();
        const unsigned version = message.version();
        Request request = toRequest(message, address_);
        // HEAD is answered as GET is, without the body.
        if (head_) request.method = "GET";
        // Most answers come back at once, on this loop; a score upload's comes from the
        // committer thread once its batch is written, and is brought back to the loop.
        service_.handleAsync(
            request, [self = shared_from_this(), keepAlive, version](Response response) {
                if (!keepAlive) response.closeConnection = true;
                asio::dispatch(self->stream_.get_executor(),
                               [self, version, reply = std::move(response)]() mutable {
                                   self->answer(std::move(reply), version);
                               });
            });
    }

    void answer(Response response, unsigned version) {
        const bool close = response.closeConnection;
        response_ =
            std::make_shared<BeastResponse>(toBeastResponse(std::move(response), version, !close));
        if (head_) {
            response_->content_length(response_->body().size());
            response_->body().clear();
        }
        stream_.expires_after(std::chrono::milliseconds(limits_.writeTimeoutMs));
        http::async_write(stream_, *response_,
                          beast::bind_front_handler(&Session::onWrite, shared_from_this(), close));
    }

    void onWrite(bool closeAfter, beast::error_code ec, std::size_t) {
        response_.reset();
        if (ec || closeAfter) return close();
        readHeader();
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<BeastResponse> response_;
    Service& service_;
    const ServerLimits& limits_;
    ConnectionLimits& open_;
    std::string address_;
    std::string target_;
    bool first_ = true;
    bool head_ = false;
};

}  // namespace

// One event loop per thread: a connection lives on one loop, so its handlers never contend
// with another loop's, and accepted connections are handed to the loops in turn.
struct HttpServer::Impl {
    Impl(const ServerLimits& limitsIn, int threadsIn, std::vector<std::string> trusted)
        : limits(limitsIn),
          threadCount(threadsIn),
          open(ConnectionLimits::belowFileLimit(limitsIn.maxConnections),
               limitsIn.maxConnectionsPerAddress, std::move(trusted)) {
        for (int i = 0; i < threadsIn; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            // Each loop's reactor (epoll and its descriptors) is made now: made on the first
            // connection of a loop, it could fail for want of descriptors in the middle of an
            // accept and stop the listener.
            tcp::socket warm(*loops.back());
        }
        acceptor.emplace(*loops.front());
        retryTimer.emplace(*loops.front());
    }
    ~Impl() {
        retryTimer.reset();
        acceptor.reset();
    }

    void accept() {
        asio::io_context& loop = *loops[nextLoop];
        nextLoop = (nextLoop + 1) % loops.size();
        // A loop runs on one thread, so its own executor serialises a connection's handlers
        // without the cost of a strand.
        acceptor->async_accept(
            loop.get_executor(), [this](beast::error_code ec, tcp::socket socket) {
                if (ec) {
                    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
                    // Out of file descriptors (or a similar passing fault): accepting again at
                    // once would fail again at once, so wait a little.
                    retryTimer->expires_after(std::chrono::milliseconds(50));
                    retryTimer->async_wait([this](beast::error_code waited) {
                        if (!waited && acceptor->is_open()) accept();
                    });
                    return;
                }
                beast::error_code ignored;
                auto peer = socket.remote_endpoint(ignored);
                std::string address;
                if (!ignored) {
                    // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d: one client,
                    // one spelling, whichever way it came.
                    auto ip = peer.address();
                    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
                        ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
                    address = ip.to_string();
                }
                if (!open.tryOpen(address)) {
                    socket.close(ignored);  // over capacity: refuse rather than queue
                } else {
                    // Answers go out whole at once: no waiting for the peer's delayed ACK.
                    socket.set_option(tcp::no_delay(true), ignored);
                    std::make_shared<Session>(std::move(socket), *service, limits, open,
                                              std::move(address))
                        ->run();
                }
                accept();
            });
    }

    Service* service = nullptr;
    ServerLimits limits;
    int threadCount;
    ConnectionLimits open;  // before the loops: sessions still queued in them count down
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::optional<asio::steady_timer> retryTimer;
    std::size_t nextLoop = 0;  // only touched by the acceptor's handler, on loop 0
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    std::mutex stateMutex;
    std::condition_variable stopped;
    bool running = false;
};

HttpServer::HttpServer(const ServerLimits& limits, const std::string& host, std::uint16_t port,
                       int threads, std::vector<std::string> trustedProxies) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    impl_ = std::make_unique<Impl>(limits, threads, std::move(trustedProxies));
    const tcp::endpoint endpoint(asio::ip::make_address(host), port);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen(asio::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() {
    stop();
}

std::uint16_t HttpServer::port() const {
    return impl_->acceptor->local_endpoint().port();
}

void HttpServer::start(Service& service) {
    std::lock_guard lock(impl_->stateMutex);
    if (impl_->running) return;
    impl_->running = true;
    impl_->service = &service;
    impl_->accept();
    for (int i = 0; i < impl_->threadCount; ++i)
        impl_->threads.emplace_back([this, i] {
            asio::io_context& loop = *impl_->loops[static_cast<std::size_t>(i)];
            // Idle loops wait for connections instead of running out of work.
            auto keep = asio::make_work_guard(loop);
            for (;;) {
                try {
                    loop.run();
                    return;
                } catch (const std::exception& error) {
                    std::cerr << "quizoria-server: " << error.what() << "\n";
                }
            }
        });
}

void HttpServer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->stateMutex);
        if (!impl_->running) return;
        impl_->running = false;
        asio::post(impl_->acceptor->get_executor(), [this] {
            beast::error_code ec;
            impl_->acceptor->close(ec);
            impl_->retryTimer->cancel();
        });
        for (auto& loop : impl_->loops) loop->stop();
        threads.swap(impl_->threads);
    }
    for (std::thread& t : threads) t.join();
    // Uploads still in their batch are answered into the stopped loop, which drops them;
    // none may be left to call into it once it is gone.
    if (impl_->service) impl_->service->waitIdle();
    impl_->stopped.notify_all();
}

void HttpServer::wait() {
    std::unique_lock lock(impl_->stateMutex);
    impl_->stopped.wait(lock, [this] { return !impl_->running; });
}

}  // namespace qz::server
