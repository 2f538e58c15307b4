// The broadcast play-along against the real server on 127.0.0.1: episode data, answers scored
// from the script, ranks, the episode's files, and the episode commands run beside it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <optional>
#include <sstream>

#include "server/cli.hpp"
#include "server/episodes.hpp"
#include "server/http_server.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// Import source for the tests. Those that need a damaged folder copy it first, so this one stays
// as it is for the next test.
const fs::path kEpisode = fixtures() / "episode";
// Public base expected at the front of the addresses in the play-along data. The name is never
// resolved: download() cuts it off and asks the local server for the rest.
const std::string kPublic = "http://quizoria.test";
// The fixture's script: question n has its right answer at "ABCD"[(n - 1) % 4].
char rightChoice(int question) {
    // Questions count from 1, hence the minus one: question 5 gives index 0, 'A', and question 8
    // gives index 3, 'D'.
    return "ABCD"[(question - 1) % 4];
}
char wrongChoice(int question) {
    // Takes the letter after the right one and wraps round: question 4 is right at index 3, 'D',
    // and wrong at index 0, 'A'. The two indexes differ by one modulo 4, so they can't meet.
    return "ABCD"[question % 4];
}

std::string readBytes(const fs::path& path) {
    // Binary mode keeps the bytes untouched on each platform, since the result is compared with
    // served bodies and announced file sizes. A file that can't be opened yields an empty string,
    // not an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Outcome of one command: its exit status and what it wrote to each stream. cli() sets the status
// to 2 when the command line itself is refused; otherwise it is whatever runCommand returned.
struct CliRun {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs an HttpServer over the base fixture's service, so requests cross a real socket while the
// tests move the clock by hand. Commands go through cli() and reach the server by way of the
// shared data folder. Tests usually call importAndOpen() first, because atPosition() and
// intoCountdown() count from the onAirMs it records.
class PlayAlong : public ServiceFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first, as start() is handed the service it prepares.
        ServiceFixture::SetUp();
        // Port 0 lets the system pick a free port, so runs side by side don't collide; call() asks
        // the server which one it got.
        server = std::make_unique<HttpServer>(ServerLimits{}, "127.0.0.1", 0, 2);
        server->start(*service);
    }
    void TearDown() override {
        // The server goes before the base fixture takes down the service it was started on.
        server.reset();
        ServiceFixture::TearDown();
    }

    // Sends one request over a connection of its own and returns the whole response, whatever its
    // status. The target goes out exactly as written, with no normalising, which the tests on odd
    // paths depend on. Connection, write and read failures throw and so fail the test.
    http::response<http::string_body> call(http::verb verb, const std::string& target,
                                           const std::string& body = "") {
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(10));
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        http::request<http::string_body> request{verb, target, 11};
        request.set(http::field::host, "127.0.0.1");
        if (!body.empty()) request.set(http::field::content_type, "application/json");
        request.body() = body;
        // Derives the length header from the body, so it has to come after the body is set.
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response;
    }
    // For routes that answer with a JSON envelope. A refusal by the game still arrives as status
    // 200 with its text in "error", so tests compare that field, not the status. A null body sends
    // none at all. The checks are EXPECT because ASSERT can't be used in a function that returns a
    // value.
    Json api(http::verb verb, const std::string& route, const Json& body = Json()) {
        auto response = call(verb, "/api/" + route, body.is_null() ? "" : body.dump());
        EXPECT_EQ(response.result_int(), 200) << route;
        // With exceptions off, text that isn't JSON gives a discarded value, which is_object()
        // then reports as false.
        Json value = Json::parse(response.body(), nullptr, false);
        EXPECT_TRUE(value.is_object()) << response.body();
        return value.is_object() ? value : Json{{"error", "<not an envelope>"}};
    }
    /// A download by an absolute address of the play-along data.
    http::response<http::string_body> download(const std::string& url) {
        // rfind with position 0 tests for a prefix: it gives 0 only if the address begins with the
        // public base.
        EXPECT_EQ(url.rfind(kPublic, 0), 0u) << url;
        return call(http::verb::get, url.substr(kPublic.size()));
    }

    /// quizoria-server with the test's data folder, run in this process beside the server:
    /// a store of its own on the same SQLite file, as another process would have.
    CliRun cli(std::vector<std::string> args) {
        // Added after the caller's own words, so each command works on this test's folder. The
        // vector is taken by value and the caller's list stays unchanged.
        args.push_back("--data");
        args.push_back(dir->path().string());
        CliRun run;
        std::ostringstream out, err;
        auto line = parseCommandLine(args, err);
        if (!line) {
            // Status 2 marks a command line that wasn't understood, which keeps it apart from the
            // 1 that the tests expect when a well-formed command fails.
            run.status = 2;
        } else {
            run.status = runCommand(*line, out, err);
        }
        run.out = out.str();
        run.err = err.str();
        return run;
    }
    // A successful import prints the new number alone on standard output, so "1\n" reads straight
    // into 1. On failure the check is recorded and 0 returned, and the test goes on.
    std::int64_t importEpisode(const fs::path& folder = kEpisode) {
        CliRun run = cli({"episode", "import", folder.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status == 0 ? std::stoll(run.out) : 0;
    }
    /// Imports the fixture and opens it; its programme starts now on the service's clock.
    std::int64_t importAndOpen() {
        const std::int64_t id = importEpisode();
        EXPECT_EQ(cli({"episode", "open", std::to_string(id)}).status, 0);
        // Writes the programme's start from the service's clock, the same clock the tests move, so
        // that positions reckoned here and on the server share one origin.
        EXPECT_TRUE(storage->setEpisodeOnAir(id, clock.nowMs()));
        onAirMs = clock.nowMs();
        return id;
    }
    /// The fixture script as the rules read it.
    static const EpisodeScript& rules() {
        // Built on the first call and kept for the later ones. If the fixture's script were
        // refused, std::get would throw, as the result would hold the other alternative.
        static const EpisodeScript script = [] {
            auto read = readEpisodeScript(Json::parse(readBytes(kEpisode / "script.json")));
            return std::get<EpisodeScript>(read);
        }();
        return script;
    }
    /// Moves the service's clock to a moment of the broadcast, in ms from the programme's
    /// start (the episode's programme started at onAirMs, with no break since).
    void atPosition(double positionMs) {
        // Turns an absolute position into a step for the clock: at 20000 ms into the programme,
        // asking for 134000 advances by 114000. The step may be negative, and tests rely on that
        // when a later player answers an earlier question. Fractions of a millisecond are dropped.
        clock.advanceMs(onAirMs + static_cast<std::int64_t>(positionMs) - clock.nowMs());
    }
    /// ... this long after the start of a question's countdown.
    void intoCountdown(int question, double ms) {
        // Questions count from 1 and chronoMs from 0. With question 1 starting at 134000,
        // intoCountdown(1, 1000) lands at 135000.
        atPosition(rules().chronoMs[static_cast<std::size_t>(question - 1)] + ms);
    }

    Json data(const std::string& user) { return api(http::verb::get, "playAlong/data/" + user); }
    // The usual way to answer: moves the clock first, then sends. A response time of 2000 puts the
    // clock 2100 ms into the countdown, so the claimed time agrees with the arrival and is kept.
    // Use chooseNow() where the moment of arrival is itself under test.
    Json choose(std::int64_t episode, const std::string& user, int question, char choice,
                std::optional<int> bet, double responseMs = 2000, int claimedPoint = 0) {
        // Answered in its window: as the player would, once the countdown has run that long.
        intoCountdown(question, std::max(responseMs, 0.0) + 100);
        return chooseNow(episode, user, question, choice, bet, responseMs, claimedPoint);
    }
    /// An answer at the clock as it stands.
    Json chooseNow(std::int64_t episode, const std::string& user, int question, char choice,
                   std::optional<int> bet, double responseMs = 2000, int claimedPoint = 0) {
        // Sends the claimed points along with the answer, so that a test can lie about them and
        // check that they change nothing.
        Json body = {{"idEpisode", episode},
                     {"idUser", user},
                     {"deviceID", "device-1"},
                     {"question", question},
                     {"choice", std::string(1, choice)},
                     {"responseTime", responseMs},
                     {"point", claimedPoint}};
        // Without a bet the key is left out altogether, not sent as null or 0.
        if (bet) body["bet"] = *bet;
        return api(http::verb::post, "playAlong/choice", body);
    }
    // The question is sent only when given. Naming question 11 at its reveal makes the server
    // settle an unanswered final for this player, so asking for a rank can change the score.
    Json rank(std::int64_t episode, const std::string& user, std::optional<int> question = {}) {
        Json body = {{"idEpisode", episode}, {"idUser", user}};
        if (question) body["question"] = *question;
        return api(http::verb::post, "playAlong/rank", body);
    }

    // Only gives the streams something to be built on; the calls are synchronous and nothing runs
    // it.
    asio::io_context io;
    // Origin for atPosition(). It knows nothing of breaks, so a test that holds one must add the
    // break's length itself.
    std::int64_t onAirMs = 0;
    std::unique_ptr<HttpServer> server;
};

}  // namespace

TEST_F(PlayAlong, DataIsClosedUntilAnEpisodeOpensThenGivesItsFilesAndTheStanding) {
    const std::string lea = registerPlayer("lea", "lea@exemple.ch");
    // Being closed is not an error: the envelope still says "OK", and "start" is what tells the
    // app to wait.
    const Json closed = {
        {"message", "L'émission n'a pas encore commencé. Revenez à l'heure de la diffusion."},
        {"start", false}};
    EXPECT_EQ(data(lea), (Json{{"error", "OK"}, {"data", closed}})) << "no episode at all";
    const std::int64_t id = importEpisode();
    EXPECT_EQ(data(lea)["data"], closed) << "imported episodes start closed";

    ASSERT_EQ(cli({"episode", "open", std::to_string(id)}).status, 0);
    Json open = data(lea);
    ASSERT_EQ(open["error"], "OK");
    // Refers into "open", which later requests don't touch, so the addresses can still be tried
    // once the episode is closed.
    const Json& d = open["data"];
    EXPECT_EQ(d["start"], true);
    EXPECT_EQ(d["message"], "L'émission a commencé ! Touchez ici pour jouer.");
    EXPECT_EQ(d["idEpisode"], id);
    EXPECT_EQ(d["rank"], 0) << "no answer yet";
    EXPECT_EQ(d["score"], 0);
    EXPECT_EQ(d["bets"], Json::array());
    // Every address is absolute, below the public base, and serves the announced bytes.
    const std::string base = kPublic + "/episodes/" + std::to_string(id) + "/";
    // The folder's episode.fpr is served under another name, fingerprint.fpr.
    EXPECT_EQ(d["fingerprint"]["url"], base + "fingerprint.fpr");
    EXPECT_EQ(d["script"]["url"], base + "script.json");
    ASSERT_EQ(d["photos"].size(), 1u);
    EXPECT_EQ(d["photos"][0]["filename"], "alice.jpg");
    // The script comes without its right answers (see the reveal's test).
    const std::pair<const Json*, std::string> files[] = {
        {&d["fingerprint"], readBytes(kEpisode / "episode.fpr")},
        {&d["script"], rules().served},
        {&d["photos"][0], readBytes(kEpisode / "photos" / "alice.jpg")},
    };
    // Checks the body first, then that the announced size is that of the bytes served, which for
    // the script differs from the file in the folder.
    for (const auto& [entry, bytes] : files) {
        auto file = download((*entry)["url"]);
        EXPECT_EQ(file.result_int(), 200) << (*entry)["url"];
        EXPECT_EQ(file.body(), bytes);
        EXPECT_EQ((*entry)["filesize"], bytes.size());
    }
    EXPECT_EQ(download(d["photos"][0]["url"])[http::field::content_type], "image/jpeg");

    // The command uses its own store on the same file, so the running server must notice the
    // change on its next request, for the data and for the files alike.
    ASSERT_EQ(cli({"episode", "close", std::to_string(id)}).status, 0);
    EXPECT_EQ(data(lea)["data"], closed);
    EXPECT_EQ(download(d["script"]["url"]).result_int(), 404) << "a closed episode's files go";

    // Opening again is allowed after a close, and the given message replaces the default one.
    ASSERT_EQ(cli({"episode", "open", std::to_string(id), "--message", "C'est parti !"}).status, 0);
    EXPECT_EQ(data(lea)["data"]["message"], "C'est parti !");
}

TEST_F(PlayAlong, OnlyTheEpisodeOpenedLastIsServed) {
    const std::int64_t first = importAndOpen();
    // The first episode stays open; the second merely takes its place. onAirMs now belongs to the
    // second.
    const std::int64_t second = importAndOpen();
    const std::string lea = registerPlayer("lea", "lea@exemple.ch");
    EXPECT_EQ(data(lea)["data"]["idEpisode"], second);
    // Refused although this episode is still marked open: answers are taken for the served one
    // alone.
    EXPECT_EQ(choose(first, lea, 1, 'A', 5)["error"],
              "Cette émission n'est pas ouverte au jeu en ce moment.");
    EXPECT_EQ(
        call(http::verb::get, "/episodes/" + std::to_string(first) + "/script.json").result_int(),
        404);
    ASSERT_EQ(cli({"episode", "close", std::to_string(second)}).status, 0);
    EXPECT_EQ(data(lea)["data"]["idEpisode"], first) << "the other open one takes over";
    const CliRun list = cli({"episode", "list"});
    EXPECT_NE(list.out.find("#" + std::to_string(first) + "  ouvert (servi)"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("#" + std::to_string(second) + "  fermé"), std::string::npos);
}

TEST_F(PlayAlong, UnknownPlayersAreRefusedEverywhere) {
    const std::int64_t id = importAndOpen();
    // Never registered in this test, so the refusal comes from the player and not from the
    // episode, which is open.
    const std::string unknown = "0123456789abcdef0123456789abcdef";
    const std::string refused = "Joueur inconnu. Merci de vous reconnecter.";
    EXPECT_EQ(data(unknown)["error"], refused);
    EXPECT_EQ(choose(id, unknown, 1, 'A', 5)["error"], refused);
    EXPECT_EQ(rank(id, unknown)["error"], refused);
    EXPECT_EQ(
        api(http::verb::post, "playAlong/choice",
            {{"idEpisode", id}, {"question", 1}, {"choice", "A"}, {"responseTime", 1}})["error"],
        refused)
        << "no idUser at all";
    // A signed-out app asks with -1: it is told to sign in rather than left waiting.
    EXPECT_EQ(data("%2d1")["data"],
              (Json{{"message", "Connectez-vous pour jouer en même temps que l'émission."},
                    {"start", false},
                    {"onAir", true}}));
}

TEST_F(PlayAlong, PointsComeFromTheScriptWhateverTheAppClaims) {
    const std::int64_t id = importAndOpen();
    const std::string lea = registerPlayer("lea", "lea@exemple.ch");
    struct Case {
        int question;
        bool right;
        std::optional<int> bet;
        int claimed;  // what a lying app says it won
        int points;   // what the server counts
    };
    // The score runs 5, 5, 15, 15, 35, 55, 55, 85, 95, 95. Claims lie in both directions: question
    // 1 claims 500 and counts 5, question 3 claims 0 and counts 10.
    const Case cases[] = {
        {1, true, 5, 500, 5},
        {2, false, 5, 5, 0},
        {3, true, 10, 0, 10},
        {4, false, 10, 10, 0},
        {5, true, 20, 20, 20},
        {6, true, 20, 99, 20},
        {7, false, 40, 40, 0},
        {8, true, 30, 300, 30},
        {9, true, 10, 10, 10},
        {10, true, std::nullopt, 20, 0},  // no bet left to play: the answer counts for nothing
    };
    int score = 0;
    for (const Case& c : cases) {
        const char choice = c.right ? rightChoice(c.question) : wrongChoice(c.question);
        Json answer = choose(id, lea, c.question, choice, c.bet, 1500, c.claimed);
        ASSERT_EQ(answer["error"], "OK") << "question " << c.question << ": " << answer.dump();
        EXPECT_EQ(answer["data"]["rank"], 1);
        score += c.points;
        EXPECT_EQ(data(lea)["data"]["score"], score) << "after question " << c.question;
    }
    // The bets come back from the answers, values as text, with the server's points.
    const Json bets = data(lea)["data"]["bets"];
    // Ten answers but nine bets: question 10 was accepted without one and leaves no entry.
    ASSERT_EQ(bets.size(), 9u);
    // A lost bet stays listed with 0 points, which shows that it has been used up.
    EXPECT_EQ(bets[6], (Json{{"question", 7}, {"value", "40"}, {"point", 0}}));
    EXPECT_EQ(bets[7], (Json{{"question", 8}, {"value", "30"}, {"point", 30}}));
    EXPECT_EQ(bets[0], (Json{{"question", 1}, {"value", "5"}, {"point", 5}}));
}

TEST_F(PlayAlong, AnAnswerCountsOnceAndTheFirstOneStays) {
    const std::int64_t id = importAndOpen();
    const std::string lea = registerPlayer("lea", "lea@exemple.ch");
    // The first answer is wrong on purpose: had a later right one replaced it, the score would no
    // longer be 0.
    ASSERT_EQ(choose(id, lea, 8, wrongChoice(8), 40)["error"], "OK");
    // Tries the same letter again as well as the right one. choose() puts the clock back inside
    // question 8's window each time, so being late can't be the cause of the refusal.
    for (char choice : {'A', 'B', 'C', 'D'})
        EXPECT_EQ(choose(id, lea, 8, choice, 40)["error"],
                  "Vous avez déjà répondu à cette question.");
    EXPECT_EQ(choose(id, lea, 8, rightChoice(8), 10)["error"],
              "Vous avez déjà répondu à cette question.");
    const Json d = data(lea)["data"];
    EXPECT_EQ(d["score"], 0);
    EXPECT_EQ(d["bets"], (Json::array({{{"question", 8}, {"value", "40"}, {"point", 0}}})));
}

TEST_F(PlayAlong, RefusesAnswersTheShowCannotHave) {
    const std::int64_t id = importAndOpen();
    const std::string lea = registerPlayer("lea", "lea@exemple.ch");
    // Sets up the bets for the cases below: 10 is used in round one and 20 in round two, for a
    // score of 30.
    ASSERT_EQ(choose(id, lea, 3, rightChoice(3), 10)["error"], "OK");
    ASSERT_EQ(choose(id, lea, 7, rightChoice(7), 20)["error"], "OK");
    struct Case {
        Json body;  // merged over a valid answer to question 9 with a bet of 30
        std::string error;
    };
    // Each case changes one field of a body that would otherwise be accepted. The unchanged
    // choice, 'A', is also the right answer to question 9, so a case let through by mistake on
    // that question could show up in the score.
    const Case cases[] = {
        {{{"question", 0}}, "Cette question ne fait pas partie de l'émission."},
        {{{"question", 12}}, "Cette question ne fait pas partie de l'émission."},
        {{{"question", "neuf"}}, "Cette question ne fait pas partie de l'émission."},
        {{{"choice", "E"}}, "La réponse doit être A, B, C ou D."},
        {{{"choice", "a"}}, "La réponse doit être A, B, C ou D."},
        {{{"choice", "AB"}}, "La réponse doit être A, B, C ou D."},
        {{{"bet", 5}}, "Une mise de 5 points n'existe pas dans cette manche."},
        {{{"bet", 20}}, "Vous avez déjà misé 20 points dans cette manche."},
        // Outside its window on the broadcast clock (question 9's countdown runs).
        {{{"question", 2}}, "Le temps de réponse à cette question est écoulé."},
        {{{"question", 10}}, "Cette question n'est pas encore posée."},
        {{{"responseTime", -1}},
         "La requête est mal formée. Merci de mettre à jour l'application."},
        {{{"responseTime", "vite"}},
         "La requête est mal formée. Merci de mettre à jour l'application."},
        {{{"idEpisode", id + 1}}, "Cette émission n'est pas ouverte au jeu en ce moment."},
    };
    // Fixed once for the whole loop: question 9 is open, question 2 is long over and question 10
    // is still to come.
    intoCountdown(9, 1000);
    for (const Case& c : cases) {
        Json body = {{"idEpisode", id}, {"idUser", lea},       {"question", 9},
                     {"choice", "A"},   {"responseTime", 800}, {"bet", 30}};
        // Replaces the keys the case names and keeps the rest.
        body.update(c.body);
        EXPECT_EQ(api(http::verb::post, "playAlong/choice", body)["error"], c.error)
            << c.body.dump();
    }
    // 10 from question 3 plus 20 from question 7.
    EXPECT_EQ(data(lea)["data"]["score"], 30) << "nothing refused was counted";
    // Round one's 10 does not use up round two's; a numeric text is a number too.
    EXPECT_EQ(api(http::verb::post, "playAlong/choice",
                  {{"idEpisode", std::to_string(id)},
                   {"idUser", lea},
                   {"question", "9"},
                   {"choice", std::string(1, rightChoice(9))},
                   {"responseTime", 800},
                   {"bet", 10}})["error"],
              "OK");
    // The 30 from before plus this bet of 10.
    EXPECT_EQ(data(lea)["data"]["score"], 40);

    ASSERT_EQ(cli({"episode", "close", std::to_string(id)}).status, 0);
    EXPECT_EQ(choose(id, lea, 10, 'A', 30)["error"],
              "Cette émission n'est pas ouverte au jeu en ce moment.");
}

TEST_F(PlayAlong, TheFinalDoublesARightScoreAndHalvesAWrongOneRoundingUp) {
    const std::int64_t id = importAndOpen();
    // Right answers before the final, as (question, bet): 75 = 5 + 10 + 20 + 40.
    const std::vector<std::pair<int, int>> to75 = {{1, 5}, {3, 10}, {5, 20}, {8, 40}};
    // An even total, 20 + 40, where halving needs no rounding.
    const std::vector<std::pair<int, int>> to60 = {{5, 20}, {8, 40}};
    struct Case {
        const char* nickname;
        std::vector<std::pair<int, int>> before;
        bool right;
        int scoreBefore;
        int scoreAfter;
    };
    // Right doubles, 75 to 150. Wrong halves: 75 gives 37.5, counted as 38, and 60 gives 30.
    // Doubling nothing stays at 0.
    const Case cases[] = {
        {"juste", to75, true, 75, 150},
        {"faux", to75, false, 75, 38},  // the app shows half of 75 rounded up
        {"pair", to60, false, 60, 30},
        {"zero", {}, true, 0, 0},
    };
    for (const Case& c : cases) {
        // A new player for each case, because the loop takes the clock back from the final to
        // earlier questions and an answer can be given only once.
        const std::string user =
            registerPlayer(c.nickname, std::string(c.nickname) + "@exemple.ch");
        for (const auto& [question, bet] : c.before) {
            ASSERT_EQ(choose(id, user, question, rightChoice(question), bet)["error"], "OK");
        }
        ASSERT_EQ(data(user)["data"]["score"], c.scoreBefore) << c.nickname;
        const char choice = c.right ? rightChoice(11) : wrongChoice(11);
        // The final carries no bet, and its claimed point is ignored like the others.
        EXPECT_EQ(choose(id, user, 11, choice, 0, 900, 1000)["error"], "OK");
        EXPECT_EQ(data(user)["data"]["score"], c.scoreAfter) << c.nickname;
    }
}

TEST_F(PlayAlong, RankFollowsTheEpisodeScoreThenTheTotalAnsweringTime) {
    const std::int64_t id = importAndOpen();
    struct Player {
        const char* nickname;
        int points;         // one right answer to question 5 (20), 3 (10) or 1 (5); 0: none
        double responseMs;  // its answering time
        int rank;
    };
    // Points come first, then the shorter time. The two players at 20 points and 1000 ms share
    // rank 1, and the next takes 3, not 2, since two are ahead. "moyen" is the fastest but one and
    // still comes fourth, on points.
    const Player players[] = {
        {"lent", 20, 3000, 3}, {"rapide", 20, 1000, 1}, {"egal", 20, 1000, 1},
        {"moyen", 10, 500, 4}, {"petit", 5, 100, 5},    {"absent", 0, 0, 0},
    };
    std::vector<std::string> ids;
    for (const Player& p : players) {
        ids.push_back(registerPlayer(p.nickname, std::string(p.nickname) + "@exemple.ch"));
        // Picks a question whose bet is worth the wanted points. The player with 0 falls to
        // question 1 here but sends no answer.
        const int question = p.points == 20 ? 5 : p.points == 10 ? 3 : 1;
        if (p.points > 0) {
            ASSERT_EQ(choose(id, ids.back(), question, rightChoice(question), p.points,
                             p.responseMs)["error"],
                      "OK");
        }
    }
    // Ranks are read in a second loop, once all have answered, as each answer can move the others.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Player& p = players[i];
        const Json answer = rank(id, ids[i]);
        ASSERT_EQ(answer["error"], "OK") << p.nickname;
        if (p.rank == 0) {
            // The rank route gives an empty object here, while the data route reports the same
            // state as rank 0.
            EXPECT_EQ(answer["data"], Json::object()) << "no rank before the first answer";
        } else {
            EXPECT_EQ(answer["data"]["rank"], p.rank) << p.nickname;
        }
        EXPECT_EQ(data(ids[i])["data"]["rank"], p.rank) << p.nickname;
    }
    // A wrong answer adds time but no points: "egal" falls behind "rapide".
    const Json after = choose(id, ids[2], 7, wrongChoice(7), 10, 2000);
    // Its total on the two answers is now 1000 + 2000 = 3000 ms, the same as "lent", so "rapide"
    // alone is ahead and the rank is 2.
    EXPECT_EQ(after["data"]["rank"], 2) << "the answer itself returns the new rank";
    EXPECT_EQ(rank(id, ids[1])["data"]["rank"], 1);
    EXPECT_EQ(rank(id + 5, ids[1])["error"], "Cette émission n'existe pas.");
}

// Question 1's countdown starts at 00:02:14.00 of the fixture's programme; answers are taken
// from 2 s before it to 15 s (the broadcast delay allowed) after its end.
TEST_F(PlayAlong, AnAnswerCountsOnlyInsideItsWindowOnTheBroadcastClock) {
    const std::int64_t id = importAndOpen();
    const double chrono = rules().chronoMs[0];
    // 2 min 14 s is 134000 ms. Checked first because the positions below are built on it.
    ASSERT_DOUBLE_EQ(chrono, 134000);
    struct Case {
        double positionMs;
        const char* error;
    };
    // Pairs sit 100 ms either side of each limit. The window opens at 134000 - 2000 = 132000 and
    // closes at 134000 + 10000 + 15000 = 159000, so 158900 is accepted and 159100 is too late.
    const Case cases[] = {
        {0, "Cette question n'est pas encore posée."},
        {chrono - 2100, "Cette question n'est pas encore posée."},
        {chrono - 1900, "OK"},
        {chrono + 5000, "OK"},
        {chrono + 10000 + 14900, "OK"},  // a television 15 s behind
        {chrono + 10000 + 15100, "Le temps de réponse à cette question est écoulé."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // One player per case, otherwise the second accepted answer would be refused as a repeat.
        const std::string user =
            registerPlayer("p" + std::to_string(n), std::to_string(n) + "@exemple.ch");
        ++n;
        atPosition(c.positionMs);
        EXPECT_EQ(chooseNow(id, user, 1, rightChoice(1), 5, 1000)["error"], c.error)
            << c.positionMs;
    }
}

// A script that answers everything at once, within milliseconds, as the issue's cheater did.
TEST_F(PlayAlong, AScriptAnsweringEverythingAtOnceWinsNothingAheadOfTime) {
    const std::int64_t id = importAndOpen();
    const std::string bot = registerPlayer("bot", "bot@exemple.ch");
    atPosition(rules().chronoMs[0] + 1000);
    int counted = 0;
    // The clock doesn't move during the loop, so question 1 is the only one whose window is open.
    // The answers sent are all right, which leaves the window as the reason for the ten refusals.
    for (int q = 1; q <= 11; ++q)
        counted += chooseNow(id, bot, q, rightChoice(q), q <= 6 ? 20 : 40, 0)["error"] == "OK";
    EXPECT_EQ(counted, 1) << "only the question on the air";
    // Question 1 was sent with a bet of 20 and is accepted, yet counts 5.
    EXPECT_EQ(data(bot)["data"]["score"], 5) << "round one's first bet is 5, whatever is claimed";
}

TEST_F(PlayAlong, TheAnsweringTimeClaimedMustFitWhenTheAnswerArrived) {
    const std::int64_t id = importAndOpen();
    struct Case {
        double arrivedMs;  // after the countdown's start
        double claimedMs;
        double keptMs;
    };
    // The claim is held between the arrival less 15000 and the arrival plus 2000, and to 10000 at
    // most. Arriving at 3000 with 9000 claimed keeps 3000 + 2000 = 5000; arriving at 20000 with 0
    // claimed keeps 20000 - 15000 = 5000. The first case lies within the limits and is kept as
    // sent.
    const Case cases[] = {
        {3000, 2500, 2500},
        {3000, 9000, 5000},     // more than the time since the countdown began (+2 s of slack)
        {20000, 0, 5000},       // less than the time since, minus the 15 s delay allowed
        {12000, 12000, 10000},  // never more than the countdown
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string user =
            registerPlayer("t" + std::to_string(n), "t" + std::to_string(n) + "@exemple.ch");
        ++n;
        intoCountdown(1, c.arrivedMs);
        ASSERT_EQ(chooseNow(id, user, 1, wrongChoice(1), 5, c.claimedMs)["error"], "OK");
        // Question 1 has none before it, so no skipped countdown adds to the total and it equals
        // the time kept for this answer.
        EXPECT_DOUBLE_EQ(storage->episodeStanding(id, user)->totalResponseMs, c.keptMs)
            << c.arrivedMs << " " << c.claimedMs;
    }
}

// Two players level on points: the one who skipped a question does not win on time for it.
TEST_F(PlayAlong, ASkippedQuestionCountsItsWholeCountdownInATie) {
    const std::int64_t id = importAndOpen();
    const std::string answered = registerPlayer("repond", "repond@exemple.ch");
    const std::string skipped = registerPlayer("saute", "saute@exemple.ch");
    ASSERT_EQ(choose(id, answered, 1, wrongChoice(1), 5, 6000)["error"], "OK");
    ASSERT_EQ(choose(id, skipped, 2, wrongChoice(2), 5, 1000)["error"], "OK");
    ASSERT_EQ(choose(id, answered, 2, wrongChoice(2), 5, 1000)["error"], "OK");
    intoCountdown(3, 1000);  // question 1's window has closed for every television
    // 6000 + 1000 = 7000 ms against 11000, with both players at 0 points.
    EXPECT_EQ(rank(id, answered)["data"]["rank"], 1);
    EXPECT_EQ(rank(id, skipped)["data"]["rank"], 2);
    // The whole 10000 ms countdown of question 1 plus 1000 for question 2.
    EXPECT_DOUBLE_EQ(storage->episodeStanding(id, skipped)->totalResponseMs, 11000);
}

// The final unanswered halves the score like a wrong answer, whether the player asks for the
// rank at the reveal or never asks again.
TEST_F(PlayAlong, AnUnansweredFinalHalvesTheScoreOnTheServer) {
    const std::int64_t id = importAndOpen();
    const std::string asks = registerPlayer("demande", "demande@exemple.ch");
    const std::string silent = registerPlayer("muet", "muet@exemple.ch");
    // Both players give the same answers and reach 20 + 40 + 30 + 10 = 100, leaving the final
    // open.
    for (const std::string& user : {asks, silent}) {
        ASSERT_EQ(choose(id, user, 5, rightChoice(5), 20)["error"], "OK");
        ASSERT_EQ(choose(id, user, 8, rightChoice(8), 40)["error"], "OK");
        ASSERT_EQ(choose(id, user, 9, rightChoice(9), 30)["error"], "OK");
        ASSERT_EQ(choose(id, user, 10, rightChoice(10), 10)["error"], "OK");
    }
    ASSERT_EQ(data(asks)["data"]["score"], 100);
    // Question 11's reveal on the broadcast: the app asks for the rank with its question.
    atPosition(rules().resultsMs[10]);
    // Carrying the question is what settles the final now, ahead of the window's end.
    const Json answer = rank(id, asks, 11);
    ASSERT_EQ(answer["error"], "OK");
    EXPECT_EQ(answer["data"]["score"], 50);
    EXPECT_EQ(chooseNow(id, asks, 11, rightChoice(11), 0, 2000)["error"],
              "Vous avez déjà répondu à cette question.")
        << "settled: no answer after the count";
    EXPECT_EQ(data(silent)["data"]["score"], 100) << "the window is still open for others";
    // One millisecond past the end of the window: 10000 of countdown and 15000 of delay. From here
    // the missing answer counts as wrong without any request for it.
    atPosition(rules().chronoMs[10] + 10000 + 15001);
    EXPECT_EQ(data(silent)["data"]["score"], 50);
    EXPECT_EQ(rank(id, silent)["data"]["rank"], 1);
}

TEST_F(PlayAlong, TheScriptIsServedWithoutAnswersWhichAreRevealedAfterTheirCountdown) {
    importAndOpen();
    const std::string lea = registerPlayer("lea", "lea@exemple.ch");
    const Json d = data(lea)["data"];
    const auto script = download(d["script"]["url"]);
    ASSERT_EQ(script.result_int(), 200);
    // "good" is the key that marks the right choice in the imported script. Searching the raw text
    // catches it at any depth.
    EXPECT_EQ(script.body().find("good"), std::string::npos);
    EXPECT_EQ(d["script"]["filesize"], script.body().size());
    const Json served = Json::parse(script.body());
    // Taking the answers out must leave the questions and their four choices in place.
    EXPECT_EQ(served["stage"]["section"].size(), 11u);
    EXPECT_EQ(served["stage"]["section"][0]["choiceList"].size(), 4u);

    // 100 ms before the 10000 ms countdown ends: still refused, though the question is on the air.
    intoCountdown(2, 9900);
    EXPECT_EQ(api(http::verb::get, "playAlong/reveal/2")["error"],
              "La bonne réponse n'est pas encore connue.");
    EXPECT_EQ(api(http::verb::get, "playAlong/reveal/3")["error"],
              "La bonne réponse n'est pas encore connue.");
    // The limit belongs to the reveal: at exactly 10000 the answer is given.
    intoCountdown(2, 10000);
    EXPECT_EQ(api(http::verb::get, "playAlong/reveal/2"),
              (Json{{"error", "OK"},
                    {"data", {{"question", 2}, {"choice", std::string(1, rightChoice(2))}}}}));
    EXPECT_EQ(api(http::verb::get, "playAlong/reveal/12")["error"],
              "Cette question ne fait pas partie de l'émission.");
}

// The programme stands still during a break, so every later window moves by its length.
TEST_F(PlayAlong, AnAdvertisingBreakOfAnyLengthMovesTheLaterWindows) {
    const std::int64_t id = importAndOpen();
    const std::string lea = registerPlayer("lea", "lea@exemple.ch");
    // Past question 1's results, so the break falls between two questions.
    atPosition(rules().resultsMs[0] + 5000);
    // Goes through storage with the service's clock, so the break's two ends are exactly 190000 ms
    // apart on the clock that decides the windows.
    ASSERT_TRUE(storage->setEpisodeAds(id, true, clock.nowMs()));
    clock.advanceMs(190000);  // 3 min 10 s of advertising
    ASSERT_TRUE(storage->setEpisodeAds(id, false, clock.nowMs()));
    // Shifts this fixture's origin by the break, as the server does with its windows; without it
    // intoCountdown(2, 1000) would land 190000 ms too early.
    onAirMs += 190000;
    intoCountdown(2, 1000);
    EXPECT_EQ(chooseNow(id, lea, 2, rightChoice(2), 5, 1000)["error"], "OK");
    clock.advanceMs(-190000);  // where question 2 would have been without the break
    EXPECT_EQ(chooseNow(id, lea, 3, rightChoice(3), 10, 1000)["error"],
              "Cette question n'est pas encore posée.");
}

TEST_F(PlayAlong, TheAdvertisingBreakFollowsTheCommandRunBesideTheServer) {
    EXPECT_EQ(api(http::verb::get, "playAlong/endOfAds")["data"]["startSync"], false)
        << "no episode on air";
    const std::int64_t id = importAndOpen();
    const std::string episode = std::to_string(id);
    struct Step {
        std::vector<std::string> command;
        bool startSync;
    };
    // The order matters, as each step starts from the state the last one left. Listing changes
    // nothing, a repeated "on" is accepted, and closing during a break leaves startSync false
    // because no episode is on air.
    const Step steps[] = {
        {{"episode", "list"}, true},
        {{"episode", "ads", episode, "on"}, false},
        {{"episode", "ads", episode, "on"}, false},
        {{"episode", "ads", episode, "off"}, true},
        {{"episode", "ads", episode, "on"}, false},
        {{"episode", "close", episode}, false},
    };
    for (const Step& step : steps) {
        // Run through a second store on the same file, so the next answer shows whether the server
        // picks up a change it didn't make.
        const CliRun run = cli(step.command);
        ASSERT_EQ(run.status, 0) << run.err;
        const Json answer = api(http::verb::get, "playAlong/endOfAds");
        EXPECT_EQ(answer, (Json{{"error", "OK"}, {"data", {{"startSync", step.startSync}}}}))
            << step.command[1] << " " << step.command.back();
    }
    EXPECT_EQ(cli({"episode", "ads", "99", "on"}).status, 1) << "unknown episode";
}

TEST_F(PlayAlong, ServesOnlyTheRegisteredFilesOfTheServedEpisode) {
    const std::int64_t id = importAndOpen();
    const std::string e = "/episodes/" + std::to_string(id) + "/";
    // Covers parent steps written plainly and percent-encoded, folders, a missing photo, and other
    // or malformed episode numbers. episode.json and episode.fpr do exist in the imported folder,
    // but not under those names among the served files.
    const std::string refused[] = {
        e + "../../quizoria.sqlite",
        e + "%2e%2e/%2e%2e/quizoria.sqlite",
        e + "..%2f..%2fquizoria.sqlite",
        e + "photos/missing.jpg",
        e + "photos/",
        e + "photos/../script.json",
        e + "episode.json",
        e + "episode.fpr",
        e,
        "/episodes/" + std::to_string(id + 1) + "/script.json",
        "/episodes/x/script.json",
        "/episodes//script.json",
        "/episodes/" + std::to_string(id),
    };
    for (const std::string& target : refused)
        EXPECT_EQ(call(http::verb::get, target).result_int(), 404) << target;
    // Two files that must be found, so the refusals above can't come from an episode that serves
    // nothing.
    EXPECT_EQ(call(http::verb::get, e + "script.json").result_int(), 200);
    EXPECT_EQ(call(http::verb::get, e + "photos/alice.jpg").result_int(), 200);
}

TEST_F(PlayAlong, ImportRefusesABrokenFolderAndKeepsNothing) {
    // breakIt damages a copy of the fixture in one way; reason is a part of the message expected
    // on the error stream.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> breakIt;
        const char* reason;
    };
    auto write = [](const fs::path& path, const std::string& text) {
        // The temporary stream replaces the file's content and closes at the end of the statement,
        // so the text is on disk before the import reads it.
        std::ofstream(path, std::ios::binary) << text;
    };
    // Parsed once; the cases that change it work on copies of their own.
    const Json script = Json::parse(readBytes(kEpisode / "script.json"));
    const Case cases[] = {
        {"no episode.json", [](const fs::path& f) { fs::remove(f / "episode.json"); },
         "il manque le fichier"},
        {"no title", [&](const fs::path& f) { write(f / "episode.json", R"({"message": "x"})"); },
         "il faut un titre"},
        {"no fingerprint", [](const fs::path& f) { fs::remove(f / "episode.fpr"); },
         "il manque le fichier episode.fpr"},
        {"script not JSON", [&](const fs::path& f) { write(f / "script.json", "{"); },
         "script.json n'est pas du JSON valide"},
        {"three choices",
         [&](const fs::path& f) {
             Json s = script;
             // Index 4 is question 5, and erasing index 3 leaves it three choices.
             s["stage"]["section"][4]["choiceList"].erase(3);
             write(f / "script.json", s.dump());
         },
         "question 5 : il faut exactement 4 réponses"},
        {"no right answer",
         [&](const fs::path& f) {
             Json s = script;
             // Index 10 is question 11, the final: no choice is marked right any more.
             for (Json& c : s["stage"]["section"][10]["choiceList"]) c["good"] = false;
             write(f / "script.json", s.dump());
         },
         "question 11 : aucune réponse n'est marquée"},
        {"unsafe photo name",
         [&](const fs::path& f) { write(f / "photos" / "mon portrait.jpg", "x"); },
         "photos/mon portrait.jpg"},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so one kind of damage doesn't hide another.
        TempDir copy;
        const fs::path folder = copy.path() / "episode";
        fs::copy(kEpisode, folder, fs::copy_options::recursive);
        c.breakIt(folder);
        const CliRun run = cli({"episode", "import", folder.string()});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
        // Nothing on standard output, where a script would look for the new number.
        EXPECT_EQ(run.out, "") << c.what;
    }
    // Checked after all the failures together: none of them left an episode in the list.
    EXPECT_EQ(cli({"episode", "list"}).out, "Aucun épisode.\n");
    const fs::path episodes = dir->path() / "episodes";
    // The folder may be absent or empty, as either means that no copied file remained.
    EXPECT_TRUE(!fs::exists(episodes) || fs::is_empty(episodes)) << "no file left behind";

    // A photo the script names but the folder lacks is only a warning.
    TempDir copy;
    const fs::path folder = copy.path() / "episode";
    fs::copy(kEpisode, folder, fs::copy_options::recursive);
    fs::remove(folder / "photos" / "alice.jpg");
    const CliRun run = cli({"episode", "import", folder.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The number is 1, so the refused imports before it used none up.
    EXPECT_EQ(run.out, "1\n") << "the new number alone on standard output";
    EXPECT_NE(run.err.find("question 1 : la photo « alice.jpg » n'est pas dans photos/"),
              std::string::npos)
        << run.err;
}

TEST(PlayAlongCommandLine, ParsesTheEpisodeCommandsAndRefusesMistakes) {
    std::ostringstream err;
    auto open = parseCommandLine({"episode", "open", "3", "--message", "Bonsoir"}, err);
    ASSERT_TRUE(open) << err.str();
    // The word "episode" is taken off as the command; the operands begin with the action.
    EXPECT_EQ(open->operands, (std::vector<std::string>{"open", "3"}));
    EXPECT_EQ(open->message, "Bonsoir");
    // Options with no command word at all are accepted too.
    auto serve = parseCommandLine({"--episode", "/shows/ep1", "--port", "0"}, err);
    ASSERT_TRUE(serve);
    EXPECT_EQ(serve->settings.episodeDir, "/shows/ep1");
    for (const auto& args : std::vector<std::vector<std::string>>{{"episode", "import", "/f"},
                                                                  {"episode", "close", "3"},
                                                                  {"episode", "ads", "3", "off"},
                                                                  {"episode", "list"}})
        EXPECT_TRUE(parseCommandLine(args, err)) << args[1];
    // Covers a missing or unknown action, a missing number or folder, "ads" without a valid "on"
    // or "off", a word too many, and --message anywhere but with "open".
    const std::vector<std::vector<std::string>> wrong = {
        {"episode"},
        {"episode", "play", "1"},
        {"episode", "open"},
        {"episode", "import"},
        {"episode", "ads", "1"},
        {"episode", "ads", "1", "maybe"},
        {"episode", "list", "extra"},
        {"episode", "close", "1", "--message", "x"},
        {"--message", "x"},
    };
    for (const auto& args : wrong) EXPECT_FALSE(parseCommandLine(args, err)) << args.back();
}

TEST_F(PlayAlong, TheStartUpSettingImportsAndOpensTheEpisodeFolder) {
    // What `serve --episode FOLDER` runs before it takes the first request.
    Settings settings = testSettings(dir->path());
    settings.episodeDir = kEpisode.string();
    std::ostringstream out, err;
    // Called on the storage the running server uses, so the episode is served at once, with no
    // command run beside it.
    ASSERT_TRUE(openStartupEpisode(*storage, settings, out, err)) << err.str();
    EXPECT_EQ(out.str(),
              "quizoria-server: episode #1 « Quizoria, épisode d'essai » imported and open\n");
    EXPECT_EQ(data(registerPlayer("lea", "lea@exemple.ch"))["data"]["idEpisode"], 1);

    settings.episodeDir = (dir->path() / "nowhere").string();
    // A folder that isn't there makes the call return false with the reason on the error stream,
    // rather than throw.
    EXPECT_FALSE(openStartupEpisode(*storage, settings, out, err));
    EXPECT_NE(err.str().find("nowhere n'est pas un dossier"), std::string::npos) << err.str();
}

}  // namespace qz::server::test
