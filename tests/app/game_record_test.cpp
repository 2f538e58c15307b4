// The game record on a scripted network: what a new game resets and asks for, the photo
// downloads with their progress, retries and time-out, the temporary folder, the question feed,
// the bet accessors, and every malformed game-data answer ending in the failure alert.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "backend_client_fixture.h"
#include "shell/screen_names.h"

namespace quiz::testing {
namespace {

using engine::Json;
namespace fs = std::filesystem;

// The solo game's key: method, then path without the base address. A duel asks for a longer path
// with the room at its end, so its answer needs a key of its own.
constexpr const char* kGameDataKey = "GET api/game/data";

/// An asker whose photo lies at "photos/<id>.jpg" below the base address.
Json person(const std::string& id, double filesize) {
    return {{"name", "Personne " + id},
            {"job", "Métier " + id},
            {"theme", "Thème " + id},
            {"photo", std::string(BackendFixture::kBase) + "photos/" + id + ".jpg"},
            {"filename", id + ".jpg"},
            {"filesize", filesize}};
}
/// An asker without photo address.
Json personWithoutPhoto(const std::string& id, double filesize) {
    // Only the address is emptied. Filename and filesize stay, so the asker still weighs in the
    // expected total although there is nothing to fetch.
    Json p = person(id, filesize);
    p["photo"] = "";
    return p;
}

// Person indexes start at 1 and go round: with 2 persons, questions 1, 2, 3 get persons 1, 2, 1.
// The count must not be 0, since it is the divisor of the remainder.
Json feed(int count, int personCount) {
    Json questions = Json::array();
    for (int i = 1; i <= count; ++i) {
        questions.push_back({{"person", (i - 1) % personCount + 1},
                             {"question", "Question " + std::to_string(i)},
                             {"answers", {"Juste", "Faux 1", "Faux 2", "Faux 3"}}});
    }
    return questions;
}

// Wraps the two lists in the envelope of a successful call: error "OK", and the game record two
// levels down, under data and gameData.
Json gameDataBody(const Json& persons, const Json& questions) {
    return {{"error", "OK"},
            {"data", {{"gameData", {{"persons", persons}, {"questions", questions}}}}}};
}

// An empty persons list is counted as one person, which keeps the remainder in feed() from
// dividing by zero. The default of 32 questions is the least a solo game accepts.
Json gameDataAnswer(const Json& persons, int questionCount = 32, double delayMs = 0) {
    return {{"status", 200},
            {"body", gameDataBody(persons, feed(questionCount, std::max<int>(1, persons.size())))},
            {"delayMs", delayMs}};
}

// The body is exactly the given number of characters, so the size of the saved file shows whether
// the download was written whole.
Json photoAnswer(std::size_t bytes, double delayMs) {
    return {{"status", 200}, {"raw", std::string(bytes, 'p')}, {"delayMs", delayMs}};
}

// Tests script the answers first, then start a game, then advance the device's clock. Nothing
// arrives while the clock stands still, so a check made right after start() sees the record before
// its data.
class GameTest : public ::testing::Test, public BackendFixture {
  protected:
    Game& game() { return *app->game; }
    // The folder that a new game empties when its data arrives, and into which the photos are then
    // saved.
    std::string tmp() { return device->files().dir(engine::BaseDir::Temporary); }

    /// Starts a solo game (or a duel with a room) whose reports go to `progress`.
    void start(std::optional<std::string> room = std::nullopt, bool first = false) {
        // A test may start several games. Without clearing, the reports of the game before would
        // stay in front of the new ones and spoil the comparison of the whole list.
        progress.clear();
        game().new_(room, first, [this](double p) { progress.push_back(p); });
    }

    // Reports in the order they came. Most tests compare the complete list, which also catches a
    // report that is repeated or comes too late.
    std::vector<double> progress;
};

// Each field is first moved away from its start value, so a reset that forgets one is noticed. The
// opponent's name, the rank and the episode id are the ones that must survive.
TEST_F(GameTest, NewGameResetsEveryFieldAtOnceAndLeavesTheOthersAlone) {
    game().level = 3;
    game().question = 4;
    game().score = 250;
    game().canPlay = false;
    game().availableBets[1][20] = Game::betWon;
    game().opponentAvailableBets[0][5] = Game::betLost;
    game().opponentScore = 40;
    game().lastQuestionAnswerTime = 10000;
    game().opponentLastQuestionAnswerTime = 812;
    game().hasUsedJoker = true;
    game().currentQuestionsIndex = 17;
    game().isPlaying = false;
    game().opponentName = "Lulu";
    game().rank = 12;
    game().idEpisode = 3;

    start();
    // No time has passed since start(), so these values are set by the call itself and not by the
    // answer. That is also why persons and questions are still empty further down.
    EXPECT_TRUE(game().isPlaying);
    EXPECT_EQ(game().level, 1);
    EXPECT_EQ(game().question, 1);
    EXPECT_EQ(game().score, 0);
    EXPECT_TRUE(game().canPlay);
    const std::array<std::vector<int>, 2> bets = {std::vector<int>{5, 10, 20},
                                                  std::vector<int>{10, 20, 30, 40}};
    EXPECT_EQ(game().bets, bets);
    EXPECT_EQ(game().opponentBets, bets);
    // Both players' tables are compared whole: the 20 marked as won and the opponent's 5 marked as
    // lost must be available again, with no value added or missing.
    for (const auto* all : {&game().availableBets, &game().opponentAvailableBets}) {
        EXPECT_EQ((*all)[0], (core::BetStatuses{{5, Game::betAvailable},
                                                {10, Game::betAvailable},
                                                {20, Game::betAvailable}}));
        EXPECT_EQ((*all)[1], (core::BetStatuses{{10, Game::betAvailable},
                                                {20, Game::betAvailable},
                                                {30, Game::betAvailable},
                                                {40, Game::betAvailable}}));
    }
    EXPECT_EQ(game().opponentScore, 0);
    EXPECT_EQ(game().lastQuestionAnswerTime, 0);
    EXPECT_EQ(game().opponentLastQuestionAnswerTime, 0);
    EXPECT_FALSE(game().hasUsedJoker);
    EXPECT_EQ(game().currentQuestionsIndex, 1);
    EXPECT_FALSE(game().isMulti);
    EXPECT_TRUE(game().persons.empty());
    EXPECT_TRUE(game().questions.empty());
    EXPECT_EQ(game().opponentName, "Lulu");
    EXPECT_EQ(game().rank, 12);
    EXPECT_EQ(game().idEpisode, 3);
    device->advance(200);
}

TEST_F(GameTest, SoloAsksTheGameDataAloneAndADuelAddsTheRoomOutsideTheEnvelope) {
    // Counted before the first game, so that the later comparison covers the solo and the duel
    // request together.
    const auto probes = http->probes().size();
    start();
    auto r = http->sent().back();
    EXPECT_EQ(r.url, "http://127.0.0.1:8480/api/game/data");
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(game().isMulti);
    EXPECT_FALSE(game().isFirstPlayer);

    // A filesize of 0 means no download, so the duel's only report is the final 1 as soon as its
    // data is accepted.
    answer("GET api/game/data/abc", gameDataAnswer(Json::array({person("a", 0)}), 8));
    start(std::string("abc"), true);
    r = http->sent().back();
    EXPECT_EQ(r.url, "http://127.0.0.1:8480/api/game/data/abc");
    EXPECT_TRUE(game().isMulti);
    EXPECT_TRUE(game().isFirstPlayer);
    EXPECT_EQ(http->probes().size(), probes) << "no connectivity probe";
    device->advance(200);
    EXPECT_EQ(progress, std::vector<double>{1}) << "eight questions make a duel";
    EXPECT_EQ(game().questions.size(), 8u);

    // Same room, but the other role: the flag must follow the argument and not keep the true left
    // by the game before.
    start(std::string("abc"), false);
    EXPECT_FALSE(game().isFirstPlayer);
    device->advance(200);
}

// The delays in milliseconds decide the order in which photos a, b and c finish. The expected list
// holds the reports that this order must give.
struct OrderCase {
    const char* what;
    double delayA, delayB, delayC;
    std::vector<double> expected;
};

// The sizes add up to 4000. In order, the reports are 1000/4000 = 0.25, 3000/4000 = 0.75, then 1.
// With b first they are 2000/4000 = 0.5, then 0.75, then 1.
TEST_F(GameTest, ProgressIsTheBytesDoneOverTheBytesExpectedInCompletionOrder) {
    const OrderCase cases[] = {
        {"in order", 100, 200, 300, {0.25, 0.75, 1}},
        {"the big one first", 200, 100, 300, {0.5, 0.75, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer(
            kGameDataKey,
            gameDataAnswer(Json::array({person("a", 1000), person("b", 2000), person("c", 1000)})));
        answer("GET photos/a.jpg", photoAnswer(1000, c.delayA));
        answer("GET photos/b.jpg", photoAnswer(2000, c.delayB));
        answer("GET photos/c.jpg", photoAnswer(1000, c.delayC));
        // The count of sent requests runs on through all cases, so each case compares only the
        // difference.
        const int before = sentTo("photos/");
        start();
        // Long enough for the game data to arrive and the downloads to be sent, yet shorter than
        // the quickest photo's 100 ms. All three must therefore be under way with nothing
        // reported.
        device->advance(3 * kFrameMs);
        EXPECT_EQ(sentTo("photos/") - before, 3) << "all downloads run at once";
        EXPECT_TRUE(progress.empty());
        device->advance(500);
        EXPECT_EQ(progress, c.expected);
        EXPECT_EQ(game().expected, 4000);
        EXPECT_EQ(game().downloaded, 4000);
        for (auto [name, size] : {std::pair{"a.jpg", 1000}, {"b.jpg", 2000}, {"c.jpg", 1000}}) {
            EXPECT_EQ(fs::file_size(fs::path(tmp()) / name), static_cast<std::uintmax_t>(size))
                << name;
        }
        for (const auto& r : http->sent()) {
            if (r.url.find("photos/") != std::string::npos) {
                EXPECT_EQ(r.timeoutSec, 5) << r.url;
            }
        }
        http->setAnswers(kGameDataKey, Json::array());  // fresh counts for the next case
    }
}

// Binary fractions make the order of adding matter: 0.1 + 0.2 + 0.3 gives slightly more than 0.6,
// while 0.3 + 0.2 + 0.1 gives 0.6. A plain quotient could then end just below 1, and screens
// waiting for 1 would never move on.
TEST_F(GameTest, TheLastPhotoReportsExactlyOneWhateverTheSizesAddUpTo) {
    answer(kGameDataKey,
           gameDataAnswer(Json::array({person("a", 0.1), person("b", 0.2), person("c", 0.3)})));
    // The delays turn the list round: c finishes first, then b, then a, so the sizes are added in
    // the opposite order to the list.
    answer("GET photos/a.jpg", photoAnswer(1, 300));
    answer("GET photos/b.jpg", photoAnswer(1, 200));
    answer("GET photos/c.jpg", photoAnswer(1, 100));
    start();
    device->advance(600);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back(), 1) << "the waiting screens move on at 1";
    EXPECT_LT(progress[0], progress[1]);
    EXPECT_LE(progress[1], 1);
}

// When the answers are used up, the last one goes on being given: a single 404 entry serves all
// four requests.
struct RetryCase {
    const char* what;
    Json answers;  // of the photo, in turn
    int requests;  // asked this many times in all
    bool saved;    // the photo is in the temporary folder at the end
};

// Four requests are the first one and three repeats. A photo given up still adds its announced
// size, otherwise the progress would stop below 1 and the game could not begin.
TEST_F(GameTest, AFailingPhotoIsAskedFourTimesThenCountsAsDone) {
    const RetryCase cases[] = {
        {"404 every time", Json::array({{{"status", 404}, {"raw", ""}}}), 4, false},
        {"transport error every time", Json::array({{{"transportError", true}}}), 4, false},
        {"500 then a photo",
         Json::array({{{"status", 500}, {"raw", ""}}, {{"status", 200}, {"raw", "jpeg"}}}), 2,
         true},
        {"three failures then a photo",
         Json::array({{{"status", 404}, {"raw", ""}},
                      {{"transportError", true}},
                      {{"status", 503}, {"raw", ""}},
                      {{"status", 200}, {"raw", "jpeg"}}}),
         4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer(kGameDataKey,
               gameDataAnswer(Json::array({person("ok", 1000), person("bad", 3000)})));
        // The good photo is slow so that the bad one is settled first, whatever its number of
        // attempts. This fixes the order of the reports.
        answer("GET photos/ok.jpg", photoAnswer(1000, 500));
        answer("GET photos/bad.jpg", c.answers);
        const int before = sentTo("photos/bad.jpg");
        start();
        device->advance(1000);
        EXPECT_EQ(sentTo("photos/bad.jpg") - before, c.requests);
        // The bad photo comes first with 3000/4000 = 0.75, then the good one completes 1. The
        // announced size counts even when only the four bytes "jpeg" arrived, and failed attempts
        // report nothing themselves.
        EXPECT_EQ(progress, (std::vector<double>{0.75, 1})) << "one report per photo";
        EXPECT_EQ(fs::exists(fs::path(tmp()) / "bad.jpg"), c.saved);
        EXPECT_TRUE(fs::exists(fs::path(tmp()) / "ok.jpg"));
        // A lost photo is not an error for the player: the game goes on without it.
        EXPECT_FALSE(device->ui().currentAlert());
    }
}

// Two kinds of skipping differ here. A size of 0 adds nothing and gives no report, while a missing
// address with a size of 500 is counted and reported like a finished download.
TEST_F(GameTest, NothingToDownloadIsSkippedAndAddsNothingToTheTotal) {
    answer(kGameDataKey,
           gameDataAnswer(Json::array({person("a", 1000), person("zero", 0),
                                       personWithoutPhoto("nophoto", 500), person("c", 3000)})));
    // "nophoto" has a size but no address: it counts as done without a photo.
    answer("GET photos/a.jpg", photoAnswer(1000, 100));
    answer("GET photos/c.jpg", photoAnswer(3000, 200));
    start();
    device->advance(500);
    EXPECT_EQ(sentTo("photos/zero.jpg"), 0);
    EXPECT_EQ(sentTo("photos/nophoto.jpg"), 0);
    // 1000 + 0 + 500 + 3000: the asker without address is part of the total.
    EXPECT_EQ(game().expected, 4500);
    ASSERT_EQ(progress.size(), 3u);
    // The asker without address is done before any download ends, so 500 comes first. Photo a then
    // makes it 1500, and photo c the full 4500.
    EXPECT_DOUBLE_EQ(progress[0], 500.0 / 4500);
    EXPECT_DOUBLE_EQ(progress[1], 1500.0 / 4500);
    EXPECT_EQ(progress[2], 1);
}

// With every size 0 the expected total is 0 too, so no quotient can give the progress. The single
// 1 has to be reported without one.
TEST_F(GameTest, NoPhotoAtAllLetsTheGameBeginAtOnce) {
    answer(kGameDataKey, gameDataAnswer(Json::array({person("a", 0), person("b", 0)})));
    start();
    device->advance(kFrameMs);
    EXPECT_EQ(progress, std::vector<double>{1});
    device->advance(1000);
    EXPECT_EQ(progress, std::vector<double>{1}) << "reported once";
    EXPECT_EQ(sentTo("photos/"), 0);
}

TEST_F(GameTest, TheTemporaryFolderLosesItsFilesNotItsFoldersWhenTheDataArrives) {
    // A folder with a file inside shows that the emptying takes only the files lying directly in
    // the temporary folder.
    fs::create_directories(fs::path(tmp()) / "episode");
    for (const char* name : {"old.jpg", "script.json", "episode/keep.jpg"})
        std::ofstream(fs::path(tmp()) / name) << "old";
    // The data takes 300 ms, which leaves time to look at the folder while the request is still
    // open.
    answer(kGameDataKey, gameDataAnswer(Json::array({person("a", 10)}), 32, 300));
    answer("GET photos/a.jpg", photoAnswer(10, 50));
    start();
    device->advance(100);
    EXPECT_TRUE(fs::exists(fs::path(tmp()) / "old.jpg")) << "not before the data arrives";
    // The new photo is present at the end, so the emptying must come before the downloads are
    // saved. The other way round it would delete the photo just fetched.
    device->advance(500);
    EXPECT_FALSE(fs::exists(fs::path(tmp()) / "old.jpg"));
    EXPECT_FALSE(fs::exists(fs::path(tmp()) / "script.json"));
    EXPECT_TRUE(fs::exists(fs::path(tmp()) / "episode/keep.jpg"));
    EXPECT_TRUE(fs::exists(fs::path(tmp()) / "a.jpg"));
    EXPECT_EQ(progress, std::vector<double>{1});
}

// Two moments are covered: the first game is overtaken while its photo is downloading, then while
// its game data is still on the way. In both, its callback must stay silent and the record must
// belong to the second game.
TEST_F(GameTest, AnEarlierGamesDataAndDownloadsNoLongerCount) {
    // The first game's photo is slow; the second game starts meanwhile.
    answer(kGameDataKey, Json::array({gameDataAnswer(Json::array({person("slow", 1000)})),
                                      gameDataAnswer(Json::array({person("quick", 3000)}))}));
    answer("GET photos/slow.jpg", photoAnswer(1000, 500));
    answer("GET photos/quick.jpg", photoAnswer(3000, 100));
    // A list of its own, because start() reports to the shared one and a late report of the first
    // game could not be told apart there.
    std::vector<double> first;
    game().new_(std::nullopt, false, [&](double p) { first.push_back(p); });
    // After 50 ms the first game's data is in and its 500 ms photo is still running when the
    // second game begins.
    device->advance(50);
    start();
    device->advance(1000);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(progress, std::vector<double>{1});
    // 3000 and not 4000: the slow photo's 1000 bytes must not be added to the new game's count
    // when it finishes.
    EXPECT_EQ(game().downloaded, 3000);
    EXPECT_EQ(game().persons.size(), 1u);
    EXPECT_EQ(game().persons[0].name, "Personne quick");

    // A first game's data that arrives after the second was asked for is dropped too.
    answer(kGameDataKey, Json::array({gameDataAnswer(Json::array({person("slow", 0)}), 32, 400),
                                      gameDataAnswer(Json::array({person("quick", 0)}), 32, 10)}));
    first.clear();
    // Both requests are open at once, and the answers come in reverse: the second game's after 10
    // ms, the first one's after 400 ms. A late answer must not overwrite the newer record.
    game().new_(std::nullopt, false, [&](double p) { first.push_back(p); });
    start();
    device->advance(1000);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(progress, std::vector<double>{1});
    EXPECT_EQ(game().persons[0].name, "Personne quick");
}

// The index starts at 1 and names the next question to deal, so position 33 is the last of 33.
// Dealing again is only a matter of setting the index back.
TEST_F(GameTest, FeedIsDealtInOrderAndCanBeDealtAgain) {
    answer(kGameDataKey, gameDataAnswer(Json::array({person("a", 0)}), 33));
    start();
    device->advance(100);
    ASSERT_EQ(game().questions.size(), 33u);
    // Deals through nextQuestion(), which moves the index by one each time. An empty result is
    // written as "none", so a feed that ends early shows up in the comparison.
    auto deal4 = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < 4; ++i) {
            auto q = game().nextQuestion();
            out.push_back(q ? q->question : "none");
        }
        return out;
    };
    const std::vector<std::string> firstFour = {"Question 1", "Question 2", "Question 3",
                                                "Question 4"};
    EXPECT_EQ(deal4(), firstFour);
    EXPECT_EQ(game().currentQuestionsIndex, 5);
    game().currentQuestionsIndex -= 4;  // after a joker
    EXPECT_EQ(deal4(), firstFour);
    game().currentQuestionsIndex = 33;
    ASSERT_TRUE(game().questionAt(33));
    EXPECT_EQ(game().nextQuestion()->question, "Question 33");
    // The index still moves on when there is nothing to deal: 33 becomes 34 with the last question
    // and 35 with the empty result.
    EXPECT_FALSE(game().nextQuestion()) << "nothing past the end";
    EXPECT_EQ(game().currentQuestionsIndex, 35);
    // The question holds person 1, which is the first entry of the persons list: the index must be
    // lowered by one for the lookup.
    auto asker = game().personOf(game().questions[0]);
    ASSERT_TRUE(asker);
    EXPECT_EQ(asker->name, "Personne a");
}

// The accessors take the round from the level, which starts at 1, while the tables start at 0:
// level 2 reads entry 1. No game is started, so the record's own start values are used.
TEST_F(GameTest, BetAccessorsReadAndWriteTheCurrentRoundsStatuses) {
    EXPECT_EQ(game().getBets(), (std::vector<int>{5, 10, 20}));
    game().level = 2;
    EXPECT_EQ(game().getBets(), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(game().getBetStatus(10), Game::betAvailable);
    game().setBetStatus(10, Game::betWon);
    EXPECT_EQ(game().availableBets[1][10], Game::betWon);
    // The value 10 exists in both rounds, which makes it the one to show a write landing in the
    // wrong table.
    EXPECT_EQ(game().availableBets[0][10], Game::betAvailable) << "round one keeps its own";
    for (int v : {20, 30, 40}) EXPECT_EQ(game().getBetStatus(v), Game::betAvailable) << v;
    EXPECT_EQ(game().getBetStatus(10), Game::betWon);

    // The opponent's statuses are a separate table: marking 30 there leaves the player's own 30
    // available.
    game().setOpponentBetStatus(30, Game::betLost);
    EXPECT_EQ(game().getOpponentBetStatus(30), Game::betLost);
    EXPECT_EQ(game().getBetStatus(30), Game::betAvailable);
    const auto before = game().opponentAvailableBets;
    game().setOpponentBetStatus(std::nullopt, Game::betWon);
    EXPECT_EQ(game().opponentAvailableBets, before) << "no value: nothing changes";
    EXPECT_EQ(game().getOpponentBets(), (std::vector<int>{10, 20, 30, 40}));

    // Only two rounds have bet tables. At level 3 the accessors must return an empty list instead
    // of reading past the second entry.
    game().level = 3;
    EXPECT_TRUE(game().getBets().empty()) << "no bets in the final";
    EXPECT_TRUE(game().getOpponentBets().empty());
}

// Unlike new_(), this resets the playing flag, level, question and bets only. Score and bet
// statuses keep their values, and no game data is asked for.
TEST_F(GameTest, PlayAlongPreparationTouchesOnlyItsFields) {
    game().score = 70;
    game().level = 3;
    game().question = 2;
    game().availableBets[1][40] = Game::betWon;
    game().bets[0] = {1};
    game().isPlaying = false;
    game().newPlayAlong();
    EXPECT_TRUE(game().isPlaying);
    EXPECT_EQ(game().level, 1);
    EXPECT_EQ(game().question, 1);
    EXPECT_EQ(game().bets[0], (std::vector<int>{5, 10, 20}));
    EXPECT_EQ(game().score, 70);
    EXPECT_EQ(game().availableBets[1][40], Game::betWon);
    EXPECT_EQ(sentTo("game/data"), 0);
}

// ---------------------------------------------------------------- malformed game data

struct BadCase {
    // Names the case in the failure output, since all cases run through one test body.
    std::string what;
    Json answer;
};

// Starts from a valid answer and lets the caller spoil one thing, so the alert can only come from
// that change. The sizes of 0 avoid downloads, and 32 or 8 questions are the exact minimum, so
// removing one is already too few.
Json withGameData(const std::function<void(Json&)>& spoil, bool duel = false) {
    Json body = gameDataBody(Json::array({person("a", 0), person("b", 0)}), feed(duel ? 8 : 32, 2));
    spoil(body);
    return {{"status", 200}, {"body", body}};
}

std::vector<BadCase> badCases() {
    // For bodies given as plain text, which need not be JSON at all.
    auto raw = [](std::string text) { return Json{{"status", 200}, {"raw", std::move(text)}}; };
    // Hands the caller the first question only. The other 31 stay valid, so one bad entry must be
    // enough to refuse the whole answer.
    auto question0 = [](std::function<void(Json&)> f) {
        return withGameData([f](Json& b) { f(b["data"]["gameData"]["questions"][0]); });
    };
    // The same for the first asker, with the second one left valid.
    auto person0 = [](std::function<void(Json&)> f) {
        return withGameData([f](Json& b) { f(b["data"]["gameData"]["persons"][0]); });
    };
    // The brackets match, so this is well-formed JSON with 200000 levels. Code that called itself
    // once per level could run out of stack.
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The cases go from the outside in: transport, text, envelope, game data, then single records.
    // There are two askers, so index 3 is the first past the end and 0 is below the first. The
    // huge index is the largest 64-bit unsigned value, which would turn into -1 if narrowed to a
    // signed number.
    return {
        {"transport error", {{"transportError", true}}},
        {"no body", raw("")},
        {"not JSON", raw("pas du JSON")},
        {"an HTML page", raw("<html><body>502 Bad Gateway</body></html>")},
        {"JSON cut short", raw(gameDataBody(Json::array(), feed(32, 1)).dump().substr(0, 200))},
        {"a JSON array", raw("[]")},
        {"a JSON number", raw("42")},
        {"huge text", raw(std::string(16 << 20, '{'))},
        {"deeply nested", raw(deep)},
        {"the back-end's refusal",
         withGameData([](Json& b) { b["error"] = "Partie indisponible"; })},
        {"no error", withGameData([](Json& b) { b.erase("error"); })},
        {"error not a text", withGameData([](Json& b) { b["error"] = true; })},
        {"no data", withGameData([](Json& b) { b.erase("data"); })},
        {"data a text", withGameData([](Json& b) { b["data"] = "gameData"; })},
        {"data an array", withGameData([](Json& b) { b["data"] = Json::array({1}); })},
        {"no gameData", withGameData([](Json& b) { b["data"].erase("gameData"); })},
        {"gameData an array", withGameData([](Json& b) { b["data"]["gameData"] = Json::array(); })},
        {"no persons", withGameData([](Json& b) { b["data"]["gameData"].erase("persons"); })},
        {"persons an object",
         withGameData([](Json& b) { b["data"]["gameData"]["persons"] = Json::object(); })},
        {"no questions", withGameData([](Json& b) { b["data"]["gameData"].erase("questions"); })},
        {"questions a text",
         withGameData([](Json& b) { b["data"]["gameData"]["questions"] = "q"; })},
        {"a person not an object", person0([](Json& p) { p = "Personne"; })},
        {"a person without name", person0([](Json& p) { p.erase("name"); })},
        {"a person's job a number", person0([](Json& p) { p["job"] = 3; })},
        {"a filesize as text", person0([](Json& p) { p["filesize"] = "1000"; })},
        {"a negative filesize", person0([](Json& p) { p["filesize"] = -5; })},
        {"a photo address missing", person0([](Json& p) { p.erase("photo"); })},
        {"a question not an object", question0([](Json& q) {
             q = Json::array({1, 2});
         })},
        {"a question with three answers", question0([](Json& q) { q["answers"].erase(3); })},
        {"a question with five answers", question0([](Json& q) { q["answers"].push_back("E"); })},
        {"an answer not a text", question0([](Json& q) { q["answers"][2] = 2; })},
        {"answers a text", question0([](Json& q) { q["answers"] = "A B C D"; })},
        {"a question without text", question0([](Json& q) { q.erase("question"); })},
        {"person index 0", question0([](Json& q) { q["person"] = 0; })},
        {"person index past the end", question0([](Json& q) { q["person"] = 3; })},
        {"person index negative", question0([](Json& q) { q["person"] = -1; })},
        {"person index as text", question0([](Json& q) { q["person"] = "1"; })},
        {"person index huge", question0([](Json& q) { q["person"] = 18446744073709551615u; })},
        {"a feed one short of a solo game",
         withGameData([](Json& b) { b["data"]["gameData"]["questions"].erase(31); })},
    };
}

TEST_F(GameTest, MalformedGameDataTakesTheFailureAlertWhoseOkGoesBack) {
    // The screen that the alert's OK must lead back to in every case.
    app->utils->goTo(screens::kGameType);
    device->advance(500);
    fs::create_directories(tmp());
    // Emptying the temporary folder belongs to accepted data only, so this file must outlive all
    // the refused answers.
    std::ofstream(fs::path(tmp()) / "kept.jpg") << "old";
    for (const auto& c : badCases()) {
        SCOPED_TRACE(c.what);
        // Each case opens a screen on top of the game types again, because the OK of the case
        // before has gone back from it. Without this there would be no step back to observe.
        app->utils->goTo(screens::kWebView, engine::Effect::None,
                         {{"url", "about:blank"}, {"title", "x"}});
        device->advance(100);
        answer(kGameDataKey, c.answer);
        const int photos = sentTo("photos/");
        start();
        device->advance(100);
        auto alert = device->ui().currentAlert();
        // Stops the test here when there is no alert, as the next lines read through it.
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "Erreur");
        EXPECT_EQ(alert->text, Api::kGenericError) << "the back-end's own message is not shown";
        EXPECT_EQ(alert->buttons, std::vector<std::string>{"OK"});
        EXPECT_TRUE(progress.empty());
        // The answer must be checked completely before anything is stored: a fault in the last
        // question may not leave the askers already in the record.
        EXPECT_TRUE(game().persons.empty()) << "the record keeps its start values";
        EXPECT_TRUE(game().questions.empty());
        EXPECT_EQ(sentTo("photos/"), photos);
        EXPECT_TRUE(fs::exists(fs::path(tmp()) / "kept.jpg")) << "nothing was emptied";
        device->answerAlert("OK");
        // Gives the change of screen time to finish before the current scene is read.
        device->advance(500);
        EXPECT_EQ(device->scenes().currentSceneName(), screens::kGameType);
        EXPECT_FALSE(device->ui().currentAlert());
    }
}

// The minimum depends on the kind of game, and there is no exact number to meet: a solo game also
// takes far more than its 32 questions.
TEST_F(GameTest, ADuelNeedsEightQuestionsAndABigFeedIsFine) {
    // Index 7 is the last of the duel's eight questions, which leaves seven, one too few.
    answer("GET api/game/data/r1",
           withGameData([](Json& b) { b["data"]["gameData"]["questions"].erase(7); }, true));
    start(std::string("r1"), true);
    device->advance(100);
    ASSERT_TRUE(device->ui().currentAlert());
    EXPECT_EQ(device->ui().currentAlert()->text, Api::kGenericError);
    // The alert has to be closed first, or the check below would still find it and not tell
    // whether the big feed raised one.
    device->answerAlert("OK");

    answer(kGameDataKey, gameDataAnswer(Json::array({person("a", 0)}), 5000));
    start();
    device->advance(100);
    EXPECT_FALSE(device->ui().currentAlert());
    EXPECT_EQ(progress, std::vector<double>{1});
    EXPECT_EQ(game().questions.size(), 5000u);
}

}  // namespace
}  // namespace quiz::testing
