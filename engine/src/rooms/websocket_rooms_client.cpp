// The real rooms client: one WebSocket (Boost.Beast) on an io_context of its own, which
// poll() runs without blocking, so every completion and callback lands on the event thread.
#include <deque>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "engine/rooms_protocol_client.h"

namespace engine {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Drives a rooms connection through a chain of asynchronous steps: the address is parsed,
// resolved, connected and upgraded to a WebSocket, then a read loop passes messages to the base
// class while outgoing frames are written from a queue. The handlers run inside poll() of the
// client's io_context, so their shared state has no locks. A connection attempt lives in a Link
// that its pending handlers co-own, and its dead flag makes late handlers stop. A link ends either
// in fail(), which reports the loss to the base class, or in closeLink(), which reports nothing.
constexpr std::size_t kMaxIncomingFrameBytes = 64u << 20;  // a lobby of many rooms

struct Endpoint {
    std::string host, port, target;
};

// Reads "ws://host:port/path"; false when it is not such an address.
bool parseEndpoint(const std::string& text, Endpoint& out) {
    const std::string scheme = "ws://";
    if (text.rfind(scheme, 0) != 0) return false;
    std::string rest = text.substr(scheme.size());
    auto slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) {
        out.host = hostPort;
        out.port = "80";
    } else {
        out.host = hostPort.substr(0, colon);
        out.port = hostPort.substr(colon + 1);
    }
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    return !out.host.empty() && !out.port.empty();
}

struct Link {
    explicit Link(asio::io_context& ioc) : resolver(ioc), ws(ioc) {}
    tcp::resolver resolver;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // The front string is the one being written and must stay in place until its write completes;
    // appending to a deque does not move it.
    std::deque<std::string> out;
    std::string hostHeader;
    bool open = false;
    bool writing = false;
    bool dead = false;
    bool closeWhenDrained = false;
};

class WebSocketRoomsClient final : public rooms_detail::ProtocolClient {
  public:
    explicit WebSocketRoomsClient(std::function<double()> nowMs)
        : ProtocolClient(std::move(nowMs)) {}

    ~WebSocketRoomsClient() override {
        // Say goodbye so the others hear at once that this player left, without waiting.
        callbacks = {};
        disconnect();
        // Each poll() runs just the handlers that are ready, so these rounds give queued frames
        // and the closing handshake a chance to go out. The loop ends early once the context has
        // no work left.
        for (int i = 0; i < 20 && !ioc_.stopped(); ++i) ioc_.poll();
    }

  protected:
    void openLink(const std::string& endpoint) override {
        Endpoint ep;
        auto link = std::make_shared<Link>(ioc_);
        link_ = link;
        if (!parseEndpoint(endpoint, ep)) {
            // Posted rather than called, so that linkLost() does not run inside openLink() but in
            // a later poll.
            asio::post(ioc_, [this, link] { fail(link, "not a ws://host:port/ address"); });
            return;
        }
        link->hostHeader = ep.host + ":" + ep.port;
        link->resolver.async_resolve(
            ep.host, ep.port,
            [this, link, target = ep.target](beast::error_code ec, tcp::resolver::results_type r) {
                // A handler that was already queued when the link was dropped still runs, possibly
                // with success, so the flag is checked before the error code.
                if (link->dead) return;
                if (ec) return fail(link, "cannot resolve the address: " + ec.message());
                beast::get_lowest_layer(link->ws).async_connect(
                    r, [this, link, target](beast::error_code ec2, const tcp::endpoint&) {
                        if (link->dead) return;
                        if (ec2) return fail(link, ec2.message());
                        connected(link, target);
                    });
            });
    }

    void sendFrame(const std::string& frame) override {
        if (!link_ || !link_->open) return;
        // A stream allows one write at a time. While one is running the frame just waits here, and
        // the completion handler in write() sends it. Frames given before the link is open are
        // discarded, not queued.
        link_->out.push_back(frame);
        if (!link_->writing) write(link_);
    }

    void closeLink(bool graceful) override {
        auto link = std::move(link_);
        link_.reset();
        if (!link) return;
        // Marks the link dead first, so its handlers no longer call the base class. A graceful
        // close still sends what is queued: with two frames waiting, write() finishes the first,
        // sends the second, finds the queue empty and then calls closeSocket().
        link->dead = true;
        if (graceful && link->open) {
            link->closeWhenDrained = true;
            if (!link->writing) closeSocket(link);
            return;
        }
        drop(link);
    }

    void pumpLink() override {
        // A context that runs out of work becomes stopped and would run nothing more, so it is
        // restarted before polling for a newer link.
        if (ioc_.stopped()) ioc_.restart();
        ioc_.poll();
    }

  private:
    void connected(const std::shared_ptr<Link>& link, const std::string& target) {
        beast::error_code ec;
        beast::get_lowest_layer(link->ws).socket().set_option(tcp::no_delay(true), ec);
        link->ws.read_message_max(kMaxIncomingFrameBytes);
        link->ws.async_handshake(link->hostHeader, target, [this, link](beast::error_code e) {
            if (link->dead) return;
            if (e) return fail(link, "the WebSocket handshake failed: " + e.message());
            link->open = true;
            // The read starts first, so that if linkOpened() closes the link, no read is begun on
            // it afterwards.
            read(link);
            linkOpened();
        });
    }

    void read(const std::shared_ptr<Link>& link) {
        link->ws.async_read(link->buffer, [this, link](beast::error_code ec, std::size_t) {
            if (link->dead) return;
            if (ec) {
                std::string why = ec.message();
                if (ec == websocket::error::closed && !link->ws.reason().reason.empty()) {
                    const auto& r = link->ws.reason().reason;
                    why = "closed by the service: " + std::string(r.data(), r.size());
                }
                return fail(link, why);
            }
            std::string text = beast::buffers_to_string(link->buffer.data());
            // async_read appends to the buffer, so without this the next message would begin with
            // the text of this one.
            link->buffer.consume(link->buffer.size());
            linkFrame(text);
            if (!link->dead) read(link);
        });
    }

    void write(const std::shared_ptr<Link>& link) {
        link->writing = true;
        link->ws.text(true);
        link->ws.async_write(asio::buffer(link->out.front()),
                             [this, link](beast::error_code ec, std::size_t) {
                                 link->writing = false;
                                 if (ec) {
                                     if (!link->dead) fail(link, ec.message());
                                     return;
                                 }
                                 link->out.pop_front();
                                 if (link->dead && !link->closeWhenDrained) return;
                                 if (!link->out.empty()) {
                                     write(link);
                                 } else if (link->closeWhenDrained) {
                                     closeSocket(link);
                                 }
                             });
    }

    static void closeSocket(const std::shared_ptr<Link>& link) {
        link->closeWhenDrained = false;
        link->ws.async_close(websocket::close_code::normal, [link](beast::error_code) {
            beast::error_code ec;
            beast::get_lowest_layer(link->ws).socket().close(ec);
        });
    }

    static void drop(const std::shared_ptr<Link>& link) {
        beast::error_code ec;
        link->resolver.cancel();
        beast::get_lowest_layer(link->ws).socket().close(ec);
    }

    // The dead flag limits this to one report for a link. link_ is cleared before linkLost(), so a
    // new link opened from there is not overwritten, and a link that is no longer the current one
    // fails silently.
    void fail(const std::shared_ptr<Link>& link, const std::string& reason) {
        if (link->dead) return;
        link->dead = true;
        drop(link);
        if (link == link_) {
            link_.reset();
            linkLost(reason);
        }
    }

    // Declared before link_ and so destroyed after it, because the sockets need their context.
    asio::io_context ioc_{1};
    std::shared_ptr<Link> link_;
};

}  // namespace

std::unique_ptr<RoomsClient> makeWebSocketRoomsClient(std::function<double()> nowMs) {
    return std::make_unique<WebSocketRoomsClient>(std::move(nowMs));
}

}  // namespace engine
