// The libcurl client against a loopback server: what goes on the wire, what the listener
// hears, and what a download leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/http.h"
#include "engine/log.h"
#include "http_test_server.h"
#include "http_test_support.h"

namespace engine {
namespace {

using testing::Heard;
using testing::pollUntil;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScratchDir;
using testing::TestHttpServer;
using Phase = HttpEvent::Phase;

// Reads the raw bytes, with no newline conversion or skipping of blanks. A file that cannot be
// opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds a client, its log and the lines logged so far. Members are destroyed in reverse order, so
// the client goes first and the log it was given outlives it; keep the log declared above it.
class CurlHttpTest : public ::testing::Test {
  protected:
    CurlHttpTest() {
        // The line arrives as a view, so it is copied into a string before being kept.
        log.setSink([this](LogLevel, std::string_view line) { lines.emplace_back(line); });
    }

    // Sends one request and waits for its end.
    Heard send(HttpRequest request) {
        Heard heard;
        http->request(std::move(request), heard.listener());
        // This is an EXPECT because ASSERT needs a function returning void. If the wait fails, the
        // test is marked as failed but the caller still gets what was heard so far.
        EXPECT_TRUE(pollUntil(*http, [&] { return heard.ended(); }));
        return heard;
    }

    Log log;
    std::vector<std::string> lines;
    std::unique_ptr<Http> http = makeCurlHttp(log);
};

// Follows one request through its whole life: queued by request(), moved on by poll(), heard as
// Began and then a single Ended, and silent afterwards.
TEST_F(CurlHttpTest, GetSendsTheCallersHeadersAndHearsBeganThenOneEndedWithStatusAndBody) {
    TestHttpServer server([](const ReceivedRequest&) { return Reply{.body = "bonjour"}; });
    HttpRequest request;
    request.url = server.baseUrl() + "api/scores/42";
    // libcurl takes a header written as "filename:" with nothing after it as an order to leave
    // that header out, so an empty value needs its own form to reach the wire.
    request.headers = {{"X-Device", "abc 123"}, {"filename", ""}};
    Heard heard;
    const RequestId id = http->request(request, heard.listener());
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(heard.events.empty()) << "a listener is never called from inside request()";
    // The request is already counted as pending although nothing has been heard yet; the count
    // falls to 0 once it has ended.
    EXPECT_EQ(http->pendingCount(), 1u);
    ASSERT_TRUE(pollUntil(*http, [&] { return heard.ended(); }));

    ASSERT_GE(heard.events.size(), 2u);
    EXPECT_EQ(heard.events.front().phase, Phase::Began);
    EXPECT_EQ(heard.count(Phase::Began), 1);
    EXPECT_EQ(heard.count(Phase::Progress), 0) << "progress was not asked for";
    EXPECT_EQ(heard.endedCount(), 1);
    EXPECT_FALSE(heard.last().isError);
    EXPECT_EQ(heard.last().status, 200);
    EXPECT_EQ(heard.last().body, "bonjour");
    EXPECT_EQ(http->pendingCount(), 0u);

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // baseUrl() ends with a slash, so paths are appended without one and the server sees
    // "/api/scores/42".
    EXPECT_EQ(seen[0].target, "/api/scores/42");
    EXPECT_EQ(seen[0].header("X-Device"), "abc 123");
    EXPECT_TRUE(seen[0].hasHeader("filename")) << "an empty header value is still sent";
    EXPECT_TRUE(seen[0].body.empty());

    // Extra turns give a repeated Ended the chance to show up.
    for (int i = 0; i < 5; ++i) http->poll();
    EXPECT_EQ(heard.endedCount(), 1) << "an ended request stays silent";
}

TEST_F(CurlHttpTest, PostSendsTheJsonBodyWithTheCallersContentTypeOnly) {
    TestHttpServer server(
        [](const ReceivedRequest&) { return Reply{.body = R"({"error":"OK"})"}; });
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "api/user/login";
    request.headers = {{"Content-Type", "application/json"}};
    // The body holds quotes and a non-ASCII letter, and must arrive with the same bytes.
    request.body = R"({"email":"ana@example.ch","password":"s3cret é"})";
    const Heard heard = send(request);
    EXPECT_EQ(heard.last().status, 200);
    EXPECT_EQ(heard.last().body, R"({"error":"OK"})");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, request.body);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // libcurl can add "Expect: 100-continue" to a POST and then hold the body back until the
    // server agrees or a wait runs out.
    EXPECT_FALSE(seen[0].hasHeader("Expect"));
    // The body carries a password, so no logged line may repeat it.
    for (const auto& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// For a POST, libcurl adds a form Content-Type by itself unless told not to. A request that
// carries its data in headers must go out without one and with an empty body.
TEST_F(CurlHttpTest, PostWithoutBodySendsNoBodyAndNoContentType) {
    TestHttpServer server([](const ReceivedRequest&) { return Reply{}; });
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "api/question";
    request.headers = {{"idUser", "7"}, {"question", "Quelle est la capitale du Valais ?"}};
    request.timeoutSec = 60;
    EXPECT_EQ(send(request).last().status, 200);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
    EXPECT_EQ(seen[0].header("question"), "Quelle est la capitale du Valais ?");
}

TEST_F(CurlHttpTest, RawFileBodyIsSentAsIsWithGrowingUploadProgressUpToItsSize) {
    ScratchDir dir;
    const std::string photo = dir / "1700000000.jpg";
    // 3 MiB plus 17 bytes is 3145745, which is no multiple of a usual buffer size, so the last
    // chunk is a partial one.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes (0, 131, 11, ...), out of step with power-of-two blocks,
    // so a lost, doubled or swapped block changes the content. It also holds zero bytes, which
    // would cut short a body handled as a C string.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // upload opens the file.
    std::ofstream(photo, std::ios::binary) << bytes;

    TestHttpServer server(
        [](const ReceivedRequest&) { return Reply{.body = R"({"error":"OK"})"}; });
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "api/question";
    request.headers = {{"Content-Type", "image/jpeg"}, {"filename", "1700000000.jpg"}};
    request.bodyFile = photo;
    request.reportProgress = true;
    request.timeoutSec = 60;
    const Heard heard = send(request);
    ASSERT_FALSE(heard.last().isError) << heard.last().errorMessage;
    EXPECT_EQ(heard.last().status, 200);

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Content-Type"), "image/jpeg");
    EXPECT_EQ(seen[0].header("filename"), "1700000000.jpg");
    EXPECT_EQ(seen[0].body.size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MB each.
    EXPECT_TRUE(seen[0].body == bytes) << "the file travels byte for byte";

    std::int64_t previous = 0;
    // Starts at -1 so that a run without progress events cannot pass for a complete one.
    std::int64_t lastSent = -1;
    for (const auto& event : heard.events) {
        if (event.phase != Phase::Progress) continue;
        // Equal values in a row are allowed, but the count must not go back.
        EXPECT_GE(event.bytesTransferred, previous);
        previous = event.bytesTransferred;
        lastSent = event.bytesTransferred;
        // The total is known from the file's size, so each progress event carries it, the first
        // one included.
        EXPECT_EQ(event.bytesEstimated, static_cast<std::int64_t>(bytes.size()));
    }
    EXPECT_GE(heard.count(Phase::Progress), 1);
    EXPECT_EQ(lastSent, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(heard.events.front().phase, Phase::Began);
    EXPECT_EQ(heard.endedCount(), 1);
}

// A body file that cannot be opened is reported through the listener like other failures, with
// Began first, and the server gets no request at all.
TEST_F(CurlHttpTest, MissingBodyFileEndsAsATransportErrorWithoutSending) {
    TestHttpServer server([](const ReceivedRequest&) { return Reply{}; });
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "api/question";
    request.bodyFile = "/nonexistent/photo.jpg";
    const Heard heard = send(request);
    EXPECT_EQ(heard.events.front().phase, Phase::Began);
    EXPECT_TRUE(heard.last().isError);
    EXPECT_EQ(server.requests().size(), 0u);
}

// The server takes the request and holds the answer, so only the time-out can end it. Fractions of
// a second must count: 0.2 cut to a whole number would be 0, which libcurl reads as no limit. With
// no answer received, the status stays 0.
TEST_F(CurlHttpTest, RequestThatOutlastsItsTimeOutEndsAsATransportError) {
    TestHttpServer server([](const ReceivedRequest&) { return Reply{.kind = Reply::Kind::Hang}; });
    HttpRequest request;
    request.url = server.baseUrl() + "api/game/data";
    request.timeoutSec = 0.2;
    const Heard heard = send(request);
    EXPECT_TRUE(heard.last().isError);
    EXPECT_FALSE(heard.last().errorMessage.empty());
    EXPECT_EQ(heard.last().status, 0);
    EXPECT_EQ(heard.endedCount(), 1);
}

// isError is kept for transport failures. An answer with any of these statuses counts as
// delivered, and the caller has to look at the status itself.
TEST_F(CurlHttpTest, StatusesOtherThan200AreReportedAsIsWithTheirBody) {
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const std::vector<Case> cases = {
        {404, {}},
        {500, {}},
        {201, {}},
        {302, {{"Location", "/elsewhere"}}},  // redirects are not followed
    };
    for (const auto& c : cases) {
        // Each case gets its own server, so the request count at the end of the loop belongs to
        // that case alone.
        TestHttpServer server([&](const ReceivedRequest&) {
            return Reply{.status = c.status, .headers = c.headers, .body = R"({"error":"OK"})"};
        });
        HttpRequest request;
        request.url = server.baseUrl() + "api/scores/7";
        const Heard heard = send(request);
        EXPECT_FALSE(heard.last().isError) << c.status;
        EXPECT_EQ(heard.last().status, c.status);
        EXPECT_EQ(heard.last().body, R"({"error":"OK"})") << c.status;
        // Following the 302 would show up here as a second request, for "/elsewhere".
        EXPECT_EQ(server.requests().size(), 1u) << c.status;
    }
}

// Each of these requests is broken in a different way, yet the listener hears the same thing:
// Began, then one Ended with an error and a message. Callers need no separate path for requests
// refused before sending.
TEST_F(CurlHttpTest, RequestsThatCannotBeSentEndAsTransportErrors) {
    TestHttpServer server([](const ReceivedRequest&) { return Reply{}; });
    struct Case {
        const char* why;
        HttpRequest request;
    };
    HttpRequest refused;
    // Nothing listens on this port, so the connection itself is refused.
    refused.url = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/";
    HttpRequest localFile;
    // libcurl can read file addresses too, so the client has to limit the schemes; otherwise this
    // request would return a local file as its body.
    localFile.url = "file:///etc/hostname";
    HttpRequest splitHeader;
    splitHeader.url = server.baseUrl() + "api/question";
    // Sent as it is, the line break would end this header and start a second one that the caller
    // did not name.
    splitHeader.headers = {{"question", "a\r\nX-Injected: 1"}};
    HttpRequest badMethod;
    // The method is written at the start of the request line, so spaces and a line break in it
    // would let it replace that whole line.
    badMethod.method = "GET /x HTTP/1.1\r\n";
    badMethod.url = server.baseUrl();
    // Nothing is set, so the address is empty.
    HttpRequest empty;
    const std::vector<Case> cases = {{"connection refused", refused},
                                     {"only http and https", localFile},
                                     {"a header cannot add lines", splitHeader},
                                     {"a method is one word", badMethod},
                                     {"no address", empty}};
    for (const auto& c : cases) {
        const Heard heard = send(c.request);
        ASSERT_TRUE(heard.ended()) << c.why;
        EXPECT_EQ(heard.events.front().phase, Phase::Began) << c.why;
        EXPECT_TRUE(heard.last().isError) << c.why;
        EXPECT_FALSE(heard.last().errorMessage.empty()) << c.why;
        EXPECT_EQ(heard.endedCount(), 1) << c.why;
    }
    // The split header and the bad method both aim at this running server, so a count of 0 shows
    // that they were stopped before being sent.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(CurlHttpTest, BodyBeyondTheLimitEndsAsBodyTooLarge) {
    TestHttpServer server([](const ReceivedRequest& r) {
        // One byte over the default limit. The server streams it, so the test needs no string of
        // that size.
        if (r.target == "/huge") {
            return Reply{.kind = Reply::Kind::Stream, .streamBytes = kMaxHttpBodyBytes + 1};
        }
        return Reply{.body = std::string(r.target == "/at-limit" ? 1000 : 1001, 'x')};
    });
    HttpRequest huge;
    huge.url = server.baseUrl() + "huge";
    const Heard hugeHeard = send(huge);
    EXPECT_TRUE(hugeHeard.last().isError);
    EXPECT_EQ(hugeHeard.last().errorMessage, "body too large");
    // What was received before the limit was passed is dropped, not handed over as a partial body.
    EXPECT_TRUE(hugeHeard.last().body.empty());

    // The limit is exact: a client allowed 1000 bytes takes 1000 and refuses 1001.
    http = makeCurlHttp(log, 1000);
    HttpRequest atLimit;
    atLimit.url = server.baseUrl() + "at-limit";
    const Heard fits = send(atLimit);
    EXPECT_FALSE(fits.last().isError);
    EXPECT_EQ(fits.last().body.size(), 1000u);
    // The server answers this path with 1001 bytes, one more than the new client accepts.
    HttpRequest over;
    over.url = server.baseUrl() + "over";
    EXPECT_EQ(send(over).last().errorMessage, "body too large");
}

// The bytes go to a ".part" file next to the destination, which takes the final name once
// complete. The Ended event then carries the path and leaves the body empty.
TEST_F(CurlHttpTest, DownloadIsSavedUnderItsFinalNameWithNoPartFileLeft) {
    ScratchDir dir;
    const std::string photoBytes(200000, 'p');
    TestHttpServer server([&](const ReceivedRequest&) { return Reply{.body = photoBytes}; });
    const std::string dest = dir / "ana.jpg";
    // An older file at the destination must be replaced in full, not kept or added to.
    std::ofstream(dest) << "an older photo";
    HttpRequest request;
    request.url = server.baseUrl() + "photos/ana.jpg";
    request.timeoutSec = 5;
    Heard heard;
    http->download(request, dest, heard.listener());
    ASSERT_TRUE(pollUntil(*http, [&] { return heard.ended(); }));
    EXPECT_FALSE(heard.last().isError) << heard.last().errorMessage;
    EXPECT_EQ(heard.last().status, 200);
    EXPECT_EQ(heard.last().filePath, dest);
    EXPECT_TRUE(heard.last().body.empty());
    EXPECT_EQ(readFile(dest), photoBytes);
    EXPECT_FALSE(std::filesystem::exists(dest + ".part"));
}

// A download counts as saved only when the answer is a success. The body of a 404 or 500 must not
// end up on disk as if it were the photo, and a time-out must clear away what it had begun.
TEST_F(CurlHttpTest, FailedDownloadLeavesNeitherTheFileNorItsPart) {
    ScratchDir dir;
    TestHttpServer server([](const ReceivedRequest& r) {
        if (r.target == "/missing") return Reply{.status = 404, .body = "not here"};
        if (r.target == "/broken") return Reply{.status = 500, .body = "oops"};
        return Reply{.kind = Reply::Kind::Hang};
    });
    struct Case {
        const char* path;
        int status;  // 0: transport error
    };
    // The first two are answered, so they end with their status and no error. "slow" hangs until
    // the 0.3 s limit and ends as an error with status 0.
    for (const Case c : {Case{"missing", 404}, Case{"broken", 500}, Case{"slow", 0}}) {
        const std::string dest = dir / (std::string(c.path) + ".jpg");
        HttpRequest request;
        request.url = server.baseUrl() + c.path;
        request.timeoutSec = 0.3;
        Heard heard;
        http->download(request, dest, heard.listener());
        ASSERT_TRUE(pollUntil(*http, [&] { return heard.ended(); })) << c.path;
        EXPECT_EQ(heard.last().isError, c.status == 0) << c.path;
        EXPECT_EQ(heard.last().status, c.status) << c.path;
        EXPECT_TRUE(heard.last().filePath.empty()) << c.path;
        EXPECT_FALSE(std::filesystem::exists(dest)) << c.path;
        EXPECT_FALSE(std::filesystem::exists(dest + ".part")) << c.path;
    }
}

TEST_F(CurlHttpTest, DownloadWithNowhereToSaveEndsAsATransportError) {
    TestHttpServer server([](const ReceivedRequest&) { return Reply{.body = "x"}; });
    HttpRequest request;
    request.url = server.baseUrl() + "photos/a.jpg";
    // The first path lies in a folder that does not exist and the second is empty. Both end as
    // errors, although the server has an answer ready.
    for (const std::string dest : {"/nonexistent-folder/a.jpg", ""}) {
        Heard heard;
        http->download(request, dest, heard.listener());
        ASSERT_TRUE(pollUntil(*http, [&] { return heard.ended(); })) << dest;
        EXPECT_TRUE(heard.last().isError) << dest;
        EXPECT_TRUE(heard.last().filePath.empty()) << dest;
    }
}

// Covers three moments to cancel: before the first poll, while waiting for the answer, and during
// a download. After cancel() the listener hears nothing, not even an Ended, so a caller must not
// count on one for its own clean-up.
TEST_F(CurlHttpTest, CancelledRequestsHearNothingMoreAndLeaveNoPartFile) {
    ScratchDir dir;
    TestHttpServer server([](const ReceivedRequest&) { return Reply{.kind = Reply::Kind::Hang}; });
    HttpRequest request;
    request.url = server.baseUrl() + "api/playAlong/endOfAds";

    // Cancelled before its first turn: not even Began.
    Heard early;
    http->cancel(http->request(request, early.listener()));
    // Cancelled once it began, while the server holds the answer.
    Heard later;
    const RequestId laterId = http->request(request, later.listener());
    // A download cancelled while its part file exists.
    Heard download;
    const std::string dest = dir / "photo.jpg";
    const RequestId downloadId = http->download(request, dest, download.listener());
    // Waits until two requests have reached the server, the later one and the download, so both
    // are truly under way when cancelled. The early one is not among them.
    ASSERT_TRUE(pollUntil(*http, [&] { return server.requests().size() == 2; }));
    EXPECT_EQ(later.count(Phase::Began), 1);
    http->cancel(laterId);
    http->cancel(downloadId);
    EXPECT_EQ(http->pendingCount(), 0u);
    // Gives leftover events of the cancelled requests a chance to surface before the counts are
    // checked.
    for (int i = 0; i < 20; ++i) http->poll();
    EXPECT_TRUE(early.events.empty());
    EXPECT_EQ(later.endedCount(), 0);
    EXPECT_EQ(download.endedCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(dest + ".part"));
    EXPECT_FALSE(std::filesystem::exists(dest));
    http->cancel(laterId);  // harmless once gone
    // An id that belongs to no request is ignored.
    http->cancel(9999);
}

// Listeners run inside poll(), so the client must stand having requests removed and added while it
// is calling one.
TEST_F(CurlHttpTest, ListenersMayCancelTheirOwnRequestAndStartOthers) {
    TestHttpServer server([](const ReceivedRequest& r) { return Reply{.body = r.target}; });
    HttpRequest first;
    first.url = server.baseUrl() + "first";
    HttpRequest second;
    second.url = server.baseUrl() + "second";

    int selfCancelledEvents = 0;
    RequestId selfCancelling = 0;
    // The listener captures the id by reference, because it is only known once request() returns.
    // This works since no listener is called from inside request(); otherwise it would cancel id
    // 0.
    selfCancelling = http->request(first, [&](const HttpEvent&) {
        ++selfCancelledEvents;
        http->cancel(selfCancelling);
    });
    Heard chained;
    bool firstEnded = false;
    http->request(first, [&](const HttpEvent& e) {
        if (e.phase != Phase::Ended) return;
        firstEnded = true;
        // Started from inside the Ended of the first request; the same pollUntil carries it to its
        // own end.
        http->request(second, chained.listener());
    });
    ASSERT_TRUE(pollUntil(*http, [&] { return chained.ended(); }));
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(chained.last().body, "/second");
    // One event in all: after cancelling in its Began, the listener does not hear the Ended
    // either.
    EXPECT_EQ(selfCancelledEvents, 1) << "cancelled from inside its Began";
}

// Six requests are under way together. The server answers each with its own path, so an answer
// given to the wrong listener would show as the wrong body.
TEST_F(CurlHttpTest, OutstandingRequestsEachReachTheirOwnListener) {
    TestHttpServer server([](const ReceivedRequest& r) { return Reply{.body = r.target}; });
    // Sized before the loop and not resized later, so the entries stay in place while their
    // listeners are in use.
    std::vector<Heard> heard(6);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        HttpRequest request;
        request.url = server.baseUrl() + "r" + std::to_string(i);
        http->request(request, heard[i].listener());
    }
    ASSERT_TRUE(pollUntil(*http, [&] {
        for (const auto& h : heard) {
            if (!h.ended()) return false;
        }
        return true;
    }));
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].endedCount(), 1);
        EXPECT_EQ(heard[i].last().body, "/r" + std::to_string(i));
    }
}

TEST_F(CurlHttpTest, OtherVerbsArePassedThrough) {
    // 204 means success without content, so these requests must end normally with no body to read.
    TestHttpServer server([](const ReceivedRequest&) { return Reply{.status = 204}; });
    for (const std::string method : {"DELETE", "PUT", "PATCH"}) {
        HttpRequest request;
        request.method = method;
        request.url = server.baseUrl() + "x";
        // DELETE goes out without a body, the other two with one.
        if (method != "DELETE") request.body = "{}";
        EXPECT_EQ(send(request).last().status, 204) << method;
    }
    const auto seen = server.requests();
    // send() waits for each request to end before the next starts, so the server's list follows
    // the order of the loop.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].body, "{}");
    EXPECT_EQ(seen[2].method, "PATCH");
}

}  // namespace
}  // namespace engine
