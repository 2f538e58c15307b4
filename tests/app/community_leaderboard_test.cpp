// The leaderboard: the rows built from a ranking of twelve players, signed out and signed in,
// the own row highlighted and repeated, the texts of positions and points, and the retry
// alert that comes back as often as the fetch fails.
#include "accounts_fixture.h"

namespace quiz::accounts_testing {
namespace {

/// One drawn row: its texts left to right and whether it has the own-row band.
struct Row {
    std::vector<std::string> texts;
    bool highlighted = false;
    // Holds the vertical middle of the row's first text, not its upper edge; rows() compares later
    // texts against it.
    double top = 0;
};

// The tests register the server's answers, open the screen and then read the table back from the
// drawn objects with rows(), so they check what a player sees and not the screen's own data.
class Leaderboard : public AccountsAppTest {
  protected:
    void openSignedOut() {
        // The answer must be registered before the screen opens, because opening it sends the
        // request.
        answerFromFixture("leaderboard_12.json");
        launch();
        open(screens::kLeaderboard);
    }
    // The default id is that of the fourth player in the fixture, which is why the fourth row is
    // the highlighted one.
    void openSignedIn(const engine::Json& id = kPlayerId) {
        answerFromFixture("leaderboard_12.json");
        launchSignedIn(id);
        open(screens::kLeaderboard);
    }

    /// The rows of the table: texts grouped by their vertical middle, top to bottom; a row is
    /// highlighted when a translucent orange band lies behind its texts.
    std::vector<Row> rows() {
        std::vector<Row> out;
        auto* s = device.scenes().currentScene();
        // No current scene also gives an empty list, so an empty result alone does not prove that
        // the leaderboard is open.
        if (!s) return out;
        std::vector<const engine::DisplayObject*> texts, bands;
        collect(s->view(), texts, bands);
        // Middles up to 2 units apart count as one line and are ordered left to right: 100 and
        // 101.5 are sorted by xMin, 100 and 103 by height. Rows must therefore stay well over 2
        // units apart.
        std::sort(texts.begin(), texts.end(), [](auto* a, auto* b) {
            auto ma = middle(*a), mb = middle(*b);
            if (std::abs(ma - mb) > 2) return ma < mb;
            return a->bounds().xMin < b->bounds().xMin;
        });
        for (auto* t : texts) {
            // This column heading is a text like the others and would otherwise come out as a row
            // of its own.
            if (t->displayedText() == "parties\njouées") continue;
            // The texts are already sorted, so comparing with the last row is enough: a text more
            // than 2 units away from it starts a new row, any other joins it.
            if (out.empty() || std::abs(middle(*t) - out.back().top) > 2) {
                out.push_back({{}, false, middle(*t)});
                // The band is looked up once, when the row is created, with the middle of its
                // leftmost text.
                for (auto* b : bands)
                    if (b->bounds().yMin <= middle(*t) && middle(*t) <= b->bounds().yMax)
                        out.back().highlighted = true;
            }
            out.back().texts.push_back(t->displayedText());
        }
        return out;
    }
    static double middle(const engine::DisplayObject& o) {
        return (o.bounds().yMin + o.bounds().yMax) / 2;
    }
    // Walks the whole tree, since texts and bands may sit in nested groups; the order found does
    // not matter because rows() sorts the texts.
    static void collect(const engine::Group& root, std::vector<const engine::DisplayObject*>& texts,
                        std::vector<const engine::DisplayObject*>& bands) {
        for (const auto& c : root.children()) {
            if (c->type() == engine::ObjectType::Text) texts.push_back(c.get());
            if (c->type() == engine::ObjectType::Rect) {
                // A band is recognised by its look: red and green of the main colour, partly
                // transparent, and over 10 units high so that thin lines do not count. Restyling
                // the own row means changing this test as well.
                auto p = c->fillPaint();
                auto main = Colors::main();
                if (p.color.r == main.r && p.color.g == main.g && p.color.a < 1 &&
                    c->bounds().height() > 10)
                    bands.push_back(c.get());
            }
            if (auto* g = dynamic_cast<const engine::Group*>(c.get())) collect(*g, texts, bands);
        }
    }
};

TEST_F(Leaderboard, SignedOutShowsTheNineBestWithTheirTextsAndNoOwnRow) {
    openSignedOut();
    auto sent = sentTo("scores/");
    ASSERT_EQ(sent.size(), 1u);
    // %2d is an escaped hyphen, so a signed-out request carries the id -1.
    EXPECT_EQ(sent[0].url, kBackendBase + "api/scores/%2d1");
    EXPECT_NE(findText("parties\njouées"), nullptr);
    auto r = rows();
    ASSERT_EQ(r.size(), 9u) << "twelve entries give nine rows";
    // The texts are exact: "1er" has no trailing space while the later positions do, and decimals
    // take a comma, as in "1375,5pts". The columns are position, name, points and games played.
    const std::vector<std::vector<std::string>> expected = {
        {"1er", "Alexandre-Emmanuel Vau", "1520pts", "48"},
        {"2e ", "Mélanie Rossier", "1375,5pts", "41"},
        {"3e ", "Léonard Schüpbach-M", "1210pts", "37"},
        {"4e ", "Zoé Martin", "1100pts", "12"},
        {"5e ", "Théo Favre", "998,25pts", "30"},
        {"6e ", "Grégoire Délèze", "950pts", "28"},
        {"7e ", "Nadia Ferrand", "870pts", "25"},
        {"8e ", "Hugo Perrin", "845pts", "22"},
        {"9e ", "Inès Benali", "800pts", "20"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r[i].texts, expected[i]) << "row " << i + 1;
        EXPECT_FALSE(r[i].highlighted) << "row " << i + 1;
    }
    EXPECT_EQ(findText("..."), nullptr);
    EXPECT_EQ(findText("Yanis Delorme"), nullptr);
    EXPECT_EQ(app->topBar->mainLabel().text(), "Non connecté");
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Revenir en arrière");
}

TEST_F(Leaderboard, SignedInHighlightsTheOwnRowInTheListWithoutRepeatingIt) {
    openSignedIn();
    EXPECT_EQ(sentTo("scores/")[0].url, kBackendBase + "api/scores/" + kPlayerId);
    auto r = rows();
    ASSERT_EQ(r.size(), 9u) << "no dots and no second own row";
    // Index 3 is the fourth row. The comparison also fails if any other row is highlighted.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(r[i].highlighted, i == 3) << "row " << i + 1;
    EXPECT_EQ(r[3].texts, (std::vector<std::string>{"4e ", "Zoé Martin", "1100pts", "12"}));
    EXPECT_EQ(findText("..."), nullptr);
}

TEST_F(Leaderboard, TheOwnRowFollowsTheListAfterTheDotsOnlyWhenRanksAreSkipped) {
    // Nine players, then the own player tenth (adjacent) or twentieth (a gap).
    engine::Json top = engine::Json::array();
    // Nine entries with the ids x0 to x8 and the scores 100 down to 92. None is the signed-in
    // player, so the own row can only come from userScore.
    for (int i = 0; i < 9; ++i)
        top.push_back({{"idUser", "x" + std::to_string(i)},
                       {"userName", "P" + std::to_string(i)},
                       {"userScore", 100 - i},
                       {"userNumGamesPlayed", 3}});
    launchSignedIn();
    for (int rank : {10, 20}) {
        // The answer is replaced in each pass. The number of games comes as text here and as a
        // number in the entries, and both must be drawn.
        answerOk("GET api/scores/" + kPlayerId,
                 {{"topScores", top},
                  {"userScore", {{"rank", rank}, {"score", 50}, {"numGamesPlayed", "4"}}}});
        open(screens::kLeaderboard);
        auto r = rows();
        const std::vector<std::string> own{std::to_string(rank) + "e ", "Zoé Martin", "50pts", "4"};
        // Rank 10 directly follows nine rows, so nothing is skipped: 9 + 1 = 10 rows. Rank 20
        // leaves a gap and adds the dots: 9 + 1 + 1 = 11.
        if (rank == 10) {
            ASSERT_EQ(r.size(), 10u) << "the tenth follows the ninth without dots";
            EXPECT_EQ(r[9].texts, own);
        } else {
            ASSERT_EQ(r.size(), 11u);
            EXPECT_EQ(r[9].texts, std::vector<std::string>{"..."});
            EXPECT_EQ(r[10].texts, own);
            // The distance is between middles: 20 units for a row plus the extra 10.
            EXPECT_GE(r[10].top - r[9].top, 10 + 20) << "ten units between the dots and the row";
        }
        EXPECT_TRUE(r.back().highlighted);
        // Even with the dots, the own row must end above the bottom bar.
        EXPECT_LT(findText("Zoé Martin")->bounds().yMax,
                  app->dim.screenHeight - app->dim.actionbarHeight);
        // Leaves the screen so that the next pass opens it again and fetches the new answer.
        app->utils->goBack();
        device.advance(kScreenSettledMs);
    }
}

// The zero comes as text and must still count as never played. Positions are given after the
// filter, so Bo, third in the answer, becomes second.
TEST_F(Leaderboard, PlayersWhoNeverPlayedAreNotRanked) {
    answerOk(
        "GET api/scores/%2d1",
        {{"topScores",
          {{{"idUser", "x1"}, {"userName", "Ana"}, {"userScore", 10}, {"userNumGamesPlayed", 1}},
           {{"idUser", "x2"}, {"userName", "Nul"}, {"userScore", 0}, {"userNumGamesPlayed", "0"}},
           {{"idUser", "x3"}, {"userName", "Bo"}, {"userScore", 5}, {"userNumGamesPlayed", 2}}}}});
    launch();
    open(screens::kLeaderboard);
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].texts, (std::vector<std::string>{"2e ", "Bo", "5pts", "2"}));
    EXPECT_EQ(findText("Nul"), nullptr);
}

TEST_F(Leaderboard, OwnRowShowsAHashBeforeTheFirstGameAndFirstForRankOne) {
    struct Case {
        engine::Json userScore;
        std::vector<std::string> expected;
    };
    // Covers rank 0, which shows "#", rank 1, and numbers sent as text. The list is empty each
    // time, so only the own row is drawn, with or without dots.
    const Case cases[] = {
        {{{"rank", 0}, {"score", 0}, {"numGamesPlayed", "0"}}, {"#", "Zoé Martin", "0pts", "0"}},
        {{{"rank", 1}, {"score", 2000.5}, {"numGamesPlayed", "9"}},
         {"1er", "Zoé Martin", "2000,5pts", "9"}},
        {{{"rank", "17"}, {"score", "512"}, {"numGamesPlayed", 3}},
         {"17e ", "Zoé Martin", "512pts", "3"}},
    };
    launchSignedIn();
    for (const auto& c : cases) {
        answerOk("GET api/scores/" + kPlayerId,
                 {{"topScores", engine::Json::array()}, {"userScore", c.userScore}});
        open(screens::kLeaderboard);
        auto r = rows();
        // With no entries the next place is the first, so rank 1 needs no dots. Ranks 0 and 17 do
        // not follow on and get them.
        if (c.expected[0] == "1er") {
            ASSERT_EQ(r.size(), 1u) << "the first follows the (empty) list without dots";
        } else {
            ASSERT_EQ(r.size(), 2u) << "no entries: the dots under the label, then the own row";
            EXPECT_EQ(r[0].texts, std::vector<std::string>{"..."});
        }
        EXPECT_EQ(r.back().texts, c.expected);
        app->utils->goBack();
        device.advance(kScreenSettledMs);
    }
}

TEST_F(Leaderboard, FewerThanNineEntriesAreAllShown) {
    answerOk(
        "GET api/scores/%2d1",
        {{"topScores",
          {{{"idUser", "x1"}, {"userName", "Ana"}, {"userScore", 10}, {"userNumGamesPlayed", 1}},
           {{"idUser", "x2"}, {"userName", "Bo"}, {"userScore", 5}, {"userNumGamesPlayed", 2}}}}});
    launch();
    open(screens::kLeaderboard);
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].texts, (std::vector<std::string>{"2e ", "Bo", "5pts", "2"}));
}

TEST_F(Leaderboard, FailureOffersARetryAsOftenAsItFailsThenDrawsTheTable) {
    auto fixture = readFixture("leaderboard_12.json");
    auto ok = fixture["GET api/scores/%2d1"][0];
    // The answers are used in this order: a transport failure, then a 200 whose body holds an
    // error, then the good ranking. Both kinds of failure must show the same general text, not the
    // server's "Refusé".
    http().setAnswers(
        "GET api/scores/%2d1",
        engine::Json::array(
            {{{"transportError", true}}, {{"status", 200}, {"body", {{"error", "Refusé"}}}}, ok}));
    launch();
    open(screens::kLeaderboard);
    // Each pass checks the alert of one failure, then presses retry, which sends the next request.
    // After two passes the third answer has arrived.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
        EXPECT_EQ(alertTitle(), "Erreur");
        EXPECT_EQ(alertText(),
                  "Une erreur s'est produite. Merci de réessayer dans quelques instants.");
        EXPECT_EQ(alertButtons(), (std::vector<std::string>{"Réessayer", "Annuler"}));
        EXPECT_TRUE(rows().empty());
        answerAlert("Réessayer");
    }
    EXPECT_FALSE(device.ui().currentAlert());
    EXPECT_EQ(rows().size(), 9u);
    // One request on opening and one for each of the two retries.
    EXPECT_EQ(sentTo("scores/").size(), 3u);
}

TEST_F(Leaderboard, NoConnectionAlsoOffersTheRetryAndCancelGoesBack) {
    // Here the connection probe fails, not the request, and the player must still get the same two
    // choices.
    http().setProbeResult(false);
    launch();
    open(screens::kLeaderboard);
    EXPECT_EQ(alertTitle(), "Erreur");
    EXPECT_EQ(alertButtons(), (std::vector<std::string>{"Réessayer", "Annuler"}));
    answerAlert("Annuler");
    EXPECT_EQ(scene(), screens::kMenu);
}

TEST_F(Leaderboard, ClosingTheRetryAnotherWayLeavesTheEmptyScreen) {
    http().setProbeResult(false);
    launch();
    open(screens::kLeaderboard);
    // Closes the alert without choosing a button. That counts as neither retrying nor cancelling:
    // the screen stays, empty, and no new alert appears.
    device.closeAlert();
    device.advance(kScreenSettledMs);
    EXPECT_EQ(scene(), screens::kLeaderboard);
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(device.ui().currentAlert());
}

TEST_F(Leaderboard, ScreenshotSignedIn) {
    openSignedIn();
    EXPECT_TRUE(device.screenshot(screenshotPath("leaderboard_signed_in.png")));
}

}  // namespace
}  // namespace quiz::accounts_testing
