// The scripted HTTP client: answers come from a fixture keyed by "METHOD path" and are handed
// out at the first poll() after they are due on the injected clock. Nothing touches the
// network; downloads still write their file through a part file as the real client does.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/http.h"
#include "net/part_file.h"

namespace engine {
namespace {

constexpr const char* kBasePlaceholder = "{base}";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text is found at every position, so the loop would not end.
    if (from.empty()) return;
    // Goes on behind the inserted text, so a replacement that itself contains the search text is
    // not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Replaces "{base}" in every text of a JSON value, at any depth.
void substituteBase(Json& value, const std::string& baseUrl) {
    if (value.is_string()) {
        replaceAll(value.get_ref<std::string&>(), kBasePlaceholder, baseUrl);
    } else if (value.is_structured()) {
        // Walks the values of an object or array; the keys of an object keep their text.
        for (auto& child : value) substituteBase(child, baseUrl);
    }
}

bool readWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

// All state of the scripted client. add() picks the answer as soon as a request is made and stores
// it in pending; poll() only decides when it is handed out. Requests and probes are also recorded,
// and these records stay after the answers are delivered.
struct FakeHttp::Impl {
    struct Pending {
        HttpListener listener;
        HttpEvent ended;   // the answer, ready to be delivered
        double dueMs = 0;  // device time from which it may be delivered
        bool beganSent = false;
        bool reportProgress = false;
        // Size reported by the single Progress event, as both the bytes done and the bytes
        // expected.
        std::int64_t progressBytes = 0;
        bool isDownload = false;
        std::string destPath;
        std::string label;  // "METHOD url", for the log
    };

    std::string baseUrl;
    // Maps a key to one answer or to an array of answers given in turn; "probe" holds the probe
    // result.
    Json fixture;
    std::string fixtureDir;
    std::function<double()> nowMs;
    Log& log;
    bool probeOk = true;
    RequestId nextId = 1;
    std::map<RequestId, Pending> pending;
    std::map<std::string, std::size_t> answersUsed;  // per key, how many answers were given
    std::vector<HttpRequest> sent;
    std::vector<std::string> probes;

    Impl(std::string base, Json fix, std::string dir, std::function<double()> clock, Log& l)
        : baseUrl(std::move(base)),
          fixture(std::move(fix)),
          fixtureDir(std::move(dir)),
          nowMs(std::move(clock)),
          log(l) {
        // A null fixture quietly means no answers; another non-object is logged. Either way the
        // lookups below can rely on an object.
        if (!fixture.is_object()) {
            if (!fixture.is_null()) log.error("FakeHttp: the fixture is not a JSON object");
            fixture = Json::object();
        }
        const auto probe = fixture.find("probe");
        if (probe != fixture.end() && probe->is_boolean()) probeOk = probe->get<bool>();
    }

    // Without a clock the time stays at 0, so answers with no delay are due at the next poll().
    double now() const { return nowMs ? nowMs() : 0.0; }

    // "METHOD path": the address below baseUrl without its query (an address elsewhere
    // keeps its whole form).
    std::string keyFor(const HttpRequest& request) const {
        std::string path = request.url;
        // With a base B, a GET of "B/items?page=2" gets the key "GET /items".
        if (!baseUrl.empty() && path.compare(0, baseUrl.size(), baseUrl) == 0) {
            path.erase(0, baseUrl.size());
        }
        path = path.substr(0, path.find_first_of("?#"));
        return request.method + " " + path;
    }

    // The next answer of a key, "{base}" replaced; null when the fixture has none.
    // A key ending in "*" answers every key it begins (an exact key goes first).
    Json nextAnswer(const std::string& key) {
        auto entry = fixture.find(key);
        if (entry == fixture.end()) {
            for (auto it = fixture.begin(); it != fixture.end(); ++it) {
                const std::string& k = it.key();
                if (!k.empty() && k.back() == '*' &&
                    key.compare(0, k.size() - 1, k, 0, k.size() - 1) == 0) {
                    entry = it;
                    break;
                }
            }
        }
        if (entry == fixture.end()) return nullptr;
        Json answer;
        if (entry->is_array()) {
            if (entry->empty()) return nullptr;
            // Counted under the request's own key, not the pattern's, so two paths served by one
            // "*" entry each go through the array from its start.
            std::size_t& used = answersUsed[key];
            // The last answer repeats once the others are used up: an array of two gives 0, 1, 1
            // and so on.
            answer = (*entry)[std::min(used, entry->size() - 1)];
            ++used;
        } else {
            answer = *entry;
        }
        // Works on the copy; the fixture keeps its placeholders.
        substituteBase(answer, baseUrl);
        return answer;
    }

    // Turns a fixture answer into the Ended event of a request.
    HttpEvent eventFor(const std::string& key, const Json& answer, double& delayMs) {
        HttpEvent ended;
        ended.phase = HttpEvent::Phase::Ended;
        delayMs = 0;
        // A missing answer becomes a 404 with a warning, so the caller sees an ordinary HTTP reply
        // and not a transport error.
        if (answer.is_null()) {
            log.warning("FakeHttp: no answer for \"" + key + "\", answering 404");
            ended.status = 404;
            return ended;
        }
        if (!answer.is_object()) {
            log.error("FakeHttp: an answer of \"" + key + "\" is not an object, answering 404");
            ended.status = 404;
            return ended;
        }
        const auto delay = answer.find("delayMs");
        if (delay != answer.end() && delay->is_number())
            delayMs = std::max(0.0, delay->get<double>());
        // Read after the delay, so a transport error can arrive late too. Status and body are then
        // ignored.
        const auto error = answer.find("transportError");
        if (error != answer.end() && error->is_boolean() && error->get<bool>()) {
            ended.isError = true;
            ended.errorMessage = "transport error";
            return ended;
        }
        const auto status = answer.find("status");
        ended.status =
            status != answer.end() && status->is_number_integer() ? status->get<int>() : 200;
        // The body comes from "file", else "raw", else "body". A file path is taken relative to
        // fixtureDir.
        if (const auto file = answer.find("file"); file != answer.end() && file->is_string()) {
            const std::filesystem::path path =
                std::filesystem::path(fixtureDir) / file->get<std::string>();
            if (!readWholeFile(path.string(), ended.body)) {
                log.error("FakeHttp: cannot read " + path.string() + " for \"" + key +
                          "\", answering 404");
                ended.status = 404;
                ended.body.clear();
            }
        } else if (const auto raw = answer.find("raw"); raw != answer.end()) {
            // A raw string is sent as it stands, while "body" is always written as JSON: the text
            // ok is 2 bytes as raw and 4, with its quotes, as body.
            ended.body = raw->is_string() ? raw->get<std::string>() : raw->dump();
        } else if (const auto body = answer.find("body"); body != answer.end()) {
            ended.body = body->dump();
        }
        return ended;
    }

    RequestId add(HttpRequest request, bool isDownload, std::string destPath,
                  HttpListener listener) {
        const std::string key = keyFor(request);
        double delayMs = 0;
        Pending p;
        // Chosen now and not at delivery, so a later setAnswers() does not change a request
        // already waiting.
        p.ended = eventFor(key, nextAnswer(key), delayMs);
        p.listener = std::move(listener);
        // The delay runs from this call, not from the first poll().
        p.dueMs = now() + delayMs;
        p.reportProgress = request.reportProgress;
        p.isDownload = isDownload;
        p.destPath = std::move(destPath);
        p.label = request.method + " " + request.url;
        // Sizes are taken before the request is moved into sent below. A download counts the
        // answer's bytes, a request the bytes it sends.
        if (isDownload) {
            p.progressBytes = static_cast<std::int64_t>(p.ended.body.size());
        } else if (!request.bodyFile.empty()) {
            std::error_code ec;
            // With an error code, a missing file counts as 0 bytes and does not throw.
            const auto size = std::filesystem::file_size(request.bodyFile, ec);
            p.progressBytes = ec ? 0 : static_cast<std::int64_t>(size);
        } else {
            p.progressBytes = static_cast<std::int64_t>(request.body.size());
        }
        sent.push_back(std::move(request));
        const RequestId id = nextId++;
        pending.emplace(id, std::move(p));
        return id;
    }

    // A download's answer: with a status below 400 its bytes become the file.
    void saveDownload(Pending& p) {
        HttpEvent& ended = p.ended;
        // A download's event never carries the bytes, whatever its status. The clear() is needed
        // because a moved-from string may hold anything.
        std::string bytes = std::move(ended.body);
        ended.body.clear();
        if (ended.isError || ended.status >= 400) return;
        std::string error;
        if (p.destPath.empty()) {
            fail(p, "no file to download into");
            return;
        }
        const std::string part = net::partPathFor(p.destPath);
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closed by hand so that a failure while flushing shows in the stream's state, which
            // is checked next.
            out.close();
            if (!out) error = "cannot write " + part;
        }
        // On a failed rename, commitPartFile puts the reason into error, which fail() then
        // reports.
        if (error.empty() && net::commitPartFile(part, p.destPath, error)) {
            ended.filePath = p.destPath;
            return;
        }
        net::discardPartFile(part);
        fail(p, error);
    }

    // Replaces the whole answer, so the fixture's status does not remain beside the error.
    void fail(Pending& p, const std::string& error) {
        log.warning("FakeHttp: " + p.label + " failed: " + error);
        p.ended = HttpEvent{};
        p.ended.phase = HttpEvent::Phase::Ended;
        p.ended.isError = true;
        p.ended.errorMessage = error;
    }

    // An empty listener is skipped. The copy keeps the function alive if it erases the entry it
    // was read from.
    static void call(const HttpListener& listener, const HttpEvent& event) {
        if (listener) {
            HttpListener keep = listener;  // the listener may cancel its own request
            keep(event);
        }
    }

    void poll() {
        // Began for every request made before this poll, in order.
        std::vector<RequestId> ids;
        // Both passes use this list, so a request made by a listener during this poll() waits for
        // the next one.
        for (const auto& [id, p] : pending) ids.push_back(id);
        for (const RequestId id : ids) {
            const auto it = pending.find(id);
            // An earlier listener may have cancelled this request.
            if (it == pending.end() || it->second.beganSent) continue;
            it->second.beganSent = true;
            HttpEvent began;
            began.phase = HttpEvent::Phase::Began;
            call(it->second.listener, began);
        }
        // Then the answers that are due, earliest first.
        const double time = now();
        std::vector<std::pair<double, RequestId>> due;
        for (const RequestId id : ids) {
            const auto it = pending.find(id);
            if (it != pending.end() && it->second.dueMs <= time) {
                due.emplace_back(it->second.dueMs, id);
            }
        }
        // Pairs sort by due time and then by id, so ties keep the order of the requests: (5,3),
        // (0,4), (5,2) are delivered as 4, 2, 3.
        std::sort(due.begin(), due.end());
        for (const auto& [dueMs, id] : due) {
            auto it = pending.find(id);
            if (it == pending.end()) continue;
            // One Progress event at full size stands for the whole transfer; a transport error
            // gets none.
            if (it->second.reportProgress && !it->second.ended.isError) {
                HttpEvent progress;
                progress.phase = HttpEvent::Phase::Progress;
                progress.bytesTransferred = it->second.progressBytes;
                progress.bytesEstimated = it->second.progressBytes;
                call(it->second.listener, progress);
                // Looked up again because the listener may have cancelled the request, which makes
                // the iterator invalid.
                if ((it = pending.find(id)) == pending.end()) continue;
            }
            // Taken out of the map before Ended is sent, so the listener no longer finds its own
            // request pending and cancelling it does nothing.
            Pending p = std::move(it->second);
            pending.erase(it);
            // The file is written only now, so a cancelled download leaves none, and it is in
            // place before the listener hears of it.
            if (p.isDownload) saveDownload(p);
            call(p.listener, p.ended);
        }
    }
};

FakeHttp::FakeHttp(std::string baseUrl, Json fixture, std::string fixtureDir,
                   std::function<double()> nowMs, Log& log)
    : impl_(std::make_unique<Impl>(std::move(baseUrl), std::move(fixture), std::move(fixtureDir),
                                   std::move(nowMs), log)) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
FakeHttp::~FakeHttp() = default;

RequestId FakeHttp::request(HttpRequest request, HttpListener listener) {
    return impl_->add(std::move(request), false, {}, std::move(listener));
}

RequestId FakeHttp::download(HttpRequest request, std::string destPath, HttpListener listener) {
    return impl_->add(std::move(request), true, std::move(destPath), std::move(listener));
}

// Drops the answer without an event; sent() still lists the request.
void FakeHttp::cancel(RequestId id) {
    impl_->pending.erase(id);
}

// Answers at once and records "host:port"; the time-out has no effect.
bool FakeHttp::probe(const std::string& host, int port, double /*timeoutMs*/) {
    impl_->probes.push_back(host + ":" + std::to_string(port));
    return impl_->probeOk;
}

void FakeHttp::poll() {
    impl_->poll();
}

std::size_t FakeHttp::pendingCount() const {
    return impl_->pending.size();
}

// The reference stays valid as long as the client, but its elements may move when another request
// is made.
const std::vector<HttpRequest>& FakeHttp::sent() const {
    return impl_->sent;
}

const std::vector<std::string>& FakeHttp::probes() const {
    return impl_->probes;
}

// Also forgets the count stored under this key, so an array set for an exact key begins with its
// first answer.
void FakeHttp::setAnswers(const std::string& key, Json answers) {
    impl_->fixture[key] = std::move(answers);
    impl_->answersUsed.erase(key);
}

// Overrides the fixture's "probe" value for the probes that follow.
void FakeHttp::setProbeResult(bool ok) {
    impl_->probeOk = ok;
}

}  // namespace engine
