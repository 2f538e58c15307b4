// The rooms client in the browser: the shared protocol client over the browser's WebSocket
// (emscripten's WebSocket API). The socket's callbacks only queue what happened; the protocol
// hears it from pumpLink(), inside poll(), on the event loop's turn.
#include <emscripten/websocket.h>

#include <deque>
#include <string>

#include "engine/rooms_protocol_client.h"

namespace engine {
namespace {

// Holds at most one browser socket and turns its callbacks into queued events that the protocol
// client takes in arrival order. A failed attempt to open is queued as a loss too, so the protocol
// hears every loss through pumpLink(). The socket handle and the queue are reset together in
// drop(), which keeps events of an earlier socket away from the next link.
class BrowserRoomsClient final : public rooms_detail::ProtocolClient {
  public:
    explicit BrowserRoomsClient(std::function<double()> nowMs) : ProtocolClient(std::move(nowMs)) {}
    ~BrowserRoomsClient() override { drop(); }

  protected:
    void openLink(const std::string& endpoint) override {
        // Must come before the checks below: drop() empties the queue and would erase a Lost event
        // they had pushed.
        drop();
        if (endpoint.rfind("ws://", 0) != 0 && endpoint.rfind("wss://", 0) != 0) {
            events_.push_back({Kind::Lost, "not a ws:// or wss:// address"});
            return;
        }
        EmscriptenWebSocketCreateAttributes attrs;
        emscripten_websocket_init_create_attributes(&attrs);
        attrs.url = endpoint.c_str();
        attrs.createOnMainThread = EM_TRUE;
        EMSCRIPTEN_WEBSOCKET_T ws = emscripten_websocket_new(&attrs);
        if (ws <= 0) {
            events_.push_back({Kind::Lost, "the WebSocket cannot be opened"});
            return;
        }
        socket_ = ws;
        emscripten_websocket_set_onopen_callback(ws, this, onOpen);
        emscripten_websocket_set_onmessage_callback(ws, this, onMessage);
        emscripten_websocket_set_onerror_callback(ws, this, onError);
        emscripten_websocket_set_onclose_callback(ws, this, onClose);
    }
    void sendFrame(const std::string& frame) override {
        if (socket_ > 0) emscripten_websocket_send_utf8_text(socket_, frame.c_str());
    }
    void closeLink(bool) override { drop(); }
    void pumpLink() override {
        // The handlers below may open or close a link, which clears events_; looping over a batch
        // moved out of it keeps the iteration valid.
        auto batch = std::move(events_);
        events_.clear();
        for (auto& e : batch) {
            switch (e.kind) {
                case Kind::Opened:
                    linkOpened();
                    break;
                case Kind::Frame:
                    linkFrame(e.text);
                    break;
                case Kind::Lost:
                    // Dropping first lets linkLost() open a new link at once without this drop
                    // tearing it down. The text stays valid because it lives in the batch.
                    drop();
                    linkLost(e.text);
                    return;  // what came after a loss belongs to no link
            }
        }
    }

  private:
    enum class Kind { Opened, Frame, Lost };
    struct Event {
        Kind kind;
        std::string text;
    };

    // Callbacks are detached before closing, so a deliberate close is not queued as a loss and no
    // callback reaches a destroyed client. With no socket it only clears the queue, so repeated
    // calls are harmless.
    void drop() {
        if (socket_ > 0) {
            emscripten_websocket_set_onopen_callback(socket_, nullptr, nullptr);
            emscripten_websocket_set_onmessage_callback(socket_, nullptr, nullptr);
            emscripten_websocket_set_onerror_callback(socket_, nullptr, nullptr);
            emscripten_websocket_set_onclose_callback(socket_, nullptr, nullptr);
            emscripten_websocket_close(socket_, 1000, "");
            emscripten_websocket_delete(socket_);
        }
        socket_ = 0;
        events_.clear();
    }

    static EM_BOOL onOpen(int, const EmscriptenWebSocketOpenEvent*, void* self) {
        static_cast<BrowserRoomsClient*>(self)->events_.push_back({Kind::Opened, {}});
        return EM_TRUE;
    }
    static EM_BOOL onMessage(int, const EmscriptenWebSocketMessageEvent* e, void* self) {
        // For text, numBytes counts the terminating zero: "hello" arrives as 6 and is stored as 5
        // characters. Binary messages are ignored.
        if (e->isText && e->numBytes > 0)
            static_cast<BrowserRoomsClient*>(self)->events_.push_back(
                {Kind::Frame,
                 std::string(reinterpret_cast<const char*>(e->data), e->numBytes - 1)});
        return EM_TRUE;
    }
    static EM_BOOL onError(int, const EmscriptenWebSocketErrorEvent*, void* self) {
        // A close event usually follows an error; pumpLink() stops at the first Lost, so the
        // protocol hears one loss.
        static_cast<BrowserRoomsClient*>(self)->events_.push_back({Kind::Lost, "WebSocket error"});
        return EM_TRUE;
    }
    static EM_BOOL onClose(int, const EmscriptenWebSocketCloseEvent* e, void* self) {
        static_cast<BrowserRoomsClient*>(self)->events_.push_back(
            {Kind::Lost, "connection closed (" + std::to_string(e->code) + ")"});
        return EM_TRUE;
    }

    EMSCRIPTEN_WEBSOCKET_T socket_ = 0;
    std::deque<Event> events_;
};

}  // namespace

std::unique_ptr<RoomsClient> makeWebSocketRoomsClient(std::function<double()> nowMs) {
    return std::make_unique<BrowserRoomsClient>(std::move(nowMs));
}

}  // namespace engine
