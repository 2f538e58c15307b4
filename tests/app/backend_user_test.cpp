// The signed-in player's record and the score operations on a scripted network: what signing
// in, registering and signing out change and store, the activity indicator on every path, the
// score upload, and the stored record across restarts and writes cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend_client_fixture.h"

namespace quiz::testing {
namespace {

using engine::Json;

// A null `data` leaves the member out altogether, so `okAnswer()` has the body {"error": "OK"} and
// nothing else. Success depends on that text as well as the status: the refusal cases below also
// use status 200, with another text under "error".
Json okAnswer(const Json& data = nullptr) {
    Json body = {{"error", "OK"}};
    if (!data.is_null()) body["data"] = data;
    return {{"status", 200}, {"body", body}};
}

// The id is a text with a hyphen on purpose: the tests that check addresses expect it
// percent-encoded, as "u%2d17". The accent in the name takes non-ASCII text through the store and
// back.
const Json kLoginData = {{"idUser", "u-17"},
                         {"name", "Zoé Martin"},
                         {"nickname", "zozo"},
                         {"score", 120},
                         {"numGamesPlayed", 3}};

// Binary mode leaves the bytes as they are, so two results can be compared byte for byte. A file
// that cannot be opened reads as the empty string, not as an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces whatever the file held. The stream is flushed and closed when it goes out of scope, so
// the bytes are on disk before the caller boots the phone again.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// One app whose data folder outlives its device, so that the phone can be restarted.
class UserTest : public ::testing::Test {
  protected:
    // `folder` must stay declared before `phone`: members are built in declaration order, and its
    // path is needed here.
    UserTest() : phone(std::make_unique<BackendFixture>(folder.path)) {}
    // Takes the device down while its data folder still exists. The order of the members would
    // give the same sequence; this states it openly.
    ~UserTest() override { phone.reset(); }

    // This and the next accessors go through `phone` on each call, so they are still right after
    // `restart()`. A test should not keep the reference across a restart.
    User& user() { return *phone->app->user; }
    engine::HeadlessDevice& device() { return *phone->device; }
    // Reads the saved record from the store rather than the live object, so a test can tell a
    // change in memory from one that was written.
    std::optional<Json> stored() { return device().store().get("user"); }
    std::string storeFile() { return device().store().fileFor("user"); }
    void restart() { phone->restart(folder.path); }

    /// Signs in through the login route with the given answer.
    void signIn(const Json& data = kLoginData) {
        // The answer has to be scripted before the call that asks for it. The callback then runs
        // while the clock advances, within the 100 ms below.
        phone->answer("POST api/user/login", okAnswer(data));
        bool done = false;
        user().connect(
            "zoe@example.ch", "pw", [&] { done = true; },
            [](const std::string& m) { ADD_FAILURE() << m; });
        device().advance(100);
        // A fatal assertion leaves this helper but not the test that called it, which carries on
        // with its own checks.
        ASSERT_TRUE(done);
    }

    ScratchFolder folder;
    std::unique_ptr<BackendFixture> phone;
};

// The id -1 stands for nobody signed in. It is a number even though a real id may be text, and it
// also appears in the leaderboard address of a signed-out player.
TEST_F(UserTest, FirstStartHasTheDefaultsAndTheDevicesId) {
    EXPECT_FALSE(user().isConnected);
    EXPECT_EQ(user().id, -1);
    EXPECT_EQ(user().name, "");
    EXPECT_EQ(user().nickname, "");
    EXPECT_EQ(user().score, 0);
    EXPECT_EQ(user().numGamesPlayed, 0);
    EXPECT_EQ(user().deviceID, device().system().profile().deviceId);
    EXPECT_FALSE(user().deviceID.empty());
}

TEST_F(UserTest, SignInCopiesTheFiveFieldsKeepsTheIdsTypeAndSaves) {
    // Runs the whole sign-in twice, once with a text id and once with a number. The `disconnect()`
    // at the end of the round gives the second one a signed-out start.
    for (const Json& id : {Json("u-17"), Json(17)}) {
        Json data = kLoginData;
        data["idUser"] = id;
        signIn(data);
        EXPECT_TRUE(user().isConnected);
        // Compared as JSON values, so the type counts: 17 turned into "17" on the way would fail
        // here.
        EXPECT_EQ(user().id, id) << "kept as received";
        EXPECT_EQ(user().name, "Zoé Martin");
        EXPECT_EQ(user().nickname, "zozo");
        EXPECT_EQ(user().score, 120);
        EXPECT_EQ(user().numGamesPlayed, 3);
        auto s = stored();
        ASSERT_TRUE(s);
        EXPECT_EQ((*s)["isConnected"], true);
        EXPECT_EQ((*s)["id"], id);
        EXPECT_EQ((*s)["name"], "Zoé Martin");
        EXPECT_EQ((*s)["nickname"], "zozo");
        EXPECT_EQ((*s)["score"], 120);
        EXPECT_EQ((*s)["numGamesPlayed"], 3);
        EXPECT_EQ((*s)["deviceID"], user().deviceID);
        // The address and password passed to `connect()` must not reach the disk. The search
        // through the raw file also finds the address under some other member name.
        EXPECT_FALSE(s->contains("email"));
        EXPECT_FALSE(s->contains("password"));
        EXPECT_EQ(readFile(storeFile()).find("zoe@example.ch"), std::string::npos);
        user().disconnect();
    }
}

TEST_F(UserTest, RegistrationJoinsTheNamesWithOneSpaceAndStartsFromZero) {
    // The scripted name differs from the one typed in, so the checks below show that the record
    // takes its id from the answer but builds its name from the arguments: "Zoé" + " " + "Martin".
    phone->answer("POST api/user/register",
                  okAnswer({{"idUser", 99}, {"name", "what the back-end keeps"}}));
    bool done = false;
    user().register_("Zoé", "Martin", "zozo", "zoe@example.ch", "pw", "", std::nullopt,
                     std::nullopt, [&] { done = true; }, {});
    device().advance(100);
    ASSERT_TRUE(done);
    EXPECT_TRUE(user().isConnected);
    EXPECT_EQ(user().id, 99);
    EXPECT_EQ(user().name, "Zoé Martin");
    EXPECT_EQ(user().nickname, "zozo");
    EXPECT_EQ(user().score, 0);
    EXPECT_EQ(user().numGamesPlayed, 0);
    EXPECT_EQ((*stored())["name"], "Zoé Martin");

    const auto& r = phone->http->sent().back();
    // Comparing the whole object also catches members that should not be there, which checks of
    // single members would miss.
    EXPECT_EQ(Json::parse(r.body), (Json{{"firstName", "Zoé"},
                                         {"lastName", "Martin"},
                                         {"pseudo", "zozo"},
                                         {"email", "zoe@example.ch"},
                                         {"password", "pw"},
                                         {"age", ""}}))
        << "no gender or canton members; an empty age is the empty text";

    // The second call gives the optional values. Its body is read before the clock moves, since
    // the request is recorded as sent during the call; the final advance lets it finish.
    user().register_("Jean", "Dupont", "jd", "jd@example.ch", "pw", "34", std::string("M"),
                     std::string("VS"), {}, {});
    EXPECT_EQ(Json::parse(phone->http->sent().back().body)["gender"], "M");
    EXPECT_EQ(Json::parse(phone->http->sent().back().body)["canton"], "VS");
    EXPECT_EQ(Json::parse(phone->http->sent().back().body)["age"], "34");
    device().advance(100);
}

// One way for a request to fail. `probeOk` is the result of the connection probe, `answer` is what
// the network would reply, and `message` is the text the player should get.
struct FailureCase {
    const char* what;
    bool probeOk;
    Json answer;
    std::string message;
};

TEST_F(UserTest, FailedSignInOrRegistrationLeavesTheRecordAndStoresNothing) {
    // Signing in first fills the record with values that are not the defaults. A failure that
    // reset the record, or copied part of an answer, would then show.
    signIn();
    const std::string storedBefore = readFile(storeFile());
    // A refusal passes on the back-end's own text, while the other cases give fixed texts from
    // `Api`. The case without connection still scripts a valid answer with id 1: were it used, the
    // player's id would change from "u-17".
    const FailureCase cases[] = {
        {"refusal",
         true,
         {{"status", 200}, {"body", {{"error", "Compte inconnu."}}}},
         "Compte inconnu."},
        {"no connection", false, okAnswer({{"idUser", 1}}), Api::kNoConnection},
        {"server error", true, {{"status", 500}, {"raw", ""}}, Api::kNetworkError},
        {"transport error", true, {{"transportError", true}}, Api::kGenericError},
    };
    for (const auto& c : cases) {
        // Both routes must fail alike, so the four cases make eight rounds, all against the same
        // signed-in record.
        for (bool registering : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (registering ? ", register" : ", connect"));
            phone->http->setProbeResult(c.probeOk);
            phone->answer(registering ? "POST api/user/register" : "POST api/user/login", c.answer);
            std::vector<std::string> messages;
            int successes = 0;
            auto onFailure = [&](const std::string& m) { messages.push_back(m); };
            if (registering) {
                user().register_(
                    "A", "B", "ab", "ab@example.ch", "pw", "", std::nullopt, std::nullopt,
                    [&] { ++successes; }, onFailure);
            } else {
                user().connect(
                    "ab@example.ch", "pw", [&] { ++successes; }, onFailure);
            }
            device().advance(100);
            EXPECT_EQ(successes, 0);
            // Comparing the list checks the text and the count together: a second failure callback
            // would make it two entries long.
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
            EXPECT_FALSE(device().ui().currentAlert()) << "the screen shows the message";
            EXPECT_EQ(user().id, "u-17");
            EXPECT_EQ(user().name, "Zoé Martin");
            EXPECT_EQ(user().nickname, "zozo");
            EXPECT_EQ(user().score, 120);
            EXPECT_TRUE(user().isConnected);
            EXPECT_EQ(readFile(storeFile()), storedBefore);
        }
    }
}

TEST_F(UserTest, SignOutTellsTheBackEndKeepsTheDeviceIdAndSavesTheDefaults) {
    signIn();
    // Counted after signing in, so that the checks below see just the requests caused by
    // `disconnect()`.
    const auto sent = phone->http->sent().size();
    user().disconnect();
    EXPECT_FALSE(user().isConnected) << "at once, whatever the back-end answers";
    device().advance(100);
    ASSERT_EQ(phone->http->sent().size(), sent + 1);
    const auto& logout = phone->http->sent().back();
    EXPECT_EQ(logout.method, "POST");
    // The hyphen of "u-17" is percent-encoded in the path, with lower-case hex digits.
    EXPECT_NE(logout.url.find("api/logout/u%2d17"), std::string::npos) << logout.url;
    EXPECT_FALSE(device().ui().currentAlert()) << "a failed sign-out request shows nothing";
    // The record is already back to its defaults here. A second call must notice that and send no
    // request for the id -1.
    user().disconnect();
    device().advance(100);
    EXPECT_EQ(phone->http->sent().size(), sent + 1) << "signed out already: nothing more";
    EXPECT_FALSE(user().isConnected);
    EXPECT_EQ(user().id, -1);
    EXPECT_EQ(user().name, "");
    EXPECT_EQ(user().nickname, "");
    EXPECT_EQ(user().score, 0);
    EXPECT_EQ(user().numGamesPlayed, 0);
    EXPECT_EQ(user().deviceID, device().system().profile().deviceId);
    auto s = stored();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["isConnected"], false);
    EXPECT_EQ((*s)["id"], -1);
    EXPECT_EQ((*s)["nickname"], "");
    EXPECT_EQ((*s)["deviceID"], user().deviceID);
}

TEST_F(UserTest, StoredRecordSurvivesARestartAndTheDeviceIdComesFromThePlatform) {
    signIn();
    // A record written on another phone keeps its fields but not its device id.
    Json record = *stored();
    record["deviceID"] = "another-phone";
    // Writes behind the live user object, which does not learn of it; the restart below is what
    // reads the record in.
    ASSERT_TRUE(device().store().set("user", record));
    restart();
    EXPECT_TRUE(user().isConnected);
    EXPECT_EQ(user().id, "u-17");
    EXPECT_EQ(user().name, "Zoé Martin");
    EXPECT_EQ(user().nickname, "zozo");
    EXPECT_EQ(user().score, 120);
    EXPECT_EQ(user().numGamesPlayed, 3);
    EXPECT_EQ(user().deviceID, device().system().profile().deviceId);
    // The top bar shows the nickname straight after the start, so the restored record has reached
    // the screen as well as the user object.
    EXPECT_EQ(phone->app->topBar->mainLabel().text(), "zozo");

    // Signing out must overwrite the saved record, not just the one in memory. Otherwise this
    // restart would bring the player back signed in.
    user().disconnect();
    restart();
    EXPECT_FALSE(user().isConnected);
    EXPECT_EQ(user().id, -1);
}

TEST_F(UserTest, StartUpSignsOutARecordWithoutNicknameButKeepsAnEmptyOne) {
    // Complete and signed in except for the missing "nickname" member, which alone must make the
    // start-up sign the player out.
    Json record = {{"isConnected", true}, {"id", 5},        {"name", "Zoé"}, {"score", 10},
                   {"numGamesPlayed", 1}, {"deviceID", "x"}};
    ASSERT_TRUE(device().store().set("user", record));
    restart();
    EXPECT_FALSE(user().isConnected);
    EXPECT_EQ(user().id, -1);
    EXPECT_EQ((*stored())["nickname"], "") << "the repair is saved";

    // The same record with the member present but empty. Presence is what counts, not the text, so
    // this player stays signed in with id 5.
    record["nickname"] = "";
    ASSERT_TRUE(device().store().set("user", record));
    restart();
    EXPECT_TRUE(user().isConnected);
    EXPECT_EQ(user().id, 5);
}

TEST_F(UserTest, StoredFieldsOfTheWrongTypeReadAsDefaultsWithoutStopping) {
    // In the first record "yes" is a text and does not count as true. The second has a real true,
    // so the player stays signed in while the fields of a wrong type are replaced. The last two
    // are not objects at all.
    const Json odd[] = {
        Json{{"isConnected", "yes"}, {"id", 5}, {"nickname", "z"}},
        Json{{"isConnected", true},
             {"id", Json::object()},
             {"name", 7},
             {"nickname", "z"},
             {"score", "12"},
             {"numGamesPlayed", Json::array()}},
        Json::array({1, 2}),
        Json("user"),
    };
    for (const auto& record : odd) {
        SCOPED_TRACE(record.dump());
        ASSERT_TRUE(device().store().set("user", record));
        restart();
        ASSERT_TRUE(phone->app && phone->app->user);
        EXPECT_EQ(user().deviceID, device().system().profile().deviceId);
        // The `is_object()` test must come first: the array and the plain text cannot be indexed
        // by a member name.
        EXPECT_EQ(user().isConnected, record.is_object() && record["isConnected"] == true);
        // The second record's id is an object, and it must not get through: an id is a number or a
        // text in the rest of the app.
        EXPECT_TRUE(user().id.is_number() || user().id.is_string());
    }
}

TEST_F(UserTest, RecordCutShortMidWriteReadsAsTheOldValueOrTheNew) {
    signIn();
    const std::string oldText = readFile(storeFile());
    Json newRecord = *stored();
    newRecord["nickname"] = "nouveau";
    newRecord["score"] = 999;
    ASSERT_TRUE(device().store().set("user", newRecord));
    const std::string newText = readFile(storeFile());
    const std::string file = storeFile();
    // Lies in the same folder under the stored file's name plus a suffix, as a write that was
    // stopped before its rename would leave it.
    const std::string temp = file + ".tmp-Ab12Cd";

    // Cut before the rename: the half-written new file lies beside the old one.
    std::vector<std::size_t> cuts;
    // Steps of 13 bytes keep the number of restarts low, and the two ends are added by hand. A
    // text of 150 bytes is cut at 0, 13, ... 143, then at 149 and 150: from an empty file to a
    // complete one not yet renamed.
    for (std::size_t cut = 0; cut < newText.size(); cut += 13) cuts.push_back(cut);
    cuts.push_back(newText.size() - 1);
    cuts.push_back(newText.size());
    for (std::size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The app is down while its files are changed, and the boot below is the first to read
        // them. Both files are written anew each round, because the previous boot cleared the
        // leftover.
        phone->shutDown();
        writeFile(file, oldText);
        writeFile(temp, newText.substr(0, cut));
        phone->boot(folder.path);
        // Holds even for the cut at full length: a complete temporary file is not taken over,
        // since the rename is what makes the new value count.
        EXPECT_EQ(user().nickname, "zozo");
        EXPECT_EQ(user().score, 120);
        EXPECT_TRUE(user().isConnected);
        EXPECT_FALSE(std::filesystem::exists(temp)) << "the leftover is cleared";
    }
    // Cut after the rename: the new value.
    phone->shutDown();
    writeFile(temp, newText);
    // Replaces the old file in one step, so afterwards the stored name leads to the complete new
    // text.
    std::filesystem::rename(temp, file);
    phone->boot(folder.path);
    EXPECT_EQ(user().nickname, "nouveau");
    EXPECT_EQ(user().score, 999);

    // Should the stored file itself ever be cut short, no half record is read: the defaults.
    for (std::size_t cut = 1; cut < newText.size(); cut += 17) {
        SCOPED_TRACE("stored file cut at " + std::to_string(cut));
        phone->shutDown();
        writeFile(file, newText.substr(0, cut));
        phone->boot(folder.path);
        EXPECT_FALSE(user().isConnected);
        EXPECT_EQ(user().nickname, "");
        EXPECT_EQ(user().score, 0);
    }
}

// ---------------------------------------------------------------- score

struct IndicatorCase {
    const char* what;
    bool probeOk;
    Json answer;
    bool success;
};

// Covers the ways a request can end, including a status 200 whose text is not JSON, which counts
// as a failure. The last case scripts a good answer that must go unused, because the probe fails
// first.
std::vector<IndicatorCase> indicatorCases() {
    return {
        {"success", true, okAnswer({{"topScores", Json::array()}}), true},
        {"refusal", true, {{"status", 200}, {"body", {{"error", "Plus tard."}}}}, false},
        {"server error", true, {{"status", 503}, {"raw", ""}}, false},
        {"transport error", true, {{"transportError", true}}, false},
        {"not JSON", true, {{"status", 200}, {"raw", "<html>"}}, false},
        {"no connection", false, okAnswer(), false},
    };
}

TEST_F(UserTest, LeaderboardFetchHidesTheIndicatorOnEveryPathWithOneCallback) {
    for (const auto& c : indicatorCases()) {
        SCOPED_TRACE(c.what);
        phone->http->setProbeResult(c.probeOk);
        // Nobody is signed in during this loop, so the id in the path is -1, with its minus sign
        // encoded as "%2d".
        phone->answer("GET api/scores/%2d1", c.answer);
        int successes = 0, failures = 0;
        Json data;
        phone->app->score->getScores(
            [&](const Json& d) {
                ++successes;
                data = d;
            },
            [&] { ++failures; });
        // Waiting for an answer shows the indicator; a failed probe has ended already.
        EXPECT_EQ(device().ui().isActivityIndicatorVisible(), c.probeOk);
        device().advance(100);
        EXPECT_FALSE(device().ui().isActivityIndicatorVisible());
        // Checking both counters shows that exactly one callback ran, once: neither both nor none.
        EXPECT_EQ(successes, c.success ? 1 : 0);
        EXPECT_EQ(failures, c.success ? 0 : 1);
        EXPECT_FALSE(device().ui().currentAlert()) << "the leaderboard shows its own alert";
        if (c.success) {
            EXPECT_EQ(data, (Json{{"topScores", Json::array()}}));
        }
    }
    EXPECT_EQ(phone->http->sent().back().url, "http://127.0.0.1:8480/api/scores/%2d1");
    // The last case left the probe failing. Without this line the sign-in below would end with no
    // connection.
    phone->http->setProbeResult(true);
    signIn();
    phone->answer("GET api/scores/u%2d17", okAnswer({{"topScores", Json::array()}}));
    phone->app->score->getScores({}, {});
    EXPECT_EQ(phone->http->sent().back().url, "http://127.0.0.1:8480/api/scores/u%2d17");
    device().advance(100);
}

TEST_F(UserTest, ScoreUploadRaisesGamesPlayedInMemoryOnlyAndHidesTheIndicator) {
    signIn();
    const std::string storedBefore = readFile(storeFile());
    // Differs from the player's stored score of 120, so the body below shows that the upload sends
    // the score of the current game.
    phone->app->game->score = 85;
    phone->answer("POST api/score", okAnswer());
    phone->app->score->update();
    EXPECT_TRUE(device().ui().isActivityIndicatorVisible());
    EXPECT_EQ(Json::parse(phone->http->sent().back().body),
              (Json{{"idUser", "u-17"}, {"score", 85}}));
    device().advance(100);
    EXPECT_FALSE(device().ui().isActivityIndicatorVisible());
    EXPECT_FALSE(device().ui().currentAlert());
    // The sign-in gave 3 games and the successful upload adds one, before anything is read again
    // from the back-end.
    EXPECT_EQ(user().numGamesPlayed, 4);
    EXPECT_EQ(readFile(storeFile()), storedBefore) << "the upload does not save the record";

    restart();
    EXPECT_EQ(user().numGamesPlayed, 3) << "the stored value comes back";
}

TEST_F(UserTest, FailedScoreUploadShowsErreurWithTheMessageAndIsNotRetried) {
    signIn();
    // The server error carries the body of a success, {"error": "OK"}, with status 500: the status
    // must decide, whatever the body says.
    const FailureCase cases[] = {
        {"no connection", false, okAnswer(), Api::kNoConnection},
        {"refusal",
         true,
         {{"status", 200}, {"body", {{"error", "Score refusé."}}}},
         "Score refusé."},
        {"server error", true, {{"status", 500}, {"body", {{"error", "OK"}}}}, Api::kNetworkError},
        {"transport error", true, {{"transportError", true}}, Api::kGenericError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phone->http->setProbeResult(c.probeOk);
        phone->answer("POST api/score", c.answer);
        // Requests pile up over the rounds, so each round compares with its own starting count.
        const int before = phone->sentTo("api/score");
        phone->app->score->update();
        device().advance(100);
        EXPECT_FALSE(device().ui().isActivityIndicatorVisible());
        auto alert = device().ui().currentAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "Erreur");
        EXPECT_EQ(alert->text, c.message);
        EXPECT_EQ(alert->buttons, std::vector<std::string>{"OK"});
        // Closes the alert, then waits a full second so that a second alert or a delayed retry
        // would have time to appear.
        device().answerAlert("OK");
        device().advance(1000);
        EXPECT_FALSE(device().ui().currentAlert()) << "one alert only";
        // A failed probe sends no request at all; the other cases send one. In none of them does
        // the number of games rise from 3.
        EXPECT_EQ(phone->sentTo("api/score") - before, c.probeOk ? 1 : 0) << "no retry";
        EXPECT_EQ(user().numGamesPlayed, 3);
    }
}

}  // namespace
}  // namespace quiz::testing
