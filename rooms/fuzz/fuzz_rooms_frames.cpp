// libFuzzer target: arbitrary bytes as what one client sends after the WebSocket upgrade. They
// go through the frame reader in chunks of a size the first byte picks (so that frames split
// across reads are covered), and every message it hands on goes through the message scanner,
// checked against the full parser, and into a Core as that client's frames. Crashes,
// sanitizer reports and scanner/parser disagreements are the findings.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qz/rooms/core.h"
#include "qz/rooms/frame_reader.h"
#include "qz/rooms/json_scan.h"
#include "qz/rooms/protocol.h"

namespace {

class NullPeer : public qz::rooms::Peer {
  public:
    void send(std::shared_ptr<const std::string>) override {}
    void sendText(std::string_view) override {}
    void close(std::string) override {}
};

class IntoCore : public qz::rooms::FrameSink {
  public:
    IntoCore(qz::rooms::Core& core, qz::rooms::ConnId conn) : core_(core), conn_(conn) {}
    bool message(bool text, std::string_view data) override {
        auto scanned = qz::rooms::scanFrame(data);
        bool parsedObject = qz::rooms::parseFrame(data).has_value();
        if (!scanned.has_value() && parsedObject) std::abort();  // the scanner refused valid text
        if (text) {
            core_.received(conn_, data);
        } else {
            core_.received(conn_, data.size(), std::nullopt);
        }
        return true;
    }
    bool control(unsigned char, std::string_view payload) override {
        if (payload.size() > 125) std::abort();
        return true;
    }
    void fail(std::uint16_t code, std::string_view) override {
        if (code != qz::rooms::wsclose::protocolError && code != qz::rooms::wsclose::tooBig)
            std::abort();
    }

  private:
    qz::rooms::Core& core_;
    qz::rooms::ConnId conn_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    qz::rooms::Config cfg;
    cfg.nowMs = [] { return 1000.0; };
    cfg.maxFrameBytes = 4096;
    cfg.maxMessageBytes = 1024;
    qz::rooms::Core core(cfg);
    auto peer = std::make_shared<NullPeer>();
    qz::rooms::ConnId conn = core.open(peer);
    IntoCore sink(core, conn);
    qz::rooms::FrameReader reader(cfg.maxFrameBytes);

    std::size_t chunk = 1 + data[0] % 64;
    std::vector<char> buf;  // what arrived and is not used yet, as the service keeps it
    std::size_t at = 1;
    while (at < size && !reader.failed()) {
        std::size_t n = std::min(chunk, size - at);
        buf.insert(buf.end(), data + at, data + at + n);
        at += n;
        std::size_t used = reader.parse(buf.data(), buf.size(), sink);
        if (used > buf.size()) std::abort();
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
    }
    core.closed(conn);
    core.sweep();
    return 0;
}
