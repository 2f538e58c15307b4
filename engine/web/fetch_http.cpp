// HTTP through the browser's fetch(): each request is a JavaScript promise whose outcome comes
// back into the client (a pointer the page holds only while the request runs) and waits in a
// queue for poll(), so listeners are called on the event loop's turn as on every device.
// Downloads are written to a part file renamed on success, like the native client's.
#include <emscripten.h>

#include <deque>
#include <fstream>
#include <map>

#include "engine/http.h"
#include "net/part_file.h"

namespace engine {
namespace {

// The JavaScript below is laid out by hand: clang-format does not know its syntax.
// clang-format off
// Starts fetch(); the outcome calls qz_fetch_done(client, id, status, body, length, error).
EM_JS(void, qz_fetch_start,
      (void* client, double id, const char* method, const char* url, const char* headersJson,
       const char* body, int bodyLength, double timeoutMs),
      {
          const headers = JSON.parse(UTF8ToString(headersJson));
          const init = {method : UTF8ToString(method), headers : headers, cache : "no-store"};
          if (bodyLength > 0) init.body = HEAPU8.slice(body, body + bodyLength);
          const controller = new AbortController();
          init.signal = controller.signal;
          let timer = 0;
          if (timeoutMs > 0) timer = setTimeout(() => controller.abort(), timeoutMs);
          const done = (status, bytes, error) => {
              if (timer) clearTimeout(timer);
              const n = bytes ? bytes.length : 0;
              const p = n ? _malloc(n) : 0;
              if (n) HEAPU8.set(bytes, p);
              const e = allocateUTF8(error || "");
              _qz_fetch_done(client, id, status, p, n, e);
              if (p) _free(p);
              _free(e);
          };
          fetch(UTF8ToString(url), init)
              .then(r => r.arrayBuffer().then(b => done(r.status, new Uint8Array(b), "")))
              .catch(err => done(0, null, controller.signal.aborted ? "timed out" : String(err)));
      });

EM_JS(int, qz_fetch_online, (), { return navigator.onLine ? 1 : 0; });
// clang-format on

class FetchHttp final : public Http {
  public:
    explicit FetchHttp(Log& log) : log_(log) {}

    RequestId request(HttpRequest request, HttpListener listener) override {
        return start(std::move(request), "", std::move(listener));
    }
    RequestId download(HttpRequest request, std::string destPath, HttpListener listener) override {
        return start(std::move(request), std::move(destPath), std::move(listener));
    }
    void cancel(RequestId id) override {
        running_.erase(id);
        for (auto it = ready_.begin(); it != ready_.end();)
            it = it->id == id ? ready_.erase(it) : std::next(it);
    }
    bool probe(const std::string&, int, double) override {
        // A page cannot open bare TCP connections: the browser's own view of the network
        // answers, and a back-end that is down shows itself in the requests' errors.
        return qz_fetch_online() != 0;
    }
    void poll() override {
        auto batch = std::move(ready_);
        ready_.clear();
        for (auto& e : batch) {
            auto it = running_.find(e.id);
            if (it == running_.end()) continue;
            HttpListener listener = it->second.listener;
            if (e.event.phase == HttpEvent::Phase::Ended) running_.erase(it);
            if (listener) listener(e.event);
        }
    }
    std::size_t pendingCount() const override { return running_.size(); }

    void finished(RequestId id, int status, const unsigned char* bytes, int length,
                  const char* error) {
        auto it = running_.find(id);
        if (it == running_.end()) return;
        HttpEvent ev;
        ev.phase = HttpEvent::Phase::Ended;
        if (status == 0) {
            ev.isError = true;
            ev.errorMessage = error && *error ? error : "the network cannot be reached";
            log_.info("fetch " + std::to_string(id) + " failed: " + ev.errorMessage);
        } else {
            ev.status = status;
            std::string body(reinterpret_cast<const char*>(bytes),
                             static_cast<std::size_t>(length));
            const std::string& dest = it->second.destPath;
            if (dest.empty()) {
                ev.body = std::move(body);
            } else if (status < 400) {
                std::string part = net::partPathFor(dest), why;
                std::ofstream f(part, std::ios::binary | std::ios::trunc);
                f.write(body.data(), static_cast<std::streamsize>(body.size()));
                f.close();
                if (!f || !net::commitPartFile(part, dest, why)) {
                    net::discardPartFile(part);
                    ev.isError = true;
                    ev.status = 0;
                    ev.errorMessage = "cannot write " + dest + (why.empty() ? "" : ": " + why);
                } else {
                    ev.filePath = dest;
                    ev.bytesTransferred = static_cast<std::int64_t>(body.size());
                }
            }
        }
        ready_.push_back({id, std::move(ev)});
    }

  private:
    struct Running {
        HttpListener listener;
        std::string destPath;
    };
    struct Ready {
        RequestId id;
        HttpEvent event;
    };

    RequestId start(HttpRequest r, std::string destPath, HttpListener listener) {
        RequestId id = ++lastId_;
        running_[id] = {std::move(listener), std::move(destPath)};
        HttpEvent began;
        began.phase = HttpEvent::Phase::Began;
        ready_.push_back({id, began});
        if (r.url.rfind("http://", 0) != 0 && r.url.rfind("https://", 0) != 0) {
            HttpEvent ev;
            ev.isError = true;
            ev.errorMessage = "not an http:// or https:// address";
            ready_.push_back({id, ev});
            return id;
        }
        if (!r.bodyFile.empty()) {
            std::ifstream in(r.bodyFile, std::ios::binary);
            if (!in) {
                HttpEvent ev;
                ev.isError = true;
                ev.errorMessage = "cannot read " + r.bodyFile;
                ready_.push_back({id, ev});
                return id;
            }
            r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        Json headers = Json::object();
        for (const auto& [k, v] : r.headers) headers[k] = v;
        std::string headersJson = headers.dump();
        qz_fetch_start(this, static_cast<double>(id), r.method.c_str(), r.url.c_str(),
                       headersJson.c_str(), r.body.data(), static_cast<int>(r.body.size()),
                       r.timeoutSec > 0 ? r.timeoutSec * 1000 : 0);
        return id;
    }

    Log& log_;
    RequestId lastId_ = 0;
    std::map<RequestId, Running> running_;
    std::deque<Ready> ready_;
};

}  // namespace

std::unique_ptr<Http> makeFetchHttp(Log& log) {
    return std::make_unique<FetchHttp>(log);
}

}  // namespace engine

// Called by the page when a fetch ends. The client outlives its requests (it belongs to the
// device, which lives as long as the page).
extern "C" EMSCRIPTEN_KEEPALIVE void qz_fetch_done(void* client, double id, int status,
                                                   const unsigned char* bytes, int length,
                                                   const char* error) {
    static_cast<engine::FetchHttp*>(client)->finished(static_cast<engine::RequestId>(id), status,
                                                      bytes, length, error);
}
