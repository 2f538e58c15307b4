// Beast listener and sessions with header/body limits and slow-client deadlines.
#include "server/http_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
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

#include "server/request_codec.hpp"

namespace qz::server {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Service& service, const ServerLimits& limits,
            std::atomic<int>& open)
        : stream_(std::move(socket)), service_(service), limits_(limits), open_(open) {
        beast::error_code ec;
        auto endpoint = stream_.socket().remote_endpoint(ec);
        if (!ec) address_ = endpoint.address().to_string();
    }
    ~Session() { --open_; }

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
        stream_.expires_after(
            std::chrono::milliseconds(first_ ? limits_.headerTimeoutMs : limits_.idleTimeoutMs));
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
        target_ = std::string(parser_->get().target());
        const std::size_t limit = bodyLimitFor(limits_, target_);
        if (parser_->content_length() && *parser_->content_length() > limit)
            return answer(bodyTooLarge(target_), 11);
        parser_->body_limit(limit);
        // Most requests (every GET) end with their header: answer without another read.
        if (parser_->is_done()) return onBody({}, 0);
        stream_.expires_after(std::chrono::milliseconds(limits_.bodyTimeoutMs));
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::onBody, shared_from_this()));
    }

    void onBody(beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit) return answer(bodyTooLarge(target_), 11);
        if (ec) return close();
        const BeastRequest& message = parser_->get();
        const bool keepAlive = message.keep_alive();
        const unsigned version = message.version();
        // Most answers come back at once, on this loop; a score upload's comes from the
        // committer thread once its batch is written, and is brought back to the loop.
        service_.handleAsync(toRequest(message, address_), [self = shared_from_this(), keepAlive,
                                                            version](Response response) {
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
    std::atomic<int>& open_;
    std::string address_;
    std::string target_;
    bool first_ = true;
};

}  // namespace

// One event loop per thread: a connection lives on one loop, so its handlers never contend
// with another loop's, and accepted connections are handed to the loops in turn.
struct HttpServer::Impl {
    Impl(const ServerLimits& limitsIn, int threadsIn) : limits(limitsIn), threadCount(threadsIn) {
        for (int i = 0; i < threadsIn; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
        acceptor.emplace(*loops.front());
    }
    ~Impl() { acceptor.reset(); }

    void accept() {
        asio::io_context& loop = *loops[nextLoop];
        nextLoop = (nextLoop + 1) % loops.size();
        // A loop runs on one thread, so its own executor serialises a connection's handlers
        // without the cost of a strand.
        acceptor->async_accept(
            loop.get_executor(), [this](beast::error_code ec, tcp::socket socket) {
                if (ec) {
                    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
                } else if (open.load() >= limits.maxConnections) {
                    beast::error_code ignored;
                    socket.close(ignored);  // over capacity: refuse rather than queue
                } else {
                    ++open;
                    // Answers go out whole at once: no waiting for the peer's delayed ACK.
                    beast::error_code ignored;
                    socket.set_option(tcp::no_delay(true), ignored);
                    std::make_shared<Session>(std::move(socket), *service, limits, open)->run();
                }
                accept();
            });
    }

    Service* service = nullptr;
    ServerLimits limits;
    int threadCount;
    std::atomic<int> open{0};  // before the loops: sessions still queued in them count down
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::size_t nextLoop = 0;  // only touched by the acceptor's handler, on loop 0
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    std::mutex stateMutex;
    std::condition_variable stopped;
    bool running = false;
};

HttpServer::HttpServer(const ServerLimits& limits, const std::string& host, std::uint16_t port,
                       int threads) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    impl_ = std::make_unique<Impl>(limits, threads);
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
