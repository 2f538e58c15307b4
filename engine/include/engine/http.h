// The asynchronous HTTP client of a device: requests and downloads whose answers arrive on
// the event thread, a blocking TCP connection probe, and URL escaping. Two implementations:
// libcurl's multi interface (real) and a scripted fake driven by a fixture (tests, flows).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/json.h"
#include "engine/log.h"

namespace engine {

/// Identifies a request; 0 is never valid.
using RequestId = std::uint64_t;

/// One HTTP request.
struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST" (any verb is passed through)
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // sent as is (JSON text, or raw bytes)
    std::string bodyFile;         // when set, the body is this file's bytes (full path)
    double timeoutSec = 30;       // whole-request time-out (0 or less: none)
    bool reportProgress = false;  // report upload progress (Progress events)
};

/// What a listener hears about a request: Began once, Progress (when asked) while bytes go
/// out, then exactly one Ended with either a transport error or a status and a body.
struct HttpEvent {
    enum class Phase { Began, Progress, Ended } phase = Phase::Ended;
    bool isError = false;      // Ended: no answer at all (connection, time-out, cancelled...)
    std::string errorMessage;  // Ended with isError
    int status = 0;            // Ended without error
    std::string body;          // Ended: the answer's body (empty for downloads)
    std::string filePath;      // downloads: where the file was saved (Ended, status < 400)
    std::int64_t bytesTransferred = 0;  // Progress: bytes sent so far (downloads: received)
    std::int64_t bytesEstimated = 0;    // Progress: total expected, 0 when unknown
};

using HttpListener = std::function<void(const HttpEvent&)>;

/// The HTTP client interface.
class Http {
  public:
    virtual ~Http() = default;
    /// Sends a request; the listener is called later on the event thread (never from inside
    /// this call). Returns its id.
    virtual RequestId request(HttpRequest request, HttpListener listener) = 0;
    /// Downloads `request.url` into `destPath` (full path). The bytes go to a part file that is
    /// renamed to `destPath` only when the transfer succeeded with a status below 400, so a
    /// failed download never leaves a truncated file under the final name.
    virtual RequestId download(HttpRequest request, std::string destPath,
                               HttpListener listener) = 0;
    /// Cancels a request: its listener is not called any more. Harmless when it has ended.
    virtual void cancel(RequestId id) = 0;
    /// Tries a TCP connection to host:port for at most timeoutMs and closes it at once.
    /// Blocks the caller. True when the connection was made.
    virtual bool probe(const std::string& host, int port, double timeoutMs) = 0;
    /// Gives the client its turn: delivers finished transfers' events. The device calls this
    /// once per frame on the event thread.
    virtual void poll() = 0;
    /// Number of requests not yet ended.
    virtual std::size_t pendingCount() const = 0;
};

/// Escapes text for a URL path or query: every byte but ASCII letters, digits and "-._~" as
/// "%XX" (upper-case hex).
std::string urlEscape(const std::string& text);

/// Largest answer body the real client keeps in memory; a longer body ends the request as a
/// transport error ("body too large"). Downloads go to a file and are not limited.
inline constexpr std::size_t kMaxHttpBodyBytes = std::size_t{32} << 20;

/// The real client on libcurl's multi interface. Only http:// and https:// addresses are
/// fetched; redirects are not followed (their status is reported as is).
std::unique_ptr<Http> makeCurlHttp(Log& log, std::size_t maxBodyBytes = kMaxHttpBodyBytes);

/// A scripted fake. The fixture is a JSON object from "METHOD path" (path below `baseUrl`,
/// e.g. "GET api/game/data") to a list of answers used in turn (the last one repeats):
/// {"status": 200, "body": {...}} (body serialised as JSON), {"status": 200, "raw": "..."},
/// {"transportError": true}, {"file": "photos/a.jpg"} (status 200, the file's bytes, the path
/// relative to `fixtureDir`), optionally with "delayMs". The member "probe": false makes every
/// probe fail. The text "{base}" in any answer is replaced by `baseUrl`. A request with no
/// fixture entry answers status 404 with an empty body (logged). The key's path leaves out the
/// query ("GET scores/7?x=1" uses "GET scores/7"); an address outside `baseUrl` keys on the
/// whole address. Began comes at the first poll() after the request; the answer at the first
/// poll() after it is due (device time from `nowMs`), preceded by one Progress of the whole
/// size when the request asked for progress.
class FakeHttp : public Http {
  public:
    FakeHttp(std::string baseUrl, Json fixture, std::string fixtureDir,
             std::function<double()> nowMs, Log& log);
    ~FakeHttp() override;
    RequestId request(HttpRequest request, HttpListener listener) override;
    RequestId download(HttpRequest request, std::string destPath, HttpListener listener) override;
    void cancel(RequestId id) override;
    bool probe(const std::string& host, int port, double timeoutMs) override;
    void poll() override;
    std::size_t pendingCount() const override;

    /// Requests sent so far, in order (downloads included), for tests.
    const std::vector<HttpRequest>& sent() const;
    /// Probes made so far ("host:port"), for tests.
    const std::vector<std::string>& probes() const;
    /// Replaces or adds the answers of one "METHOD path" key; a key ending in "*" answers every
    /// key it begins that has no answers of its own.
    void setAnswers(const std::string& key, Json answers);
    /// Makes every probe succeed or fail.
    void setProbeResult(bool ok);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
