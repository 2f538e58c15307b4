// The scripted HTTP client: fixture answers in turn, placeholders, files, probes, unknown
// keys, and delivery on the injected clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/http.h"
#include "engine/log.h"
#include "http_test_support.h"

namespace engine {
namespace {

using testing::Heard;
using testing::ScratchDir;
using Phase = HttpEvent::Phase;

// Ends with a slash, so the paths given to get() and the fixture keys below are written without a
// leading one.
constexpr const char* kBase = "http://127.0.0.1:8080/";

// Each test builds its fake with load(), then either calls answer() for one request and one poll,
// or drives request(), download() and poll() itself where timing or order matters. The fake reads
// its time from nowMs, which tests move by hand, so delays cost no real time. Members are
// destroyed in reverse order, so http goes first while the log, clock and directory it was given
// still exist.
class FakeHttpTest : public ::testing::Test {
  protected:
    FakeHttpTest() {
        // Text and level are appended together, so the same index in lines and levels belongs to
        // one log call.
        log.setSink([this](LogLevel level, std::string_view line) {
            lines.emplace_back(line);
            levels.push_back(level);
        });
        // An ofstream does not create directories, so photos has to exist before the file is
        // opened.
        std::filesystem::create_directories(dir.path() / "photos");
        // The explicit length of 11 carries the text past its zero byte; built from a plain C
        // string it would stop after six bytes. The upload test expects the same 11 as the file's
        // size.
        std::ofstream(dir / "photos/a.jpg", std::ios::binary)
            << std::string("\xFF\xD8jpeg\0bytes", 11);
    }

    // Replaces the whole fake, so turns, recorded requests and recorded probes start afresh on a
    // second call. File names in the fixture are relative to the scratch directory passed here.
    void load(const char* fixtureText) {
        http = std::make_unique<FakeHttp>(
            kBase, Json::parse(fixtureText), dir.path().string(), [this] { return nowMs; }, log);
    }

    // Leaves the method at its default, which the fixtures key as GET; tests of POST set the
    // method on the result.
    HttpRequest get(const std::string& path) {
        HttpRequest request;
        request.url = kBase + path;
        return request;
    }

    // Sends a request and gives the fake one turn.
    Heard answer(HttpRequest request) {
        // The listener holds the address of this local, so answer() suits only answers that are
        // due at the first poll. A delayed one would reach a recorder that no longer exists, which
        // is why the delay tests keep their Heard in the test body.
        Heard heard;
        http->request(std::move(request), heard.listener());
        http->poll();
        return heard;
    }

    Log log;
    std::vector<std::string> lines;
    std::vector<LogLevel> levels;
    ScratchDir dir;
    // In milliseconds. The fake gets a lambda that reads this member on every call, so an
    // assignment in a test takes effect at once.
    double nowMs = 0;
    // Null until load() runs, so a test has to call that before answer().
    std::unique_ptr<FakeHttp> http;
};

// Five requests meet three scripted answers: they get the first, second and third, then the third
// twice more.
TEST_F(FakeHttpTest, AnswersAreUsedInTurnAndTheLastOneRepeats) {
    load(R"({"GET api/playAlong/endOfAds": [
                {"status": 200, "body": {"error": "OK", "data": {"startSync": false}}},
                {"status": 500, "raw": "down"},
                {"status": 200, "body": {"error": "OK", "data": {"startSync": true}}}]})");
    std::vector<std::pair<int, std::string>> got;
    for (int i = 0; i < 5; ++i) {
        const Heard heard = answer(get("api/playAlong/endOfAds"));
        // Has to stop the test on failure, because last() reads the back of the event list and an
        // empty list has none.
        ASSERT_TRUE(heard.ended());
        got.emplace_back(heard.last().status, heard.last().body);
    }
    // A JSON body arrives as dumped text, so the expected text goes through the same parse and
    // dump instead of depending on the fixture's spacing.
    const std::string stopped = Json::parse(R"({"error":"OK","data":{"startSync":false}})").dump();
    const std::string started = Json::parse(R"({"error":"OK","data":{"startSync":true}})").dump();
    const std::vector<std::pair<int, std::string>> expected = {
        {200, stopped}, {500, "down"}, {200, started}, {200, started}, {200, started}};
    EXPECT_EQ(got, expected);
}

TEST_F(FakeHttpTest, ASingleAnswerObjectRepeatsForEveryRequest) {
    load(R"({"POST api/score": {"status": 200, "body": {"error": "OK"}}})");
    HttpRequest request = get("api/score");
    request.method = "POST";
    // The request is passed by value, so moving it inside answer() leaves this one intact for the
    // next round.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answer(request).last().body, R"({"error":"OK"})");
}

// The texts sit in an object, in an array inside it and in a raw body. The doubled placeholder
// shows that every occurrence in a string is replaced, not just the first.
TEST_F(FakeHttpTest, BasePlaceholderIsReplacedInEveryTextOfAnAnswer) {
    load(R"({"GET api/game/data": [{"status": 200, "body": {"error": "OK", "data": {"gameData": {
                "persons": [{"photo": "{base}photos/a.jpg", "tags": ["{base}x", "{base}{base}"]}]}}}}],
             "GET page": [{"status": 200, "raw": "<a href=\"{base}webviews/\">"}]})");
    const Json body = Json::parse(answer(get("api/game/data")).last().body);
    const Json& person = body["data"]["gameData"]["persons"][0];
    EXPECT_EQ(person["photo"], std::string(kBase) + "photos/a.jpg");
    EXPECT_EQ(person["tags"][0], std::string(kBase) + "x");
    EXPECT_EQ(person["tags"][1], std::string(kBase) + kBase);
    EXPECT_EQ(answer(get("page")).last().body, "<a href=\"" + std::string(kBase) + "webviews/\">");
}

TEST_F(FakeHttpTest, FileAnswersGiveTheFilesBytesAndDownloadsSaveThemWithoutAPartFile) {
    load(R"({"GET photos/a.jpg": [{"file": "photos/a.jpg"}],
             "GET photos/missing.jpg": [{"status": 404}],
             "GET photos/gone.jpg": [{"file": "photos/none.jpg"}]})");
    const std::string bytes("\xFF\xD8jpeg\0bytes", 11);
    // The fixture gives no status for this key; a file that can be read answers 200 by itself.
    const Heard asked = answer(get("photos/a.jpg"));
    EXPECT_EQ(asked.last().status, 200);
    EXPECT_EQ(asked.last().body, bytes);

    const std::string dest = dir / "saved.jpg";
    Heard saved;
    http->download(get("photos/a.jpg"), dest, saved.listener());
    http->poll();
    ASSERT_TRUE(saved.ended());
    EXPECT_EQ(saved.last().status, 200);
    EXPECT_EQ(saved.last().filePath, dest);
    // The bytes went to the destination file, so the event carries its path and an empty body.
    EXPECT_TRUE(saved.last().body.empty());
    std::ifstream in(dest, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(std::filesystem::exists(dest + ".part"));

    Heard nowhere;
    http->download(get("photos/a.jpg"), "", nowhere.listener());
    http->poll();
    ASSERT_TRUE(nowhere.ended());
    EXPECT_TRUE(nowhere.last().isError) << "a download needs a file to go to";

    // Two routes to the same 404: a scripted status, and a scripted file that is not on disk.
    // Neither may leave a file under the final or the .part name, or a caller could take a failed
    // download for a photo.
    for (const char* path : {"photos/missing.jpg", "photos/gone.jpg"}) {
        const std::string failedDest = dir / "failed.jpg";
        Heard failed;
        http->download(get(path), failedDest, failed.listener());
        http->poll();
        ASSERT_TRUE(failed.ended()) << path;
        EXPECT_EQ(failed.last().status, 404) << path;
        EXPECT_TRUE(failed.last().filePath.empty()) << path;
        EXPECT_FALSE(std::filesystem::exists(failedDest)) << path;
        EXPECT_FALSE(std::filesystem::exists(failedDest + ".part")) << path;
    }
}

// A transport error means no answer came at all: isError is set and the status stays 0. A 404, by
// contrast, is an answer and leaves isError false.
TEST_F(FakeHttpTest, TransportErrorAnswersEndWithoutStatus) {
    load(R"({"GET api/scores/7": [{"transportError": true}]})");
    const Heard heard = answer(get("api/scores/7"));
    EXPECT_TRUE(heard.last().isError);
    EXPECT_EQ(heard.last().status, 0);
    EXPECT_FALSE(heard.last().errorMessage.empty());
}

TEST_F(FakeHttpTest, UnknownKeysAnswer404WithAnEmptyBodyAndAreLogged) {
    load(R"({"GET api/scores/7": [{"status": 200, "raw": "x"}]})");
    // Same path as the scripted GET, but the method is part of the key, so this request finds
    // nothing.
    HttpRequest post = get("api/scores/7");
    post.method = "POST";
    for (const HttpRequest& request : {get("api/nothing"), post}) {
        // Emptied each round so that the count of one below covers this request alone.
        lines.clear();
        const Heard heard = answer(request);
        EXPECT_FALSE(heard.last().isError);
        EXPECT_EQ(heard.last().status, 404);
        EXPECT_TRUE(heard.last().body.empty());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(request.method + " api/"), std::string::npos) << lines[0];
    }
}

// The query "?page=2" is dropped before the lookup. An address under kBase is keyed by the rest of
// its path, any other by its full URL.
TEST_F(FakeHttpTest, KeysLeaveOutTheQueryAndAddressesElsewhereKeyOnTheWholeAddress) {
    load(R"({"GET api/scores/7": [{"status": 200, "raw": "scores"}],
             "GET http://cdn.example/p.jpg": [{"status": 200, "raw": "photo"}]})");
    EXPECT_EQ(answer(get("api/scores/7?page=2")).last().body, "scores");
    HttpRequest elsewhere;
    elsewhere.url = "http://cdn.example/p.jpg";
    EXPECT_EQ(answer(elsewhere).last().body, "photo");
}

// Probes are recorded whether they succeed or fail, in call order and with repeats kept.
// setProbeResult() overrides what the fixture said.
TEST_F(FakeHttpTest, ProbeFalseMakesEveryProbeFailAndProbesAreRecorded) {
    load(R"({"probe": false})");
    EXPECT_FALSE(http->probe("example.ch", 80, 1000));
    EXPECT_FALSE(http->probe("127.0.0.1", 8080, 1000));
    http->setProbeResult(true);
    EXPECT_TRUE(http->probe("example.ch", 80, 1000));
    EXPECT_EQ(http->probes(),
              (std::vector<std::string>{"example.ch:80", "127.0.0.1:8080", "example.ch:80"}));
    load("{}");
    EXPECT_TRUE(http->probe("example.ch", 80, 1000)) << "probes succeed unless told otherwise";
}

// Since request() returns before the listener hears anything, a caller can store the id before it
// handles the first event.
TEST_F(FakeHttpTest, NothingIsDeliveredInsideRequestAndBeganComesFirst) {
    load(R"({"GET api/game/data": [{"status": 200, "raw": "ok"}]})");
    Heard heard;
    const RequestId id = http->request(get("api/game/data"), heard.listener());
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(heard.events.empty());
    EXPECT_EQ(http->pendingCount(), 1u);
    http->poll();
    ASSERT_EQ(heard.events.size(), 2u);
    EXPECT_EQ(heard.events[0].phase, Phase::Began);
    EXPECT_EQ(heard.events[1].phase, Phase::Ended);
    EXPECT_EQ(http->pendingCount(), 0u);
    // A finished request is dropped, so a further turn must not deliver it again.
    http->poll();
    EXPECT_EQ(heard.events.size(), 2u);
}

TEST_F(FakeHttpTest, DelayedAnswersArriveAtTheFirstPollOnceDueOnTheInjectedClock) {
    load(R"({"GET slow": [{"status": 200, "raw": "slow", "delayMs": 500}],
             "GET fast": [{"status": 200, "raw": "fast", "delayMs": 100}]})");
    // Set before the requests, because a delay counts from the time of the request: slow falls due
    // at 1500 and fast at 1100.
    nowMs = 1000;
    std::vector<std::string> order;
    const auto record = [&](const HttpEvent& e) {
        if (e.phase == Phase::Ended) order.push_back(e.body);
    };
    Heard slow;
    // This listener feeds two records: all events of the slow request, and the order of endings
    // shared with the fast one.
    http->request(get("slow"), [&](const HttpEvent& e) {
        slow.events.push_back(e);
        record(e);
    });
    http->request(get("fast"), record);
    http->poll();
    EXPECT_EQ(slow.count(Phase::Began), 1) << "Began does not wait for the answer";
    EXPECT_FALSE(slow.ended());
    nowMs = 1499;
    http->poll();
    EXPECT_EQ(order, (std::vector<std::string>{"fast"}));
    // One millisecond earlier the answer was still held back; reaching the due time exactly is
    // enough.
    nowMs = 1500;
    http->poll();
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));

    // Both due by the same turn: the earlier-due answer comes first.
    http->request(get("slow"), record);
    http->request(get("fast"), record);
    // Both were requested at 1500, so fast was due at 1600 and slow at 2000. Delivery follows
    // those times although slow was requested first.
    nowMs = 5000;
    http->poll();
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow", "fast", "slow"}));
}

// A cancel before the first turn suppresses even Began. A cancel after it suppresses Ended,
// although the clock then passes the due time of 100.
TEST_F(FakeHttpTest, CancelledRequestsHearNothing) {
    load(R"({"GET slow": [{"status": 200, "raw": "slow", "delayMs": 100}]})");
    Heard before;
    http->cancel(http->request(get("slow"), before.listener()));
    Heard after;
    const RequestId id = http->request(get("slow"), after.listener());
    http->poll();
    http->cancel(id);
    nowMs = 200;
    http->poll();
    EXPECT_TRUE(before.events.empty());
    EXPECT_EQ(after.count(Phase::Began), 1);
    EXPECT_FALSE(after.ended());
    EXPECT_EQ(http->pendingCount(), 0u);
    // The id is no longer pending here; cancelling it again only has to return.
    http->cancel(id);
}

TEST_F(FakeHttpTest, SentRecordsRequestsAndDownloadsInOrder) {
    load("{}");
    HttpRequest post = get("api/user/login");
    post.method = "POST";
    post.body = R"({"email":"a@b.ch"})";
    // A null listener is allowed, and the poll below has to cope with both requests having none.
    // They are recorded even though the empty fixture holds no answer for them.
    http->request(post, nullptr);
    http->download(get("photos/a.jpg"), dir / "a.jpg", nullptr);
    http->poll();
    ASSERT_EQ(http->sent().size(), 2u);
    EXPECT_EQ(http->sent()[0].method, "POST");
    EXPECT_EQ(http->sent()[0].body, post.body);
    EXPECT_EQ(http->sent()[1].url, std::string(kBase) + "photos/a.jpg");
}

// The order is Began, Progress, Ended. The fake reports the body file once at its full size, 11 of
// 11 bytes, instead of in steps.
TEST_F(FakeHttpTest, UploadsThatAskForProgressHearTheWholeSizeBeforeTheEnd) {
    load(R"({"POST api/question": [{"status": 200, "body": {"error": "OK"}}]})");
    const std::string photo = dir / "photos/a.jpg";
    HttpRequest request = get("api/question");
    request.method = "POST";
    request.bodyFile = photo;
    request.reportProgress = true;
    const Heard heard = answer(request);
    ASSERT_EQ(heard.events.size(), 3u);
    EXPECT_EQ(heard.events[1].phase, Phase::Progress);
    EXPECT_EQ(heard.events[1].bytesTransferred, 11);
    EXPECT_EQ(heard.events[1].bytesEstimated, 11);
    EXPECT_EQ(heard.events[2].phase, Phase::Ended);
    request.reportProgress = false;
    EXPECT_EQ(answer(request).count(Phase::Progress), 0);
}

TEST_F(FakeHttpTest, SetAnswersReplacesAKeysAnswersAndStartsTheirTurnAgain) {
    load(R"({"GET x": [{"status": 200, "raw": "1"}, {"status": 200, "raw": "2"}]})");
    EXPECT_EQ(answer(get("x")).last().body, "1");
    // One of the two old answers is used up by now. The next request gets the first new answer,
    // 201, so the old position does not carry over.
    http->setAnswers("GET x", Json::parse(R"([{"status": 201, "raw": "a"}, {"status": 202}])"));
    EXPECT_EQ(answer(get("x")).last().status, 201);
    EXPECT_EQ(answer(get("x")).last().status, 202);
    // This key was not in the fixture, so setAnswers() can add keys as well as replace them.
    http->setAnswers("GET y", Json::parse(R"([{"raw": "new"}])"));
    EXPECT_EQ(answer(get("y")).last().body, "new");
}

TEST_F(FakeHttpTest, MalformedFixturesAnswer404RatherThanFail) {
    // An empty list and an element that is not an object count as no answer. A status of the wrong
    // type falls back to 200 and the answer is still used.
    load(R"({"GET a": [], "GET b": [42], "GET c": [{"status": "teapot", "raw": "r"}]})");
    EXPECT_EQ(answer(get("a")).last().status, 404);
    EXPECT_EQ(answer(get("b")).last().status, 404);
    EXPECT_EQ(answer(get("c")).last().status, 200);
    // The fixture is not an object here, and the clock is null; construction and an undelayed
    // request have to work all the same.
    http = std::make_unique<FakeHttp>(kBase, Json::array(), "", nullptr, log);
    EXPECT_EQ(answer(get("a")).last().status, 404);
}

}  // namespace
}  // namespace engine
