// The back-end call envelope on a scripted network: one outcome per call whatever the answer,
// the connectivity probe before anything is sent, the console line with the password masked,
// the GET suffix escaping, and the requests built for "POST", "GET" and "CUSTOM" routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "backend_client_fixture.h"

namespace quiz::testing {
namespace {

using engine::Json;

// Drives the app's back-end client through a scripted network and checks what it sends and how
// each call ends. GoogleTest builds a new fixture for each test, and its base class boots an app
// on a headless device at that moment, so recorded requests, probes and console lines do not carry
// over between tests. A test that cares about the answer scripts it first and then makes the call.
// Answers arrive only when device time is advanced, directly or through settle, which also closes
// alerts and records them. The request itself is already recorded when call returns, so several
// tests inspect it before any time has passed.
class ApiTest : public ::testing::Test, public BackendFixture {
  protected:
    // The reference points into the running app, so it must not be kept across shutDown or
    // restart, which destroy that app.
    Api& api() { return *app->api; }
};

// The three ways a caller can treat failure: pass its own callback, pass none and let an alert
// appear, or pass none and set the silent flag so that nothing is shown.
enum class Mode { FailureCallback, AlertWhenNoCallback, Silent };

const char* modeName(Mode m) {
    switch (m) {
        case Mode::FailureCallback:
            return "with failure callback";
        case Mode::AlertWhenNoCallback:
            return "without failure callback";
        case Mode::Silent:
            return "silent";
    }
    return "";
}

// Rows are filled by position, so the order of these fields matters. A failing row stops at the
// message and leaves data null; a successful row gives an empty message, which is not checked.
struct AnswerCase {
    const char* what;
    bool probeOk;
    Json answer;          // the scripted answer of "POST api/user/login"
    bool success;         // ends in the success callback
    std::string message;  // otherwise: the message of the failure outcome
    Json data = nullptr;  // the data the success callback receives
};

std::vector<AnswerCase> answerCases() {
    // Failing rows reuse this valid envelope, so their failure can come only from the probe or the
    // status and not from the body.
    const Json okEnvelope = {{"error", "OK"}, {"data", {{"idUser", 7}}}};
    // Builds a correctly closed array 100000 levels deep, 200000 characters long. The brackets
    // balance, so the row differs from the one that is cut short; the call must still end in the
    // generic error.
    std::string nested(100000, '[');
    nested += std::string(100000, ']');
    // The rows go from the outside inwards: probe, transport, status, then body. Status 200 is the
    // one that lets the body count, so 201 with an OK envelope is still a network error. The
    // comparison with "OK" respects case: "ok" is taken as a refusal, and that very text becomes
    // the message.
    return {
        {"probe fails", false, {{"status", 200}, {"body", okEnvelope}}, false, Api::kNoConnection},
        {"transport error", true, {{"transportError", true}}, false, Api::kGenericError},
        {"500 whose body says OK",
         true,
         {{"status", 500}, {"body", okEnvelope}},
         false,
         Api::kNetworkError},
        {"404 with an empty body", true, {{"status", 404}, {"raw", ""}}, false, Api::kNetworkError},
        {"201 with an OK envelope",
         true,
         {{"status", 201}, {"body", okEnvelope}},
         false,
         Api::kNetworkError},
        {"302 redirect", true, {{"status", 302}, {"raw", ""}}, false, Api::kNetworkError},
        {"200 refusal",
         true,
         {{"status", 200}, {"body", {{"error", "Mot de passe incorrect."}}}},
         false,
         "Mot de passe incorrect."},
        {"200 error in lower case",
         true,
         {{"status", 200}, {"body", {{"error", "ok"}}}},
         false,
         "ok"},
        {"200 not JSON", true, {{"status", 200}, {"raw", "bonjour"}}, false, Api::kGenericError},
        {"200 HTML page",
         true,
         {{"status", 200}, {"raw", "<!DOCTYPE html><html><body>Maintenance</body></html>"}},
         false,
         Api::kGenericError},
        {"200 JSON array",
         true,
         {{"status", 200}, {"raw", "[{\"error\":\"OK\"}]"}},
         false,
         Api::kGenericError},
        {"200 JSON text", true, {{"status", 200}, {"raw", "\"OK\""}}, false, Api::kGenericError},
        {"200 without error",
         true,
         {{"status", 200}, {"body", {{"data", {{"idUser", 7}}}}}},
         false,
         Api::kGenericError},
        {"200 error not a text",
         true,
         {{"status", 200}, {"body", {{"error", 0}}}},
         false,
         Api::kGenericError},
        {"200 empty body", true, {{"status", 200}, {"raw", ""}}, false, Api::kGenericError},
        {"200 cut short",
         true,
         {{"status", 200}, {"raw", "{\"error\":\"OK\",\"data\":{"}},
         false,
         Api::kGenericError},
        {"200 not UTF-8",
         true,
         {{"status", 200}, {"raw", "{\"error\":\"\xff\xfe\"}"}},
         false,
         Api::kGenericError},
        {"200 huge text",
         true,
         {{"status", 200}, {"raw", std::string(8 << 20, 'x')}},
         false,
         Api::kGenericError},
        {"200 deeply nested", true, {{"status", 200}, {"raw", nested}}, false, Api::kGenericError},
        {"200 OK without data",
         true,
         {{"status", 200}, {"body", {{"error", "OK"}}}},
         true,
         "",
         nullptr},
        {"200 OK with data",
         true,
         {{"status", 200}, {"body", okEnvelope}},
         true,
         "",
         Json{{"idUser", 7}}},
        {"200 OK with data of another type",
         true,
         {{"status", 200}, {"body", {{"error", "OK"}, {"data", {1, 2}}}}},
         true,
         "",
         Json{1, 2}},
    };
}

// Runs 22 rows in 3 modes, 66 calls in all, on one app. Nothing is reset between them, so each
// pass must close its own alert and finish its own call before the next starts.
TEST_F(ApiTest, EveryAnswerEndsInExactlyOneOutcomeOfTheTable) {
    for (const auto& c : answerCases()) {
        for (Mode mode : {Mode::FailureCallback, Mode::AlertWhenNoCallback, Mode::Silent}) {
            // Adds the row and the mode to each failure message, since the checks below have the
            // same line for all passes.
            SCOPED_TRACE(std::string(c.what) + ", " + modeName(mode));
            http->setProbeResult(c.probeOk);
            answer("POST api/user/login", c.answer);
            // The lists of requests and probes grow over the whole loop, so only the difference
            // from these counts belongs to this call.
            const int sentBefore = sentTo("api/user/login");
            const auto probesBefore = http->probes().size();

            Outcomes out;
            // The failure callback is empty in both other modes, and the last argument alone tells
            // the alert from silence. The empty argument before it is the progress callback.
            api().call(api().login, Json{{"email", "zoe@example.ch"}, {"password", "pw"}},
                       countSuccess(out),
                       mode == Mode::FailureCallback ? countFailure(out) : Api::Failure{}, {},
                       mode == Mode::Silent);
            // Read before device time moves, so it counts only what happened inside call. An open
            // alert has to be added by hand, because settle has not yet recorded it in out.
            const int atOnce = out.total() + (device->ui().currentAlert() ? 1 : 0);
            settle(out);

            // This stops the test on a mismatch, as the next line reads the last probe. The probe
            // receives host and port, without scheme or path.
            ASSERT_EQ(http->probes().size(), probesBefore + 1) << "one probe per call";
            EXPECT_EQ(http->probes().back(), "127.0.0.1:8480");
            EXPECT_EQ(sentTo("api/user/login") - sentBefore, c.probeOk ? 1 : 0);
            // Success looks the same in all three modes, so these checks ignore the mode and skip
            // the failure checks below.
            if (c.success) {
                EXPECT_EQ(out.successes, 1);
                EXPECT_EQ(out.data, c.data);
                EXPECT_EQ(out.total(), 1);
                EXPECT_EQ(atOnce, 0) << "an answer never arrives from inside call";
                continue;
            }
            EXPECT_EQ(out.successes, 0);
            // A failed probe ends the call before it returns; an answer comes later.
            const int expected = mode == Mode::Silent ? 0 : 1;
            // With a failed probe and no callback, the alert is already up, giving 1 at once and 1
            // in total. With status 500 it is 0 at once and 1 after settling. In silent mode both
            // are 0, so the caller is told nothing.
            EXPECT_EQ(atOnce, c.probeOk ? 0 : expected);
            EXPECT_EQ(out.total(), expected);
            if (mode == Mode::FailureCallback) {
                EXPECT_EQ(out.messages, std::vector<std::string>{c.message});
            } else if (mode == Mode::AlertWhenNoCallback) {
                // Has to hold before the first element is read below.
                ASSERT_EQ(out.alerts.size(), 1u);
                EXPECT_EQ(out.alerts[0].title, "Erreur");
                EXPECT_EQ(out.alerts[0].text, c.message);
                EXPECT_EQ(out.alerts[0].buttons, std::vector<std::string>{"OK"});
            }
        }
    }
}

TEST_F(ApiTest, ClosingTheAlertOfACallLeavesTheScreenAsItWas) {
    const std::string before = device->scenes().currentSceneName();
    answer("GET api/playAlong/endOfAds", Json{{"status", 500}, {"raw", ""}});
    // With no callback and no silent flag, the 500 answer can show itself only as an alert.
    api().call(api().playAlongEndOfAds, nullptr);
    device->advance(100);
    ASSERT_TRUE(device->ui().currentAlert());
    device->answerAlert("OK");
    // Leaves a second for any change of screen the button might have started, so that the
    // comparison below would notice it.
    device->advance(1000);
    EXPECT_EQ(device->scenes().currentSceneName(), before);
    EXPECT_FALSE(device->ui().currentAlert());
}

TEST_F(ApiTest, OutstandingCallsEachReachOnlyTheirOwnCallbacksInAnyOrder) {
    // The call made first gets the slower answer, 300 ms against 50 ms, so the answers come back
    // in the reverse order of the calls.
    answer("POST api/playAlong/rank", Json{{"status", 200},
                                           {"body", {{"error", "OK"}, {"data", {{"rank", 3}}}}},
                                           {"delayMs", 300}});
    answer("GET api/playAlong/endOfAds",
           Json{{"status", 200},
                {"body", {{"error", "OK"}, {"data", {{"startSync", true}}}}},
                {"delayMs", 50}});
    std::vector<std::string> order;
    Outcomes rank, ads;
    api().call(
        api().playAlongRank, Json{{"idEpisode", 5}, {"idUser", 42}},
        [&](const Json& d) {
            order.push_back("rank");
            countSuccess(rank)(d);
        },
        countFailure(rank));
    api().call(
        api().playAlongEndOfAds, nullptr,
        [&](const Json& d) {
            order.push_back("ads");
            countSuccess(ads)(d);
        },
        countFailure(ads));
    // Both calls run on the same device, so settling one settles the other. An alert from either
    // would be recorded under rank.
    settle(rank, 1000);
    EXPECT_EQ(order, (std::vector<std::string>{"ads", "rank"}));
    EXPECT_EQ(rank.data, (Json{{"rank", 3}}));
    EXPECT_EQ(ads.data, (Json{{"startSync", true}}));
    // The sum of 2 rules out a second callback, a failure or a stray alert on either side.
    EXPECT_EQ(rank.total() + ads.total(), 2);
}

TEST_F(ApiTest, ConsoleLineShowsTheAddressAndEmailButMasksThePassword) {
    answer("POST api/user/login", Json{{"status", 200}, {"body", {{"error", "OK"}}}});
    answer("POST api/user/register", Json{{"status", 200}, {"body", {{"error", "OK"}}}});
    // Drops the lines written during start-up, so that the search and the count below see only
    // these two calls.
    lines.clear();
    api().call(api().login, Json{{"email", "zoe@example.ch"}, {"password", "s3cr3t!Pw"}});
    api().call(api().register_, Json{{"firstName", "Zoé"},
                                     {"email", "zoe@example.ch"},
                                     {"password", "s3cr3t!Pw"},
                                     {"age", ""}});
    device->advance(100);
    auto loginLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("http://127.0.0.1:8480/api/user/login") != std::string::npos;
    });
    ASSERT_NE(loginLine, lines.end());
    EXPECT_NE(loginLine->find("zoe@example.ch"), std::string::npos) << *loginLine;
    // The key must stay readable in the line; only its value is hidden.
    EXPECT_NE(loginLine->find("password"), std::string::npos) << *loginLine;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("api/user/register") != std::string::npos &&
                                       l.find("Zoé") != std::string::npos;
                            }),
              1);
    // Searches for the start of the password, so a line that hides only its end would fail too.
    for (const auto& line : lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    // The request itself still carries the password as typed.
    ASSERT_FALSE(http->sent().empty());
    // Both calls use the same password, so the check holds whichever request was recorded last.
    EXPECT_EQ(Json::parse(http->sent().back().body)["password"], "s3cr3t!Pw");
}

// The value is JSON because an identifier may be a number or a text.
struct EscapeCase {
    Json value;
    std::string suffix;
};

TEST_F(ApiTest, GetParameterIsEscapedByteByByteInLowerCaseHex) {
    // Letters, digits and the underscore stay as they are, and other bytes become % and two hex
    // digits, even - . and ~. In "Zoé 9/..", é is two bytes in UTF-8 and gives %c3%a9, the space
    // %20, the slash %2f and each dot %2e. The number 42.0 is written without a fraction.
    const EscapeCase cases[] = {
        {42, "42"},
        {-1, "%2d1"},
        {42.0, "42"},
        {Json(0u), "0"},
        {"u_17", "u_17"},
        {"ab-7.x~", "ab%2d7%2ex%7e"},
        {"Zoé 9/..", "Zo%c3%a9%209%2f%2e%2e"},
        {"a?b#c&d=e", "a%3fb%23c%26d%3de"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Api::escapeGetParameter(c.value), c.suffix) << c.value.dump();
    }
}

TEST_F(ApiTest, GetSendsNoBodyAndAppendsTheEscapedIdOrNothing) {
    const std::pair<Json, std::string> cases[] = {
        {42, "http://127.0.0.1:8480/api/scores/42"},
        {-1, "http://127.0.0.1:8480/api/scores/%2d1"},
        {"abc-1", "http://127.0.0.1:8480/api/scores/abc%2d1"},
    };
    for (const auto& [id, url] : cases) {
        // The empty lambda still counts as a failure callback, so a failed call raises no alert
        // here.
        api().call(api().getScores, id, {}, [](const std::string&) {});
        ASSERT_FALSE(http->sent().empty());
        const auto& r = http->sent().back();
        EXPECT_EQ(r.url, url);
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(r.body.empty());
        EXPECT_TRUE(r.bodyFile.empty());
    }
    // A null parameter adds neither a value nor a trailing slash to the route.
    api().call(api().playAlongEndOfAds, nullptr, {}, [](const std::string&) {});
    EXPECT_EQ(http->sent().back().url, "http://127.0.0.1:8480/api/playAlong/endOfAds");
    device->advance(100);
}

TEST_F(ApiTest, PostSendsOneJsonContentTypeAndTheParametersAsItsBody) {
    const Json params = {{"idUser", 42}, {"score", 120}, {"name", "Zoé « la reine »"}};
    api().call(api().updateScore, params, {}, [](const std::string&) {});
    const auto& r = http->sent().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://127.0.0.1:8480/api/score");
    // Comparing the whole list also proves that there is no second header.
    EXPECT_EQ(
        r.headers,
        (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
    EXPECT_EQ(Json::parse(r.body), params);
    // The parsed comparison above treats 120 and 120.0 as equal, so only the raw text can show
    // that no fraction was written.
    EXPECT_NE(r.body.find("\"score\":120"), std::string::npos) << "whole numbers have no fraction";
    EXPECT_FALSE(r.reportProgress);
    device->advance(100);
}

TEST_F(ApiTest, CustomPassesTheCallersRequestUnchangedAndReportsProgress) {
    const std::string photo = device->files().dir(engine::BaseDir::Temporary) + "/1766400000.jpg";
    {
        // The inner block closes the stream, so all 3000 bytes are on disk before the call uses
        // the file.
        std::ofstream out(photo, std::ios::binary);
        out << std::string(3000, '\xd8');
    }
    const Json headers = {{"idUser", "42"},
                          {"question", "Qui ?"},
                          {"correctAnswer", "Moi"},
                          {"wrongAnswer1", "Toi"},
                          {"wrongAnswer2", "Lui"},
                          {"wrongAnswer3", "Elle"},
                          {"Content-Type", "image/jpeg"},
                          {"filename", "1766400000.jpg"}};
    answer("POST api/question", Json{{"status", 200}, {"body", {{"error", "OK"}}}});
    std::vector<double> progress;
    Outcomes out;
    // For this route the parameters describe the request itself: its headers, the file to send,
    // the timeout in seconds and whether to report progress.
    api().call(api().submitQuestion,
               Json{{"headers", headers}, {"bodyFile", photo}, {"timeout", 60}, {"progress", true}},
               countSuccess(out), countFailure(out),
               [&](double bytes) { progress.push_back(bytes); });
    // Takes a copy, because the list of sent requests may grow and move while this one is still
    // being examined.
    const auto r = http->sent().back();
    settle(out);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://127.0.0.1:8480/api/question");
    // Both lists are sorted before comparing, so the order of the headers does not matter, but a
    // missing, extra or changed one does.
    auto sortedHeaders = r.headers;
    std::sort(sortedHeaders.begin(), sortedHeaders.end());
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& [k, v] : headers.items()) wanted.emplace_back(k, v.get<std::string>());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(sortedHeaders, wanted) << "call adds no header of its own";
    EXPECT_EQ(r.bodyFile, photo);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.timeoutSec, 60);
    EXPECT_TRUE(r.reportProgress);
    // The first report is 0 at the start, the last the full size of the file.
    EXPECT_EQ(progress, (std::vector<double>{0, 3000}));
    EXPECT_EQ(out.successes, 1);

    // Without a photo: no body, no Content-Type, no upload progress.
    Json bare = headers;
    bare.erase("Content-Type");
    bare.erase("filename");
    progress.clear();
    api().call(
        api().submitQuestion, Json{{"headers", bare}, {"timeout", 60}, {"progress", false}}, {},
        [](const std::string&) {}, [&](double bytes) { progress.push_back(bytes); });
    const auto r2 = http->sent().back();
    device->advance(100);
    EXPECT_TRUE(r2.body.empty());
    EXPECT_TRUE(r2.bodyFile.empty());
    EXPECT_FALSE(r2.reportProgress);
    // Eight headers less the two erased leaves six, so a header added by call would show here.
    EXPECT_EQ(r2.headers.size(), bare.size());
    for (const auto& [k, v] : r2.headers) EXPECT_NE(k, "Content-Type");
    EXPECT_EQ(progress, std::vector<double>{0}) << "the start is reported, no progress";
}

TEST_F(ApiTest, AddressesDeriveFromTheBaseAddress) {
    EXPECT_EQ(api().apiRoot, "http://127.0.0.1:8480/api/");
    EXPECT_EQ(api().webviews, "http://127.0.0.1:8480/webviews/");
    EXPECT_EQ(api().gameData, "http://127.0.0.1:8480/api/game/data");
    // The "api/.." part stays in the text as it is; resolving it would lead to the folder beside
    // api.
    EXPECT_EQ(api().fingerprint, "http://127.0.0.1:8480/api/../fingerprints/");
    EXPECT_EQ(api().script, "http://127.0.0.1:8480/api/../scripts/");
}

}  // namespace
}  // namespace quiz::testing
