// The real HTTP client: one libcurl multi handle given a turn by poll() once per frame on the
// event thread. No thread of its own; listeners are called only from poll(), never from
// inside libcurl's callbacks, so they may start or cancel requests freely.
#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "engine/http.h"
#include "net/part_file.h"
#include "net/tcp_probe.h"

namespace engine {
namespace {

// Longer time-outs are taken as this one (about 24 days), which libcurl can hold.
constexpr double kLongestTimeoutMs = 2147483647.0;

// Process-wide libcurl setup: the first client built runs it, and call_once makes clients built
// later, on whatever thread, skip it or wait for it to finish.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header name or value that could split the request (CR, LF, NUL) or a name that is not
// one word would let outside text add headers of its own: such a request is not sent.
bool isSafeHeaderText(const std::string& text) {
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// Checks methods as well as header names. "X-Id" passes; "X Id" fails at the space, "X:Id" at the
// colon, and empty text is refused outright.
bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        // Read as unsigned so that bytes above 0x7F compare the same way whether char is signed or
        // not.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7F || c == ':' || c == '(' || c == ')' || c == ',' ||
            c == '/' || c == ';' || c == '<' || c == '=' || c == '>' || c == '?' || c == '@' ||
            c == '[' || c == '\\' || c == ']' || c == '{' || c == '}' || c == '"') {
            return false;
        }
    }
    return true;
}

// Header names match without regard to case. Only A to Z are folded, so the locale plays no part.
bool sameHeaderName(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    // Both texts must have ended together: "Content" against "Content-Type" leaves the loop with b
    // unfinished and is no match.
    return i == a.size() && b[i] == '\0';
}

// One request or download in flight.
struct Transfer {
    RequestId id = 0;
    bool isDownload = false;
    // Kept for the whole transfer because libcurl reads the body straight from here.
    HttpRequest request;
    HttpListener listener;
    CURL* easy = nullptr;
    bool inMulti = false;
    // libcurl keeps only the pointer to this list, so it is freed after the easy handle.
    curl_slist* headers = nullptr;
    std::FILE* upload = nullptr;  // bodyFile being sent
    std::FILE* out = nullptr;     // part file of a download
    std::string destPath;
    // Set only for downloads that got as far as opening a file; a non-empty path tells release()
    // to remove it.
    std::string partPath;
    std::string received;  // the answer's body (requests only)
    // Copied from the client because the body callback is handed nothing but the Transfer.
    std::size_t maxBodyBytes = 0;
    // Tells an answer cut off by the limit from other write errors, which end with the same
    // libcurl code.
    bool bodyTooLarge = false;
    std::string setupError;  // the request could not be sent at all
    bool beganSent = false;
    // Set by poll() when libcurl reports the end, or by start() when the set-up failed; deliver()
    // sends Ended only after that.
    bool done = false;
    CURLcode result = CURLE_OK;
    // Written inside libcurl's callback and read by deliver(); no event leaves the callback
    // itself.
    std::int64_t progressNow = 0;
    std::int64_t progressTotal = 0;
    std::int64_t progressSentNow = 0;  // Progress events start with the first byte counted
    std::int64_t progressSentTotal = 0;
    // libcurl writes here while the easy handle lives. Still empty after a failure means it had no
    // detail to give.
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Returning fewer bytes than were offered makes libcurl fail the transfer, so a short fwrite on a
// full disk ends the download here.
std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (t.isDownload) {
        return t.out != nullptr ? std::fwrite(data, 1, bytes, t.out) : 0;
    }
    // Compares with the room left rather than adding sizes, which could wrap. The subtraction
    // cannot, as received never grows past the limit. With a limit of 100 and 90 held, 10 more
    // bytes are taken and 11 are refused.
    if (bytes > t.maxBodyBytes - t.received.size()) {
        t.bodyTooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t.received.append(data, bytes);
    return bytes;
}

std::size_t onUploadBytes(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t read = std::fread(buffer, 1, size * count, t.upload);
    // fread returns 0 both at the end of the file and on failure. Passed on as it is, 0 would tell
    // libcurl that the body is complete.
    if (read == 0 && std::ferror(t.upload)) return CURL_READFUNC_ABORT;
    return read;
}

// Only notes the latest counts, so several calls during one poll() become at most one Progress
// event. Downloads count bytes received, requests count bytes sent.
int onTransferInfo(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                   curl_off_t ulNow) {
    auto& t = *static_cast<Transfer*>(user);
    t.progressNow = t.isDownload ? dlNow : ulNow;
    t.progressTotal = t.isDownload ? dlTotal : ulTotal;
    // Another value would make libcurl abort the transfer.
    return 0;
}

// Transfers live in transfers_ from start() until cancel() or their Ended event. start() prepares
// and registers one, poll() lets libcurl move the data and marks what has finished, and deliver()
// turns the noted state into events. A request that fails in set-up takes the same path, so its
// caller still gets an id first and hears of the failure later.
class CurlHttp final : public Http {
  public:
    CurlHttp(Log& log, std::size_t maxBodyBytes) : log_(log), maxBodyBytes_(maxBodyBytes) {
        initCurlOnce();
        // May be null on failure; setUp() then refuses each request with an error.
        multi_ = curl_multi_init();
    }

    ~CurlHttp() override {
        // Easy handles have to leave the multi handle before it is cleaned up. Listeners of
        // unfinished transfers get no Ended event.
        for (auto& [id, transfer] : transfers_) release(*transfer);
        transfers_.clear();
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }

    RequestId request(HttpRequest request, HttpListener listener) override {
        return start(std::move(request), {}, std::move(listener), false);
    }

    RequestId download(HttpRequest request, std::string destPath, HttpListener listener) override {
        return start(std::move(request), std::move(destPath), std::move(listener), true);
    }

    // No further event follows, and the part file of a download is removed. An unknown or already
    // ended id is ignored, so cancelling from inside an Ended listener does nothing.
    void cancel(RequestId id) override {
        const auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        log_.debug("HTTP cancelled: " + it->second->request.method + " " + it->second->request.url);
        release(*it->second);
        transfers_.erase(it);
    }

    // Runs outside the multi handle and blocks the calling thread until the probe has its answer;
    // transfers do not advance meanwhile.
    bool probe(const std::string& host, int port, double timeoutMs) override {
        const bool ok = net::tcpProbe(host, port, timeoutMs);
        log_.debug("probe " + host + ":" + std::to_string(port) +
                   (ok ? ": reachable" : ": failed"));
        return ok;
    }

    void poll() override {
        if (transfers_.empty()) return;
        int running = 0;
        // Does the work that is possible now without waiting; the body, upload and progress
        // callbacks run inside this call.
        curl_multi_perform(multi_, &running);
        int left = 0;
        // Only marks transfers as finished. Removing handles or calling listeners is left until
        // libcurl's message queue has been read.
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            // Gives back the Transfer pointer that setUp() stored in the handle.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            if (t == nullptr) continue;
            t->done = true;
            t->result = message->data.result;
        }
        // A listener may cancel or start requests: work on a snapshot of ids and look each
        // one up again before every call.
        std::vector<RequestId> ids;
        // The map is ordered by id, so older transfers are served first. Those started by a
        // listener during the loop are not in the list and wait for the next poll().
        ids.reserve(transfers_.size());
        for (const auto& [id, transfer] : transfers_) ids.push_back(id);
        for (const RequestId id : ids) {
            deliver(id);
        }
    }

    // Counts requests that failed in set-up too, until their Ended event is sent.
    std::size_t pendingCount() const override { return transfers_.size(); }

  private:
    RequestId start(HttpRequest request, std::string destPath, HttpListener listener,
                    bool isDownload) {
        // Allocated on its own because setUp() gives libcurl its address, which must not change
        // when ownership moves into the map.
        auto owned = std::make_unique<Transfer>();
        Transfer& t = *owned;
        t.id = nextId_++;
        t.isDownload = isDownload;
        t.request = std::move(request);
        t.listener = std::move(listener);
        t.destPath = std::move(destPath);
        t.maxBodyBytes = maxBodyBytes_;
        log_.debug("HTTP " + t.request.method + " " + t.request.url);
        // Has to follow the moves above: the handle's options point into t.request. If it fails
        // half-way, what it had opened stays in t for release() to free.
        t.setupError = setUp(t);
        if (t.setupError.empty()) {
            if (curl_multi_add_handle(multi_, t.easy) == CURLM_OK) {
                t.inMulti = true;
            } else {
                t.setupError = "cannot start the transfer";
            }
        }
        if (!t.setupError.empty()) t.done = true;  // reported at the next poll
        transfers_.emplace(t.id, std::move(owned));
        return t.id;
    }

    // Prepares the easy handle; returns why the request cannot be sent, or "".
    std::string setUp(Transfer& t) {
        const HttpRequest& r = t.request;
        if (multi_ == nullptr) return "HTTP client unavailable";
        if (!isToken(r.method)) return "invalid method";
        t.easy = curl_easy_init();
        if (t.easy == nullptr) return "cannot start the transfer";
        CURL* e = t.easy;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
        // Keeps libcurl from using signals for its time-outs, which would affect the whole
        // process.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        // An address with another scheme, such as file, fails instead of being opened.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect is not followed: the listener gets the 3xx status itself.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Zero or a negative value leaves the transfer without a time limit.
        if (r.timeoutSec > 0) {
            const double timeoutMs = std::min(r.timeoutSec * 1000.0, kLongestTimeoutMs);
            // libcurl reads 0 as no limit, so very short times are raised to 1 ms: 0.0004 s is 0.4
            // ms, which the cast would cut to 0.
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(timeoutMs)));
        }
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBodyBytes);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        // libcurl does not call the progress function unless NOPROGRESS is switched off.
        if (r.reportProgress) {
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
            curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        }

        bool hasContentType = false;
        bool hasExpect = false;
        for (const auto& [name, value] : r.headers) {
            if (!isToken(name) || !isSafeHeaderText(value)) return "invalid header " + name;
            hasContentType = hasContentType || sameHeaderName(name, "Content-Type");
            hasExpect = hasExpect || sameHeaderName(name, "Expect");
            // "Name;" is how libcurl is told to send a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            // libcurl copies the text, so line may go out of scope, and returns the head of the
            // list.
            t.headers = curl_slist_append(t.headers, line.c_str());
        }

        const bool hasBody = !r.body.empty() || !r.bodyFile.empty();
        // A GET with a body goes to the POST branch below, where its method name is put back.
        if (r.method == "GET" && !hasBody) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            // Tells libcurl to expect no body; a custom method name alone would leave it waiting
            // for one.
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (hasBody || r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // POST mode sends the body, and this changes only the word in the request line: a PUT
            // with a body is a POST that says "PUT".
            if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            // When both are set, the file is sent and body is ignored.
            if (!r.bodyFile.empty()) {
                t.upload = std::fopen(r.bodyFile.c_str(), "rb");
                struct stat info {};
                // Asks the open file, not the path, so the size belongs to the very file that will
                // be read.
                if (t.upload == nullptr || ::fstat(fileno(t.upload), &info) != 0) {
                    return "cannot read " + r.bodyFile;
                }
                curl_easy_setopt(e, CURLOPT_READFUNCTION, onUploadBytes);
                curl_easy_setopt(e, CURLOPT_READDATA, &t);
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(info.st_size));
            } else {
                // libcurl does not copy these bytes; they stay valid in t.request until release().
                // An empty POST still passes a non-null pointer, which keeps libcurl from asking a
                // read callback for a body.
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
                // With an explicit size, NUL bytes inside the body do not cut it short.
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.body.size()));
            }
            // The request carries the caller's headers only: no form content type of
            // libcurl's own, and no "Expect: 100-continue" pause before large bodies.
            if (!hasContentType) t.headers = curl_slist_append(t.headers, "Content-Type:");
            if (!hasExpect) t.headers = curl_slist_append(t.headers, "Expect:");
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        // Set after the last append, when the list is complete.
        if (t.headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

        if (t.isDownload) {
            // Done last, so a request refused for its headers or body file never creates a part
            // file.
            if (t.destPath.empty()) return "no file to download into";
            t.partPath = net::partPathFor(t.destPath);
            t.out = std::fopen(t.partPath.c_str(), "wb");
            if (t.out == nullptr) return "cannot write " + t.partPath;
        }
        return "";
    }

    // Delivers what is new about one transfer: Began, then Progress, then Ended.
    void deliver(RequestId id) {
        Transfer* t = find(id);
        if (t == nullptr) return;
        // Began means the client has taken up the request, not that the server answered; it is
        // sent even when the set-up failed.
        if (!t->beganSent) {
            t->beganSent = true;
            HttpEvent began;
            began.phase = HttpEvent::Phase::Began;
            call(t->listener, began);
            // The listener may have cancelled this transfer, which frees it, so the old pointer
            // must not be used again.
            if ((t = find(id)) == nullptr) return;
        }
        // Compares with the last pair sent, so a poll() without movement stays silent: 4096 of
        // 10000 is reported once, and again only when either number changes.
        if (t->request.reportProgress &&
            (t->progressNow != t->progressSentNow || t->progressTotal != t->progressSentTotal)) {
            t->progressSentNow = t->progressNow;
            t->progressSentTotal = t->progressTotal;
            HttpEvent progress;
            progress.phase = HttpEvent::Phase::Progress;
            progress.bytesTransferred = t->progressNow;
            progress.bytesEstimated = t->progressTotal;
            call(t->listener, progress);
            if ((t = find(id)) == nullptr) return;
        }
        if (!t->done) return;
        // The order matters: finish() needs the live handle for status and error text, release()
        // then frees it, and erase() destroys the Transfer, so the listener is moved out first. By
        // the time it runs, the id is gone and pendingCount() no longer includes it.
        HttpEvent ended = finish(*t);
        HttpListener listener = std::move(t->listener);
        release(*t);
        transfers_.erase(id);
        call(listener, ended);
    }

    // The Ended event of a finished transfer; saves or removes a download's file.
    HttpEvent finish(Transfer& t) {
        HttpEvent ended;
        ended.phase = HttpEvent::Phase::Ended;
        // The most specific reason wins. The size check comes before libcurl's result because
        // stopping the body also produces a general write error there.
        std::string error = t.setupError;
        if (error.empty() && t.bodyTooLarge) error = "body too large";
        if (error.empty() && t.result != CURLE_OK) {
            error = t.errorBuffer[0] != '\0' ? t.errorBuffer : curl_easy_strerror(t.result);
        }
        if (error.empty()) {
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            ended.status = static_cast<int>(status);
            if (!t.isDownload) {
                ended.body = std::move(t.received);
            } else {
                // fclose writes out what is still buffered, so a full disk may show only here. The
                // pointer is cleared either way to keep release() from closing it twice.
                const bool written = std::fclose(t.out) == 0;
                t.out = nullptr;
                if (!written) {
                    error = "cannot write " + t.partPath;
                } else if (ended.status < 400) {
                    // Reached only below status 400. From 400 up the event carries the status
                    // without an error or a path, and release() removes the part file with the
                    // server's error text.
                    if (net::commitPartFile(t.partPath, t.destPath, error)) {
                        ended.filePath = t.destPath;
                    }
                }
            }
        }
        if (!error.empty()) {
            // Starts afresh so that a status or body already filled in does not travel with an
            // error.
            ended = HttpEvent{};
            ended.phase = HttpEvent::Phase::Ended;
            ended.isError = true;
            ended.errorMessage = error;
            log_.warning("HTTP " + t.request.method + " " + t.request.url + " failed: " + error);
        } else {
            log_.debug("HTTP " + t.request.method + " " + t.request.url + " -> " +
                       std::to_string(ended.status));
        }
        return ended;
    }

    // Frees a transfer's handle and files; an unfinished download leaves no part file.
    void release(Transfer& t) {
        if (t.easy != nullptr) {
            // Once the handle is out of the multi handle and cleaned up, no callback can touch the
            // header list or files freed below.
            if (t.inMulti) curl_multi_remove_handle(multi_, t.easy);
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
            t.inMulti = false;
        }
        if (t.headers != nullptr) {
            curl_slist_free_all(t.headers);
            t.headers = nullptr;
        }
        if (t.upload != nullptr) {
            std::fclose(t.upload);
            t.upload = nullptr;
        }
        // Still open when the transfer was cancelled or failed; finish() has closed it otherwise.
        // Closed before the part file is removed.
        if (t.out != nullptr) {
            std::fclose(t.out);
            t.out = nullptr;
        }
        if (!t.partPath.empty()) net::discardPartFile(t.partPath);  // gone once committed
    }

    // The pointer holds only until the next listener call, which may erase the entry.
    Transfer* find(RequestId id) {
        const auto it = transfers_.find(id);
        return it == transfers_.end() ? nullptr : it->second.get();
    }

    // An empty listener is allowed; the transfer runs as usual without telling anyone.
    static void call(const HttpListener& listener, const HttpEvent& event) {
        if (listener) {
            HttpListener keep = listener;  // the listener may cancel its own request
            keep(event);
        }
    }

    Log& log_;
    // Limits the bodies of requests held in memory; downloads are not measured against it.
    std::size_t maxBodyBytes_;
    CURLM* multi_ = nullptr;
    // Counts up from 1 and ids are not reused, so a late cancel() cannot hit a newer transfer.
    RequestId nextId_ = 1;
    std::map<RequestId, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace

// The client keeps a reference to log, which must outlive it.
std::unique_ptr<Http> makeCurlHttp(Log& log, std::size_t maxBodyBytes) {
    return std::make_unique<CurlHttp>(log, maxBodyBytes);
}

}  // namespace engine
