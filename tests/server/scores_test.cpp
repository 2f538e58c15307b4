// Score uploads and the leaderboard.
#include "support.hpp"

namespace qz::server::test {

namespace {
// Plays score uploads and leaderboard reads through the service, and checks them in the JSON
// answers or directly in the storage. Players are registered first, since an upload needs a known
// id. The tests cover which scores count, how ties and the order of the list work out, whose id an
// answer shows, and that the ranks are still there when the store is opened again.
class Scores : public ServiceFixture {};
}  // namespace

TEST_F(Scores, OnlyScoresAGameCanProduceAreCounted) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch");
    struct Case {
        Json score;
        const char* error;
    };
    const char* impossible = "Ce score est impossible : une partie rapporte de 0 à 405 points.";
    const char* notWhole = "Le score doit être un nombre entier.";
    // Both ends of the range count. A whole number written as 120.0 passes and 12.5 does not; 1e12
    // is whole, so it fails on the range instead.
    const Case cases[] = {
        {0, "OK"},
        {405, "OK"},
        {135, "OK"},
        {120.0, "OK"},
        {406, impossible},
        {-5, impossible},
        {1e12, impossible},
        {12.5, notWhole},
        {"100", notWhole},
        {nullptr, notWhole},
        {Json::array(), notWhole},
    };
    std::int64_t expected = 0;
    int games = 0;
    for (const Case& c : cases) {
        Json body = scoreUpload(id, c.score);
        // The null case stands for a body with no score field at all.
        if (c.score.is_null()) body.erase("score");
        EXPECT_EQ(error(post("/api/score", body)), c.error) << c.score.dump();
        if (std::string(c.error) == "OK") {
            // The accepted uploads add up to 0 + 405 + 135 + 120 = 660 over four games; a game of
            // 0 points still counts as played.
            expected += c.score.get<std::int64_t>();
            ++games;
        }
    }
    auto standing = storage->standingOf(id);
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->score, expected);
    EXPECT_EQ(standing->gamesPlayed, games);
}

TEST_F(Scores, UnknownPlayerIsRefused) {
    EXPECT_EQ(error(post("/api/score", scoreUpload("0123", 10))),
              "Joueur inconnu. Merci de vous reconnecter.");
    // An id sent as a number must get the same answer as an unknown one, not a failure.
    EXPECT_EQ(error(post("/api/score", scoreUpload(42, 10))),
              "Joueur inconnu. Merci de vous reconnecter.");
    EXPECT_EQ(error(get("/api/scores/ffffffffffffffffffffffffffffffff")),
              "Joueur inconnu. Merci de vous reconnecter.");
}

TEST_F(Scores, LeaderboardListsBestFirstWithTheOwnRankAndOnlyTheOwnId) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    const std::string b = registerPlayer("bravo", "b@exemple.ch");
    const std::string c = registerPlayer("charlie", "c@exemple.ch");
    const std::string d = registerPlayer("delta", "d@exemple.ch");
    post("/api/score", scoreUpload(a, 100));
    post("/api/score", scoreUpload(b, 300));
    post("/api/score", scoreUpload(c, 100));
    // The second upload lifts charlie from a tie with alpha at 100 to 150 and second place.
    post("/api/score", scoreUpload(c, 50));

    Json answer = envelope(get("/api/scores/" + c));
    ASSERT_EQ(answer["error"], "OK");
    const Json& top = answer["data"]["topScores"];
    // delta has played no game and is listed all the same.
    ASSERT_EQ(top.size(), 4u);
    const char* order[] = {"bravo", "charlie", "alpha", "delta"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(top[i]["userName"], order[i]) << i;
    EXPECT_EQ(top[0]["userScore"], 300);
    EXPECT_EQ(top[1]["userScore"], 150);
    EXPECT_EQ(top[1]["userNumGamesPlayed"], 2);
    EXPECT_EQ(top[1]["idUser"], c) << "the asking player's own entry carries its id";
    // The other entries may not carry the real id of any of the four players.
    for (std::size_t i : {0u, 2u, 3u}) {
        const std::string shown = top[i]["idUser"];
        EXPECT_NE(shown, a);
        EXPECT_NE(shown, b);
        EXPECT_NE(shown, d);
        EXPECT_NE(shown, c);
    }
    EXPECT_EQ(answer["data"]["userScore"]["rank"], 2);
    EXPECT_EQ(answer["data"]["userScore"]["score"], 150);
    // The number of games is a string here, but a number in the list entries above; the app's
    // format has both.
    EXPECT_EQ(answer["data"]["userScore"]["numGamesPlayed"], "2");

    Json fromD = envelope(get("/api/scores/" + d));
    EXPECT_EQ(fromD["data"]["userScore"]["rank"], 4);
    EXPECT_EQ(fromD["data"]["userScore"]["numGamesPlayed"], "0");
    // Now that delta asks, charlie's entry hides the id that charlie saw in it.
    EXPECT_NE(fromD["data"]["topScores"][1]["idUser"], c);
    EXPECT_EQ(fromD["data"]["topScores"][0]["idUser"], top[0]["idUser"])
        << "public ids are stable between requests";
}

TEST_F(Scores, EqualScoresShareARank) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    const std::string b = registerPlayer("bravo", "b@exemple.ch");
    const std::string c = registerPlayer("charlie", "c@exemple.ch");
    post("/api/score", scoreUpload(a, 200));
    post("/api/score", scoreUpload(b, 200));
    EXPECT_EQ(storage->standingOf(a)->rank, 1);
    EXPECT_EQ(storage->standingOf(b)->rank, 1);
    // A rank is one more than the number of players with a higher score: two are ahead, so charlie
    // is third and rank 2 stays empty.
    EXPECT_EQ(storage->standingOf(c)->rank, 3);
}

TEST_F(Scores, SignedOutPlayerGetsTheTopOnly) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    post("/api/score", scoreUpload(a, 20));
    // The app escapes -1 as %2d1.
    for (const char* target : {"/api/scores/%2d1", "/api/scores/-1", "/api/scores/"}) {
        Json answer = envelope(get(target));
        ASSERT_EQ(answer["error"], "OK") << target;
        EXPECT_EQ(answer["data"]["topScores"].size(), 1u);
        EXPECT_NE(answer["data"]["topScores"][0]["idUser"], a) << target;
        EXPECT_EQ(answer["data"]["userScore"]["numGamesPlayed"], "0");
    }
}

TEST_F(Scores, LeaderboardShowsTenEntriesAtMost) {
    // All twelve have 0 points, so the cut to ten has to work among ties.
    for (int i = 0; i < 12; ++i)
        registerPlayer("joueur" + std::to_string(i), "j" + std::to_string(i) + "@exemple.ch");
    EXPECT_EQ(envelope(get("/api/scores/-1"))["data"]["topScores"].size(), 10u);
}

TEST_F(Scores, RanksSurviveAReopeningOfTheStore) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    const std::string b = registerPlayer("bravo", "b@exemple.ch");
    post("/api/score", scoreUpload(b, 30));
    // The service goes first, since the assignment below destroys the storage it worked with. The
    // new store is built before the old one is destroyed, so both have the file open for a moment.
    service.reset();
    storage = std::make_unique<SqliteStorage>((dir->path() / "quizoria.sqlite").string(), 2);
    // alpha never uploaded a score, so its rank of 2 shows that players without points are read
    // back as well.
    EXPECT_EQ(storage->standingOf(a)->rank, 2);
    EXPECT_EQ(storage->standingOf(b)->rank, 1);
}

}  // namespace qz::server::test
