// The play-along's bet and answer screens, opened directly with a section of a script as the
// engine would hand it: the imposed and offered bets, the steps applied one by one or caught
// up at once, the countdown placed on the broadcast clock, the answer sent, and the result
// settled for the player's and the opponent's turns and for the final.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "game/game_views.h"
#include "game_fixture.h"
#include "playalong/scenes.h"

namespace quiz::gametest {
namespace {

using SM = SyncManager;

// displayPropositions "00:10:20.21" at 40 ms a frame: answer A at 620840 ms, the countdown at
// 624840 ms, the result at 640000 ms.
constexpr double kChronoMs = 624840;
// It falls 15.16 s after kChronoMs, well past the ten-second countdown, so a screen opened from
// here on finds answering already over.
constexpr double kResultsMs = 640000;

// The addresses are compared whole with those of the recorded requests, so they must match the
// test server's address exactly, port included.
constexpr const char* kChoiceUrl = "http://127.0.0.1:8480/api/playAlong/choice";
constexpr const char* kRankUrl = "http://127.0.0.1:8480/api/playAlong/rank";
constexpr const char* kScoreUrl = "http://127.0.0.1:8480/api/score";

// Wraps one successful reply in a list, the form in which the fixture holds the replies to an
// address. A test that needs several replies in a row takes element [0] of this list and places it
// in a longer one.
engine::Json okAnswer(engine::Json data) {
    return engine::Json::array({{{"status", 200}, {"body", {{"error", "OK"}, {"data", data}}}}});
}

// Builds on the solo fixture and adds the two play-along addresses. Their ranks differ, 12 for the
// choice and 7 for the rank request, so a test can tell which reply last set the game's rank.
engine::Json playalongFixture() {
    auto f = soloFixture();
    f["POST api/playAlong/choice"] = okAnswer({{"rank", 12}});
    f["POST api/playAlong/rank"] = okAnswer({{"rank", 7}});
    return f;
}

// Rows A to D follow this order. Only B is right, and D's mark is null rather than false: the
// screens must treat it as wrong too.
engine::Json choices() {
    return engine::Json::array({{{"text", "Zurich"}, {"good", false}},
                                {{"text", "Berne"}, {"good", true}},
                                {{"text", "Genève"}, {"good", false}},
                                {{"text", "Bâle"}, {"good", nullptr}}});
}

// A section as the engine holds it once the script has been read.
engine::Json section(engine::Json choiceList = choices()) {
    // displayChrono must stay equal to kChronoMs, since the tests set the broadcast clock relative
    // to that constant. The photo's name holds an accent and a space, which the photo test expects
    // to find encoded.
    return {{"displayPresentation", "00:10:00.00"},
            {"displayQuestion", "00:10:15.00"},
            {"displayPropositions", "00:10:20.21"},
            {"displayAnswer1", "00:10:20.21"},
            {"displayAnswer2", "00:10:21.21"},
            {"displayAnswer3", "00:10:22.21"},
            {"displayAnswer4", "00:10:23.21"},
            {"displayChrono", "00:10:24.21"},
            {"displayResults", "00:10:40.00"},
            {"nextStep", "00:10:50.00"},
            {"Question", "Quelle est la capitale fédérale de la Suisse ?"},
            {"Theme", "Géographie"},
            {"presentation",
             {{"photo", "léa martin.jpg"}, {"prenom", "Léa"}, {"text", "Enseignante à Sion"}}},
            {"choiceList", std::move(choiceList)}};
}

// A signed-in phone with a play-along under way, on which a test opens the bet or answer screen
// directly. Call atSection first, because it sets the round, the question and the turn the screens
// work from. Time then moves only through advance, and the results are read from the game, the
// display tree and the requests recorded by the fake HTTP layer.
class PlayalongQuestionPhone : public GamePhone {
  public:
    // Delegates to the constructor below with the usual replies; a test that needs other replies
    // passes its own fixture there.
    explicit PlayalongQuestionPhone(const std::string& profile = "iphone4")
        : PlayalongQuestionPhone(playalongFixture(), profile) {}
    explicit PlayalongQuestionPhone(engine::Json fixture, const std::string& profile = "iphone4")
        : GamePhone(profile, std::move(fixture)) {
        // The order counts: the player signs in and the app starts before a play-along is created
        // in its game, and the episode is set on that new play-along.
        signIn();
        start();
        auto& g = game();
        g.newPlayAlong();
        // The same 42 is expected as idEpisode in the choice and rank requests.
        g.idEpisode = 42;
        // Puts the bottom bar in its rank mode; the tests read the provisional rank from its
        // second label.
        app->bottomBar->setAction("showRank");
        app->syncManager->isPlaying = true;
    }

    /// Places the play-along on section n of the script, as the engine does.
    void atSection(int n, int score = 0) {
        // Sets by hand what the screens need to know of the game's position. It opens nothing, and
        // leaves the bet statuses and the bet value as they were.
        auto& g = game();
        auto& sync = *app->syncManager;
        sync.currentQuestion = n;
        // Sections 1 to 6 make round one, 7 to 10 round two, and anything above is the final.
        g.level = n <= 6 ? 1 : n <= 10 ? 2 : 3;
        // In round one two sections share a question, one for each player: with integer division
        // sections 3 and 4 both give question 2. In round two each section is its own question, so
        // section 8 also gives 2.
        g.question = n <= 6 ? (n + 1) / 2 : n <= 10 ? n - 6 : 1;
        // Even sections are the opponent's, except in round two, where the player answers them
        // all: 4 is the opponent's turn, 8 is not, and the final's 11 is odd.
        sync.isOpponentTurn = g.level != 2 && n % 2 == 0;
        g.score = score;
    }

    // Returns once the slide is over, so kSlideMs of the half second before an imposed bet has
    // already gone by when the test resumes.
    void openBet(const engine::Json& s = section()) {
        app->utils->goTo(screens::kBetPlayalong, {},
                         {{"section", s}, {"step", SM::STEP_SHOW_PRESENTATION}});
        advance(kSlideMs);
    }
    /// Opens the answer screen at a step, with the broadcast clock at `clockMs`.
    void openAnswer(int step, bool instant, double clockMs, const engine::Json& s = section()) {
        // The clock must be set before the screen opens, since a screen opened during the
        // countdown works out the remaining seconds from it. Unlike openBet, this does not wait
        // for the slide: a test's own advances therefore count from the moment of opening.
        app->syncManager->setClock(clockMs);
        engine::Json params = {{"section", s}, {"step", step}};
        // The key is left out altogether when the step is not instant, rather than sent as false.
        if (instant) params["instant"] = true;
        app->utils->goTo(screens::kAnswerQuestionPlayalong, {}, params);
    }
    /// Hands the open answer screen its next moment, as the engine does.
    void step(int step, bool instant = false) {
        // Goes through the current scene, so the answer screen must already be open. A failed
        // ASSERT leaves only this helper: the calling test carries on with the failure recorded.
        auto* view = dynamic_cast<StepView*>(app->utils->getCurrentScene());
        ASSERT_TRUE(view) << "the answer screen offers updateView";
        // Hands over the default section each time. A test that opened the screen with another one
        // must call updateView itself, or the section would change under the screen.
        engine::Json params = {{"section", section()}, {"step", step}};
        if (instant) params["instant"] = true;
        view->updateView(params);
    }

    /// The bodies sent to one address, in order.
    std::vector<engine::Json> bodies(const std::string& url) {
        // Reads the whole record again on each call, so the result is a snapshot. Requests that
        // failed or were refused are counted as well, which is what the tests of repeated sends
        // rely on.
        std::vector<engine::Json> out;
        for (const auto& r : device.fakeHttp()->sent())
            if (r.method == "POST" && r.url == url) out.push_back(engine::Json::parse(r.body));
        return out;
    }
    // Relies on the row's build order: its second child must be the coloured rectangle. Gives null
    // when the row is missing or is built otherwise. The pointer belongs to the row, so it must
    // not be used once the screen is gone.
    const engine::Rect* highlight(const std::string& rowId) {
        auto* row = dynamic_cast<engine::Group*>(byId(rowId));
        return row ? dynamic_cast<const engine::Rect*>(&row->child(1)) : nullptr;
    }
    // Looks for both fragments anywhere in the address, so a name that begins another, longer one
    // would match that one too.
    bool viewEventSent(const std::string& name) {
        for (const auto& r : device.fakeHttp()->sent())
            if (r.url.find("cgi-bin/ivw") != std::string::npos &&
                r.url.find(name) != std::string::npos)
                return true;
        return false;
    }
};

// Searches the group depth first and gives the first visible image whose file name starts with the
// prefix, or null. Only the image's own isVisible is checked: neither its alpha nor the state of
// the groups around it plays a part.
const engine::Image* imageIn(engine::DisplayObject* group, const std::string& prefix) {
    auto* g = dynamic_cast<engine::Group*>(group);
    if (!g) return nullptr;
    for (const auto& c : g->children()) {
        auto* image = dynamic_cast<const engine::Image*>(c.get());
        // rfind with position 0 can only match at the very start, which makes it a "starts with"
        // test.
        if (image && image->isVisible && image->imageFile().rfind(prefix, 0) == 0) return image;
        // A child that is not a group ends the recursion at once with null, so the search simply
        // moves on to the next one.
        if (auto* inner = imageIn(c.get(), prefix)) return inner;
    }
    return nullptr;
}
// The chip of a token: the image drawn over the "off" image laid under it.
std::string chipOf(engine::DisplayObject* token) {
    // A null token, a group with fewer than two children or a second child that is no image all
    // give an empty string, so comparing with an expected file fails cleanly instead of crashing.
    auto* g = dynamic_cast<engine::Group*>(token);
    if (!g || g->numChildren() < 2) return {};
    auto* chip = dynamic_cast<const engine::Image*>(&g->child(1));
    return chip ? chip->imageFile() : std::string();
}

const engine::Color kGreen = views::kCorrectColor;
const engine::Color kPink = views::kWrongColor;
const engine::Color kYellow = views::kChosenColor;

// ---------------------------------------------------------------- bet screen

TEST(PlayalongQuestionBet, RoundOneImposesTheBetOfTheQuestionsRankAfterHalfASecond) {
    // The bet imposed in round one follows the question's rank: 5 for the first, 10 for the second
    // and 20 for the third. Section 3 is question (3 + 1) / 2 = 2, hence 10.
    PlayalongQuestionPhone p;
    p.atSection(3);  // round one's second question
    // A value left over from elsewhere, and not one of round one's, so that its clearing on
    // opening can be seen.
    p.app->betValue = 40;
    p.openBet();
    EXPECT_TRUE(p.visible("La question est posée par\u00a0:"));
    EXPECT_TRUE(p.visible("Léa"));
    EXPECT_TRUE(p.visible("Enseignante à Sion"));
    // The theme belongs to round two's bet screen; round one shows the person asking instead.
    EXPECT_FALSE(p.visible("Géographie"));
    EXPECT_TRUE(p.viewEventSent("jeu.play_along.choix_mise"));
    EXPECT_EQ(p.app->topBar->secondLabel().text(), "Manche 1 Question 2");
    EXPECT_FALSE(p.app->betValue) << "cleared when the screen opens";
    EXPECT_FALSE(p.tapId("bet20")) << "no token can be touched in round one";
    EXPECT_FALSE(p.device.findVisibleText("Vous pouvez miser", true).size());
    // openBet has used up kSlideMs already, so this stops at 480 ms, just short of the half
    // second; the next 40 ms pass it.
    p.advance(500 - kSlideMs - 20);
    EXPECT_FALSE(p.app->betValue);
    p.advance(40);
    EXPECT_EQ(p.app->betValue, 10);
    // Leaves time for the chosen token's chip to fade out. The chip stays in the tree with alpha
    // 0, and the "off" image laid under it shows through.
    p.advance(1300);
    EXPECT_TRUE(imageIn(p.byId("bet10"), "images/divers/bet_off.png")) << "the off token stays";
    EXPECT_DOUBLE_EQ(dynamic_cast<engine::Group*>(p.byId("bet10"))->child(1).alpha, 0);
    EXPECT_EQ(p.scene(), screens::kBetPlayalong) << "choosing leads nowhere";

    // 615000 ms is 00:10:15.00, the section's displayQuestion time.
    p.openAnswer(SM::STEP_SHOW_QUESTION, false, 615000);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("La mise est de 10 points"));
    // Here the token in play shows its "off" image as the chip itself, while the tokens not in
    // play keep the "on" one.
    EXPECT_EQ(chipOf(p.byId("bet10")), "images/divers/bet_off.png");
    EXPECT_EQ(chipOf(p.byId("bet5")), "images/divers/bet_on.png");
    EXPECT_TRUE(p.viewEventSent("jeu.play_along.choix_reponse"));
}

// The bet is imposed by a timer started on opening. Once that timer is cancelled nothing starts it
// again, so the value stays empty however long the screen remains.
TEST(PlayalongQuestionBet, AStepBeforeHalfASecondCancelsTheImposedBet) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openBet();
    p.app->utils->cancelAllTimers();  // what the engine does at each step
    p.advance(1000);
    EXPECT_FALSE(p.app->betValue);
}

// A settled bet is no longer offered, whether it was won or lost. The wording of the offer changes
// with the number left: commas and "ou" for several, the bare figure for one.
TEST(PlayalongQuestionBet, RoundTwoOffersTheUnusedBetsAndTakesOneTouchOnly) {
    struct Case {
        std::vector<std::pair<int, core::BetStatus>> settled;  // value, status
        const char* offer;
        std::vector<int> touchable;
    };
    const Case cases[] = {
        {{}, "Vous pouvez miser 10, 20, 30 ou 40 points", {10, 20, 30, 40}},
        {{{10, Game::betWon}}, "Vous pouvez miser 20, 30 ou 40 points", {20, 30, 40}},
        {{{10, Game::betWon}, {40, Game::betLost}}, "Vous pouvez miser 20 ou 30 points", {20, 30}},
        {{{10, Game::betWon}, {20, Game::betLost}, {30, Game::betWon}},
         "Vous pouvez miser 40 points",
         {40}},
    };
    for (const auto& c : cases) {
        // A new phone for each case, since the statuses set and the one touch allowed would
        // otherwise carry over to the next.
        PlayalongQuestionPhone p;
        p.atSection(8);
        for (auto [value, status] : c.settled) p.game().setBetStatus(value, status);
        p.openBet();
        EXPECT_TRUE(p.visible("Thème de la question\u00a0:")) << c.offer;
        EXPECT_TRUE(p.visible("Géographie")) << c.offer;
        EXPECT_FALSE(p.visible("Léa")) << "no photo nor first name in round two";
        EXPECT_TRUE(p.visible(c.offer)) << c.offer;
        for (int value : {10, 20, 30, 40}) {
            const bool offered =
                std::find(c.touchable.begin(), c.touchable.end(), value) != c.touchable.end();
            if (offered) continue;
            // The result of the tap is not checked: the token may refuse the touch or ignore it,
            // as long as no bet is recorded.
            p.tapId("bet" + std::to_string(value));
            EXPECT_FALSE(p.app->betValue) << c.offer << ": " << value << " is settled";
        }
        // The highest bet is touched first and the lowest second. If the second touch counted, the
        // value would fall from 40 to 10 in the first case. With a single bet left both touches
        // land on the same token.
        ASSERT_TRUE(p.tapId("bet" + std::to_string(c.touchable.back()))) << c.offer;
        p.tapId("bet" + std::to_string(c.touchable.front()));
        EXPECT_EQ(p.app->betValue, c.touchable.back()) << c.offer << ": once per screen";
    }
}

// Having no bet left must not stop the player from answering: the row can still be touched and the
// choice is sent, but the score does not move and the request carries neither bet nor point.
TEST(PlayalongQuestionBet, RoundTwoWithEveryBetSettledOffersNothing) {
    PlayalongQuestionPhone p;
    p.atSection(10);
    for (int v : {10, 20, 30, 40}) p.game().setBetStatus(v, Game::betWon);
    p.openBet();
    EXPECT_TRUE(p.device.findVisibleText("Vous pouvez miser", true).empty());
    for (int v : {10, 20, 30, 40}) p.tapId("bet" + std::to_string(v));
    EXPECT_FALSE(p.app->betValue);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.device.findVisibleText("Vous avez misé", true).empty());
    ASSERT_TRUE(p.tapId("rowB"));
    // The result arrives before the half second that delays the sending is over, so the question
    // is settled first and the choice leaves afterwards.
    p.step(SM::STEP_SHOW_CORRECT_ANSWER);
    EXPECT_EQ(p.game().score, 0);
    p.advance(600);
    ASSERT_EQ(p.bodies(kChoiceUrl).size(), 1u);
    EXPECT_FALSE(p.bodies(kChoiceUrl)[0].contains("bet"));
    EXPECT_FALSE(p.bodies(kChoiceUrl)[0].contains("point")) << "right, without a bet";
}

TEST(PlayalongQuestionBet, PhotoIsTheEncodedFileOfTheTemporaryFolderOrTheNoPhotoImage) {
    std::ifstream in(fixtureDir() + "/photos/aminata-sarr.jpg", std::ios::binary);
    // The empty braces stand for the end-of-stream iterator, so the whole file is read. Braces on
    // the outside also keep the line from being parsed as a function declaration.
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    struct Case {
        const char* photo;
        bool fileThere;
        bool expectNoPhoto;
    };
    // The image needs both a name and its file: the second case has the name without the file, the
    // third the file without the name, and both fall back to the no-photo image.
    for (const Case c : {Case{"léa martin.jpg", true, false}, Case{"léa martin.jpg", false, true},
                         Case{"", true, true}}) {
        PlayalongQuestionPhone p;
        p.atSection(5);
        // The file is stored under the encoded name: the two UTF-8 bytes of "é" become %C3%A9 and
        // the space becomes a plus sign. A search under the plain name would find nothing.
        if (c.fileThere)
            p.device.files().write("l%C3%A9a+martin.jpg", engine::BaseDir::Temporary, jpeg);
        auto s = section();
        s["presentation"]["photo"] = c.photo;
        p.openBet(s);
        const auto* noPhoto = imageIn(&p.device.stage(), views::kNoPhoto);
        const auto* photo =
            imageIn(&p.device.stage(),
                    p.device.files().path("l%C3%A9a+martin.jpg", engine::BaseDir::Temporary));
        // Checks both directions, so that the two images are never shown together and a photo that
        // is present but fails to load is caught as well.
        EXPECT_EQ(noPhoto != nullptr, c.expectNoPhoto) << c.photo << " " << c.fileThere;
        EXPECT_EQ(photo != nullptr && photo->isLoaded(), !c.expectNoPhoto) << c.photo;
    }
}

TEST(PlayalongQuestionBet, FinalShowsThePresentationWithoutBets) {
    PlayalongQuestionPhone p;
    p.atSection(11);
    // The final has no bets, so a value from round two must be cleared on opening, and waiting
    // beyond half a second must not impose a new one.
    p.app->betValue = 20;
    p.openBet();
    EXPECT_TRUE(p.visible("La question est posée par\u00a0:"));
    EXPECT_TRUE(p.visible("Léa"));
    EXPECT_FALSE(p.byId("bet10"));
    p.advance(1000);
    EXPECT_FALSE(p.app->betValue);
}

// ---------------------------------------------------------------- opponent's turn

TEST(PlayalongQuestionOpponent, UsesTheOpponentsTokensAndStillRaisesThePlayersScore) {
    // The opponent's bets have a status list of their own. In the play-along the player answers on
    // those turns too: a right answer adds the bet to the player's score but settles it in the
    // opponent's list.
    PlayalongQuestionPhone p;
    p.atSection(4, 5);  // round one, question 2, the opponent's turn
    p.openBet();
    EXPECT_EQ(p.app->topBar->secondLabel().text(), "Manche 1 Question 2 (adv)");
    EXPECT_EQ(chipOf(p.byId("bet5")), "images/divers/bet_opponent_on.png");
    // Together with the slide already waited for in openBet, this goes past the half second after
    // which the bet is imposed.
    p.advance(200);
    EXPECT_EQ(p.app->betValue, 10);
    EXPECT_TRUE(imageIn(p.byId("bet10"), "images/divers/bet_opponent_off.png"));

    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    EXPECT_EQ(chipOf(p.byId("bet10")), "images/divers/bet_opponent_off.png");
    EXPECT_EQ(chipOf(p.byId("bet20")), "images/divers/bet_opponent_on.png");
    ASSERT_TRUE(p.tapId("rowB"));
    p.advance(600);
    p.step(SM::STEP_SHOW_CORRECT_ANSWER);
    // The 5 points from the start plus the imposed bet of 10.
    EXPECT_EQ(p.game().score, 15);
    EXPECT_EQ(p.game().getOpponentBetStatus(10), Game::betWon);
    EXPECT_EQ(p.game().getBetStatus(10), Game::betAvailable) << "the player's own 10 is untouched";
    EXPECT_EQ(p.app->topBar->mainLabel().text(), "15 points");
    // at(0) throws if nothing was sent, which fails the test instead of reading past the end of
    // the list.
    auto body = p.bodies(kChoiceUrl).at(0);
    // The question sent is the section's number in the script, 4, and not the question number 2
    // shown in the top bar.
    EXPECT_EQ(body["question"], 4);
    EXPECT_EQ(body["bet"], 10);
    EXPECT_EQ(body["point"], 10);
}

// Section 6 is question 3, whose bet is 20, and with 5 and 10 settled it is also the only one left
// in the opponent's list. Losing it costs no points: the score stays at 30.
TEST(PlayalongQuestionOpponent, AWrongAnswerLosesTheOpponentsBetAndKeepsTheScore) {
    PlayalongQuestionPhone p;
    p.atSection(6, 30);
    p.game().setOpponentBetStatus(5, Game::betWon);
    p.game().setOpponentBetStatus(10, Game::betLost);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("La mise est de 20 points")) << "the opponent's lowest available";
    ASSERT_TRUE(p.tapId("rowA"));
    p.advance(600);
    p.step(SM::STEP_SHOW_CORRECT_ANSWER);
    EXPECT_EQ(p.game().score, 30);
    EXPECT_EQ(p.game().getOpponentBetStatus(20), Game::betLost);
    EXPECT_EQ(p.game().getBetStatus(20), Game::betAvailable);
    EXPECT_EQ(chipOf(p.byId("bet20")), views::kLostBet);
}

// ---------------------------------------------------------------- answer screen: steps

TEST(PlayalongQuestionAnswer, StepsShowTheRowsInScriptOrderAndCatchUpSkippedOnes) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_QUESTION, false, 615000);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("Quelle est la capitale fédérale de la Suisse ?"));
    EXPECT_TRUE(p.visible("La mise est de 5 points")) << "the lowest available bet";
    EXPECT_EQ(p.app->betValue, 5);
    EXPECT_FALSE(p.byId("rowA"));
    // Before its step the countdown may be absent or merely transparent; both are accepted.
    EXPECT_DOUBLE_EQ(p.byId("countdown") ? p.byId("countdown")->alpha : 0, 0);

    p.step(SM::STEP_SHOW_ANSWER1);
    // Caught halfway, the row's vertical scale must lie between its start and 1. The next 200 ms
    // take it past the end of the unfolding.
    p.advance(150);
    ASSERT_TRUE(p.byId("rowA"));
    EXPECT_GT(p.byId("rowA")->yScale, 0.1);
    EXPECT_LT(p.byId("rowA")->yScale, 0.9) << "unfolding";
    p.advance(200);
    EXPECT_DOUBLE_EQ(p.byId("rowA")->yScale, 1);
    EXPECT_TRUE(p.text("Zurich")) << "script order, no shuffling";

    // Jumping from answer 1 to answer 4 must not leave gaps: the steps in between are applied at
    // once, fully unfolded, and only the step asked for is animated.
    p.step(SM::STEP_SHOW_ANSWER4);  // B and C were missed
    EXPECT_DOUBLE_EQ(p.byId("rowB")->yScale, 1);
    EXPECT_DOUBLE_EQ(p.byId("rowC")->yScale, 1);
    EXPECT_LT(p.byId("rowD")->yScale, 0.5) << "the given step keeps its animation";
    p.advance(350);
    EXPECT_DOUBLE_EQ(p.byId("rowD")->yScale, 1);

    // The countdown fades in over 1.5 s before answering opens.
    p.app->syncManager->setClock(kChronoMs);
    p.step(SM::STEP_SHOW_CHRONO);
    p.advance(1000);
    // One second into the fade-in of 1.5 s, so this touch comes too early. It must be dropped, not
    // kept until answering opens, which the empty list of requests shows 600 ms later.
    p.tapId("rowB");
    p.advance(600);
    EXPECT_DOUBLE_EQ(p.byId("countdown")->alpha, 1);
    EXPECT_TRUE(p.bodies(kChoiceUrl).empty()) << "a touch before answering opened is ignored";
    ASSERT_TRUE(p.tapId("rowB"));
    // A choice is sent half a second after the touch, so the tests wait 600 ms before they look
    // for it.
    p.advance(600);
    EXPECT_EQ(p.bodies(kChoiceUrl).size(), 1u);
}

TEST(PlayalongQuestionAnswer, AStepRepeatedAtOnceCompletesAnAnimationCutShort) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_ANSWER4, true, kChronoMs - 1000);
    p.advance(kSlideMs);
    p.app->syncManager->setClock(kChronoMs);
    p.step(SM::STEP_SHOW_CHRONO);
    p.advance(500);
    // The fade-in is cut at 500 of its 1500 ms, which leaves the label half faded and answering
    // closed. The step was already applied, so its instant repeat has to finish it rather than
    // skip it as done.
    p.device.tweens().cancelAll();  // a synchronisation cancels every animation
    p.step(SM::STEP_SHOW_CHRONO, true);
    EXPECT_DOUBLE_EQ(p.byId("countdown")->alpha, 1);
    ASSERT_TRUE(p.tapId("rowB"));
    p.advance(600);
    EXPECT_EQ(p.bodies(kChoiceUrl).size(), 1u) << "answering opened";
}

// The countdown lasts ten seconds and shows the remaining time rounded up: 10 - 3 = 7 on opening,
// "1" at 9.99 s with 10 ms left, and "0" at 10.01 s, when answering closes.
TEST(PlayalongQuestionAnswer, OpenedThreeSecondsAfterTheCountdownStartsAtSeven) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs + 3000);
    EXPECT_TRUE(p.visible("7\""));
    p.advance(6990);
    EXPECT_TRUE(p.visible("1\""));
    p.advance(20);
    EXPECT_TRUE(p.visible("0\""));
    p.tapId("rowB");
    p.advance(1000);
    EXPECT_TRUE(p.bodies(kChoiceUrl).empty()) << "answering closed after 7 seconds";
}

// The engine brings its clock up to date only at each step: by the time the countdown has
// faded in, its last update is well behind the broadcast.
TEST(PlayalongQuestionAnswer, TheCountdownFollowsTheBroadcastEvenWhenTheClockIsStale) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    // The clock is set 500 ms before the countdown and never again, so a screen that trusted this
    // last value as it stands would run half a second late.
    p.openAnswer(SM::STEP_SHOW_ANSWER4, true, kChronoMs - 500);
    p.advance(500);  // the countdown's moment on the broadcast; the clock was not updated
    p.step(SM::STEP_SHOW_CHRONO);
    // 1.5 s into the broadcast's countdown 8.5 s remain, shown as 9. The next advances reach 9.99
    // s and then 10.01 s.
    p.advance(1500);  // the fade-in; answering opens 1.5 s into the countdown
    EXPECT_TRUE(p.visible("9\""));
    p.advance(8490);
    EXPECT_TRUE(p.visible("1\"")) << "9.99 s after the broadcast's countdown began";
    p.advance(20);
    EXPECT_TRUE(p.visible("0\"")) << "the countdown ends with the broadcast's";
    p.tapId("rowB");
    p.advance(1000);
    EXPECT_TRUE(p.bodies(kChoiceUrl).empty()) << "a touch after the broadcast's end counts not";
}

// The television's "9" comes one second into its countdown, before the app's has faded in
// and answering opens: the digits follow the broadcast from the start.
TEST(PlayalongQuestionAnswer, TheDigitsFollowTheBroadcastWhileTheCountdownFadesIn) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_ANSWER4, true, kChronoMs - 500);
    p.advance(500);
    p.step(SM::STEP_SHOW_CHRONO);
    // 10 - 1.2 = 8.8 s remain, shown as 9. If the digits only started once the fade-in was over,
    // this would not be visible yet.
    p.advance(1200);  // the label is fading in; answering is not open yet
    EXPECT_TRUE(p.visible("9\""));
    p.tapId("rowB");
    // Now at 1.8 s answering is open, but the touch made at 1.2 s has not been kept. With 8.2 s
    // left the label still reads 9.
    p.advance(600);
    EXPECT_TRUE(p.bodies(kChoiceUrl).empty()) << "answering still opens after the fade-in";
    EXPECT_TRUE(p.visible("9\""));
    p.advance(200);  // 2 s into the broadcast's countdown
    EXPECT_TRUE(p.visible("8\""));
}

// The touch comes 3 s after the broadcast's countdown began. Counting from the stale clock would
// be 500 ms out and counting from the opening of answering 1500 ms, both far beyond the 20 ms
// allowed.
TEST(PlayalongQuestionAnswer, AResponseTimeIsMeasuredFromTheBroadcastsCountdown) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_ANSWER4, true, kChronoMs - 500);
    p.advance(500);
    p.step(SM::STEP_SHOW_CHRONO);
    p.advance(3000);
    ASSERT_TRUE(p.tapId("rowB"));
    p.advance(600);
    ASSERT_EQ(p.bodies(kChoiceUrl).size(), 1u);
    EXPECT_NEAR(p.bodies(kChoiceUrl)[0]["responseTime"].get<double>(), 3000, 20);
}

TEST(PlayalongQuestionAnswer, AnAnswerAtFourSecondsSendsItsTimeAndEveryKeyAfterHalfASecond) {
    PlayalongQuestionPhone p;
    p.atSection(3, 5);
    p.app->betValue = 10;
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    // Kept for the end of the test: the choice's reply brings a new rank, but the label must wait
    // for the reveal so as not to betray whether the answer was right.
    const std::string rankLabel = p.app->bottomBar->secondLabel().text();
    p.advance(4200);
    ASSERT_TRUE(p.tapId("rowC"));
    EXPECT_EQ(p.played("sounds/reponse_choisie.wav"), 1);
    // The touch came at 4.2 s, with 5.8 s left, shown as 6. Had the countdown gone on, 3.8 s would
    // remain by now and the label would read 4.
    p.advance(2000);
    EXPECT_TRUE(p.visible("6\"")) << "the countdown stopped at the answer";
    const auto* h = p.highlight("rowC");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fill.color, kYellow);
    EXPECT_DOUBLE_EQ(h->xScale, 1);
    const auto sent = p.bodies(kChoiceUrl);
    ASSERT_EQ(sent.size(), 1u);
    const auto& body = sent[0];
    EXPECT_EQ(body["idEpisode"], 42);
    EXPECT_EQ(body["idUser"], 7);
    EXPECT_EQ(body["deviceID"], p.app->user->deviceID);
    EXPECT_EQ(body["question"], 3);
    EXPECT_EQ(body["choice"], "C");
    EXPECT_NEAR(body["responseTime"].get<double>(), 4200, 20);
    EXPECT_EQ(body["bet"], 10);
    // Row C is wrong, so the point is 0 although 10 was bet.
    EXPECT_EQ(body["point"], 0);
    EXPECT_EQ(p.game().rank, 12) << "the answer's rank is kept";
    EXPECT_EQ(p.app->bottomBar->secondLabel().text(), rankLabel) << "but not shown yet";
}

TEST(PlayalongQuestionAnswer, TheChoiceIsSentAfterTheScreenIsLeftAndTimersCancelled) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.tapId("rowB"));
    // Both happen within the half second before sending. The pending choice must therefore depend
    // neither on the timers cancelled at each step nor on the screen that took the touch.
    p.app->utils->cancelAllTimers();
    p.app->utils->goTo(screens::kNextQuestion, {}, section());
    p.advance(kSlideMs + 200);
    ASSERT_EQ(p.bodies(kChoiceUrl).size(), 1u);
    EXPECT_EQ(p.bodies(kChoiceUrl)[0]["choice"], "B");
    // Section 1 imposes a bet of 5, and B is right.
    EXPECT_EQ(p.bodies(kChoiceUrl)[0]["point"], 5);
}

TEST(PlayalongQuestionAnswer, TheChoiceTimerDoesNothingOnceTheAppIsGone) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.tapId("rowB"));
    const auto sentBefore = p.device.fakeHttp()->sent().size();
    // Destroys the app while its choice is still waiting; the device and its timers live on. When
    // the delay runs out, the callback must notice that the app has gone and send nothing.
    p.app.reset();
    p.advance(1000);
    EXPECT_EQ(p.device.fakeHttp()->sent().size(), sentBefore);
}

TEST(PlayalongQuestionAnswer, TheRevealStopsTheCountdownWhereItStands) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    // 5.8 s remain, shown as 6. Without the stop, the 3 s that follow would bring the label to 3,
    // hence the two checks.
    p.advance(4200);
    p.step(SM::STEP_SHOW_CORRECT_ANSWER);
    p.advance(3000);
    EXPECT_TRUE(p.visible("6\"")) << "stopped at the reveal";
    EXPECT_FALSE(p.visible("3\""));
}

// A brief outage: the answer is sent again every second until the back-end has it, and the
// rank it answers is kept as for a first success.
TEST(PlayalongQuestionAnswer, AnAnswerSentDuringAnOutageIsSentAgainUntilTheServerHasIt) {
    auto fixture = playalongFixture();
    // The replies are used in order, one for each send: three failures, then the success, taken
    // out of its list with [0].
    fixture["POST api/playAlong/choice"] = {{{"transportError", true}},
                                            {{"transportError", true}},
                                            {{"transportError", true}},
                                            okAnswer({{"rank", 4}})[0]};
    PlayalongQuestionPhone p(fixture);
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.tapId("rowB"));
    p.advance(600);
    EXPECT_EQ(p.bodies(kChoiceUrl).size(), 1u);
    EXPECT_EQ(p.app->syncManager->outbox.pending(), 1);
    // The first send leaves half a second after the touch and the others follow a second apart, at
    // about 1.5, 2.5 and 3.5 s. By 3.7 s there are four, and the fourth succeeds.
    p.advance(3100);
    const auto sent = p.bodies(kChoiceUrl);
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& body : sent) EXPECT_EQ(body, sent[0]) << "the same answer each time";
    EXPECT_EQ(p.game().rank, 4);
    EXPECT_EQ(p.app->syncManager->outbox.pending(), 0);
    EXPECT_FALSE(p.byId("answerNotice"));
    p.advance(30000);
    EXPECT_EQ(p.bodies(kChoiceUrl).size(), 4u) << "nothing more once the server has it";
}

// Two ways to lose an answer. A transport failure is tried again until the window closes, while a
// refusal by the server is final and sent once only. Both end with the notice on screen and an
// empty outbox.
TEST(PlayalongQuestionAnswer, AnAnswerThatCannotBeCountedIsNoticedDiscreetly) {
    struct Case {
        const char* what;
        engine::Json answers;
        // Bounds rather than an exact count, because the number of sends depends on how the
        // one-second repeats fall before the 25 s limit.
        std::size_t fewest, most;  // sends
    };
    const Case cases[] = {
        // 25 s after the countdown's start the back-end no longer takes the answer.
        {"an outage outlasting the window", engine::Json::array({{{"transportError", true}}}), 22,
         26},
        {"a refusal", {{{"status", 200}, {"body", {{"error", "Le temps est écoulé."}}}}}, 1, 1},
    };
    for (const auto& c : cases) {
        auto fixture = playalongFixture();
        fixture["POST api/playAlong/choice"] = c.answers;
        PlayalongQuestionPhone p(fixture);
        p.atSection(1);
        p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
        p.advance(kSlideMs);
        ASSERT_TRUE(p.tapId("rowB")) << c.what;
        // Well beyond the 25 s window, so a repeat that failed to stop would push the count over
        // the upper bound.
        p.advance(40000);
        EXPECT_GE(p.bodies(kChoiceUrl).size(), c.fewest) << c.what;
        EXPECT_LE(p.bodies(kChoiceUrl).size(), c.most) << c.what;
        EXPECT_TRUE(p.visible("Votre réponse n'a pas pu être prise en compte.")) << c.what;
        EXPECT_EQ(p.app->syncManager->outbox.pending(), 0) << c.what;
    }
}

// The reply has the same shape as a refusal, status 200 with an error text, but it means that the
// answer did arrive earlier. It must therefore end the sending without telling the player that the
// answer was lost.
TEST(PlayalongQuestionAnswer, AnAnswerTheServerAlreadyHasCountsWithoutNotice) {
    auto fixture = playalongFixture();
    fixture["POST api/playAlong/choice"] = {
        {{"status", 200}, {"body", {{"error", "Vous avez déjà répondu à cette question."}}}}};
    PlayalongQuestionPhone p(fixture);
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.tapId("rowB"));
    p.advance(5000);
    EXPECT_EQ(p.bodies(kChoiceUrl).size(), 1u);
    EXPECT_FALSE(p.byId("answerNotice"));
}

TEST(PlayalongQuestionAnswer, ASecondTouchSendsNothing) {
    PlayalongQuestionPhone p;
    p.atSection(1);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.tapId("rowA"));
    // The second touch falls before the first choice is sent and the third after it, so both sides
    // of the sending are covered.
    p.advance(100);
    p.tapId("rowB");
    p.advance(1000);
    p.tapId("rowD");
    p.advance(1000);
    ASSERT_EQ(p.bodies(kChoiceUrl).size(), 1u);
    EXPECT_EQ(p.bodies(kChoiceUrl)[0]["choice"], "A");
    // A row that was not chosen keeps its white background.
    EXPECT_EQ(p.highlight("rowB")->fill.color, Colors::white());
}

// ---------------------------------------------------------------- answer screen: result

TEST(PlayalongQuestionResult, ARightAnswerWinsTheBetBlinksGreenAndRefreshesTheRank) {
    PlayalongQuestionPhone p;
    p.atSection(7, 20);  // round two, question 1
    p.app->betValue = 30;
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("Vous avez misé 30 points"));
    ASSERT_TRUE(p.tapId("rowB"));
    p.advance(600);
    p.step(SM::STEP_SHOW_CORRECT_ANSWER);
    EXPECT_EQ(p.game().score, 50);
    EXPECT_EQ(p.game().getBetStatus(30), Game::betWon);
    EXPECT_EQ(p.app->topBar->mainLabel().text(), "50 points");
    const auto* h = p.highlight("rowB");
    EXPECT_EQ(h->fill.color, kGreen);
    // Read right after the step, with no time elapsed, so the blink is still at its start.
    EXPECT_LT(h->alpha, 0.5) << "blinking from nearly transparent";
    p.advance(100);
    ASSERT_EQ(p.bodies(kRankUrl).size(), 1u);
    EXPECT_EQ(p.bodies(kRankUrl)[0],
              (engine::Json{{"idEpisode", 42}, {"idUser", 7}, {"question", 7}}))
        << "the question revealed, so that the back-end settles it for a player who did not "
           "answer";
    EXPECT_EQ(p.game().rank, 7);
    EXPECT_EQ(p.app->bottomBar->secondLabel().text(), "Rang provisoire\u00a0: 7e");
    p.advance(1000);
    EXPECT_DOUBLE_EQ(h->alpha, 1);
    // The engine can hand over the same step again, for instance when it catches up. The second
    // time must change neither the score nor the bet.
    p.step(SM::STEP_SHOW_CORRECT_ANSWER, true);
    EXPECT_EQ(p.game().score, 50) << "never settled twice";
    EXPECT_EQ(p.scene(), screens::kAnswerQuestionPlayalong)
        << "the engine moves on, not the screen";
}

// D carries a null mark and counts as wrong. The chosen row turns pink, the right one green even
// though it was not touched, and the bet of 20 is lost without lowering the score.
TEST(PlayalongQuestionResult, AWrongAnswerBlinksPinkAndLosesTheBet) {
    PlayalongQuestionPhone p;
    p.atSection(5, 15);
    p.app->betValue = 20;
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.tapId("rowD"));
    p.advance(600);
    p.step(SM::STEP_SHOW_CORRECT_ANSWER);
    EXPECT_EQ(p.highlight("rowD")->fill.color, kPink);
    EXPECT_EQ(p.highlight("rowB")->fill.color, kGreen);
    EXPECT_EQ(p.game().score, 15);
    EXPECT_EQ(p.game().getBetStatus(20), Game::betLost);
    EXPECT_EQ(chipOf(p.byId("bet20")), views::kLostBet);
}

TEST(PlayalongQuestionResult, AFailedRankRequestRefreshesTheLabelUnchanged) {
    PlayalongQuestionPhone p;
    // Replaces the fixture's reply before the screen opens, since opening it in the result phase
    // asks for the rank straight away.
    p.device.fakeHttp()->setAnswers("POST api/playAlong/rank",
                                    {{{"status", 200}, {"body", {{"error", "KO"}}}}});
    p.atSection(1);
    // A known rank to start from: the label must show this 3 once the request has failed.
    p.game().rank = 3;
    p.openAnswer(SM::STEP_SHOW_CORRECT_ANSWER, true, kResultsMs);
    p.advance(kSlideMs);
    EXPECT_EQ(p.game().rank, 3);
    EXPECT_EQ(p.app->bottomBar->secondLabel().text(), "Rang provisoire\u00a0: 3e");
    EXPECT_FALSE(p.device.ui().currentAlert()) << "silent";
}

// A player who joins this late gets all the earlier steps at once. Having chosen nothing counts as
// a lost bet, here the 5 of question 1, but takes no points away.
TEST(PlayalongQuestionResult, OpenedInTheCorrectAnswerPhaseAppliesEveryStepAndCountsNoAnswer) {
    PlayalongQuestionPhone p;
    p.atSection(1, 10);
    p.openAnswer(SM::STEP_SHOW_CORRECT_ANSWER, true, kResultsMs + 1000);
    p.advance(kSlideMs);
    for (const char* id : {"rowA", "rowB", "rowC", "rowD"}) {
        ASSERT_TRUE(p.byId(id)) << id;
        EXPECT_DOUBLE_EQ(p.byId(id)->yScale, 1) << id;
    }
    EXPECT_DOUBLE_EQ(p.byId("countdown")->alpha, 1);
    const auto* h = p.highlight("rowB");
    EXPECT_EQ(h->fill.color, kGreen);
    EXPECT_DOUBLE_EQ(h->alpha, 1) << "no blinking when applied at once";
    EXPECT_EQ(p.game().getBetStatus(5), Game::betLost);
    EXPECT_EQ(chipOf(p.byId("bet5")), views::kLostBet);
    EXPECT_EQ(p.game().score, 10);
    // Answering stays closed after the reveal, even though the rows are there and the right one is
    // lit.
    p.tapId("rowB");
    p.advance(1000);
    EXPECT_TRUE(p.bodies(kChoiceUrl).empty()) << "no row is chosen";
    EXPECT_EQ(p.bodies(kRankUrl).size(), 1u);
}

// The final is played without a bet: a right answer doubles the score, a wrong one or none halves
// it. The ranking then opens by itself and the settled score is uploaded once.
TEST(PlayalongQuestionFinal, ScoresDoubleOrHalfSendsThePointAndOpensTheRanking) {
    struct Case {
        const char* row;  // empty: no answer (opened in the correct-answer phase)
        int score;
        std::optional<int> point;
        int after;
    };
    // Right: 75 + 75 = 150. Wrong: half of 75 is 37.5, so the score becomes 38, while the point
    // sent is -38. The point is thus not simply the difference between the two scores. Without an
    // answer no choice is sent, hence no point.
    const Case cases[] = {
        {"rowB", 75, 75, 150},
        {"rowA", 75, -38, 38},
        {"", 75, std::nullopt, 38},
    };
    for (const auto& c : cases) {
        PlayalongQuestionPhone p;
        p.atSection(11, c.score);
        p.app->betValue = 40;  // left over from round two: no bet in the final
        // An empty row name marks the case without an answer.
        const bool answering = *c.row != '\0';
        if (answering) {
            p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs);
            p.advance(kSlideMs);
            EXPECT_FALSE(p.byId("bet40")) << "the bet row is hidden in the final";
            ASSERT_TRUE(p.tapId(c.row));
            p.advance(600);
            p.step(SM::STEP_SHOW_CORRECT_ANSWER);
        } else {
            p.openAnswer(SM::STEP_SHOW_CORRECT_ANSWER, true, kResultsMs + 2000);
        }
        // The score is settled on the reveal itself, before the ranking slides in.
        EXPECT_EQ(p.game().score, c.after) << c.row;
        p.advance(kSlideMs + 100);
        EXPECT_EQ(p.scene(), screens::kScore) << c.row;
        const auto sent = p.bodies(kChoiceUrl);
        ASSERT_EQ(sent.size(), c.point ? 1u : 0u) << c.row;
        if (c.point) {
            EXPECT_EQ(sent[0]["point"], *c.point) << c.row;
            EXPECT_EQ(sent[0]["bet"], 0) << c.row;
        }
        const auto uploads = p.bodies(kScoreUrl);
        ASSERT_EQ(uploads.size(), 1u) << c.row;
        EXPECT_EQ(uploads[0]["score"], c.after) << c.row;
        // The leftover bet of 40 is neither won nor lost in the final, so it must still be
        // available.
        EXPECT_EQ(p.game().getBetStatus(40), Game::betAvailable) << c.row;
    }
}

// The back-end is the authority on play-along scores: after an unanswered final the app
// shows, and uploads, the figure the back-end answers with the rank.
TEST(PlayalongQuestionFinal, TheServersScoreIsShownAndUploadedWhenItDiffers) {
    auto fixture = playalongFixture();
    // This reply also carries a score. Half of 105 is 52.5, so the 85 expected below can only have
    // come from the server.
    fixture["POST api/playAlong/rank"] = okAnswer({{"rank", 1}, {"score", 85}});
    PlayalongQuestionPhone p(fixture);
    p.atSection(11, 105);
    p.openAnswer(SM::STEP_SHOW_CORRECT_ANSWER, true, kResultsMs + 2000);
    p.advance(kSlideMs + 100);
    EXPECT_EQ(p.game().score, 85);
    EXPECT_EQ(p.app->topBar->mainLabel().text(), "85 points");
    // A single upload, with the server's figure: the score worked out on the phone must not have
    // been sent before the rank's reply arrived.
    const auto uploads = p.bodies(kScoreUrl);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["score"], 85);
    EXPECT_EQ(p.game().rank, 1);
}

// A served script carries no right answer: the app asks for it once the countdown has ended
// and shows the reveal at the broadcast's moment, as before.
TEST(PlayalongQuestionReveal, TheRightAnswerIsFetchedAfterTheCountdownAndShownAtTheReveal) {
    const std::string revealUrl = "http://127.0.0.1:8480/api/playAlong/reveal/1";
    auto fixture = playalongFixture();
    // The first request gets a "not known yet" and the second the right answer, so the app has to
    // ask again.
    fixture["GET api/playAlong/reveal/1"] = {
        {{"status", 200}, {"body", {{"error", "La bonne réponse n'est pas encore connue."}}}},
        okAnswer({{"question", 1}, {"choice", "B"}})[0]};
    PlayalongQuestionPhone p(fixture);
    p.atSection(1);
    engine::Json unmarked = choices();
    // Removes the mark altogether, which is different from false: the app must see that it does
    // not know the right answer, not conclude that every choice is wrong.
    for (auto& c : unmarked) c.erase("good");
    const auto s = section(unmarked);
    p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs, s);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.tapId("rowB"));
    auto asked = [&] {
        int n = 0;
        // Each comparison adds 0 or 1, which counts the requests made to the reveal address.
        for (const auto& r : p.device.fakeHttp()->sent()) n += r.url == revealUrl;
        return n;
    };
    // Only the slide and 9 s have passed since the countdown began, so it is still running. The
    // next 1.2 s take it past its end and leave room for the repeat half a second later.
    p.advance(9000);
    EXPECT_EQ(asked(), 0) << "not before the countdown has ended";
    EXPECT_FALSE(p.bodies(kChoiceUrl)[0].contains("point")) << "the app cannot know it";
    p.advance(1200);
    EXPECT_EQ(asked(), 2) << "too early once, then again half a second later";
    EXPECT_NE(p.highlight("rowB")->fill.color, kGreen) << "shown only at the reveal";
    auto* view = dynamic_cast<StepView*>(p.app->utils->getCurrentScene());
    ASSERT_TRUE(view);
    // Called directly rather than through step(), which would hand over the default section with
    // its marks and give the answer away.
    view->updateView({{"section", s}, {"step", SM::STEP_SHOW_CORRECT_ANSWER}});
    EXPECT_EQ(p.highlight("rowB")->fill.color, kGreen);
    // B is right and section 1's bet is 5, so the score goes from 0 to 5.
    EXPECT_EQ(p.game().score, 5);
    EXPECT_EQ(p.game().getBetStatus(5), Game::betWon);
}

// The result phase can come before the right answer is known, here because the first request
// fails. Settling must then wait: the bet stays available and the score unchanged until the
// repeat, half a second later, names A.
TEST(PlayalongQuestionReveal, AResultReachedBeforeTheAnswerIsKnownWaitsForIt) {
    auto fixture = playalongFixture();
    fixture["GET api/playAlong/reveal/1"] = {{{"transportError", true}},
                                             okAnswer({{"question", 1}, {"choice", "A"}})[0]};
    PlayalongQuestionPhone p(fixture);
    p.atSection(1, 10);
    engine::Json unmarked = choices();
    for (auto& c : unmarked) c.erase("good");
    p.openAnswer(SM::STEP_SHOW_CORRECT_ANSWER, true, kResultsMs + 1000, section(unmarked));
    EXPECT_EQ(p.game().score, 10);
    EXPECT_EQ(p.game().getBetStatus(5), Game::betAvailable) << "not settled yet";
    p.advance(600);
    EXPECT_EQ(p.game().getBetStatus(5), Game::betLost) << "no answer given: the bet is lost";
    EXPECT_EQ(p.highlight("rowA")->fill.color, kGreen);
}

// ---------------------------------------------------------------- unusual sections and bets

TEST(PlayalongQuestionSection, ShortOrUnmarkedChoiceListsShowTheRowsThereAreAndSettleAsWrong) {
    struct Case {
        const char* name;
        engine::Json choiceList;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"two, none good",
         engine::Json::array({{{"text", "Zurich"}}, {{"text", "Berne"}, {"good", false}}}),
         {"rowA", "rowB"}},
        {"four, none good",
         engine::Json::array({{{"text", "Zurich"}, {"good", nullptr}},
                              {{"text", "Berne"}, {"good", false}},
                              {{"text", "Genève"}},
                              {{"text", "Bâle"}, {"good", false}}}),
         {"rowA", "rowB", "rowC", "rowD"}},
        {"none", engine::Json::array(), {}},
        {"not a list", "Berne", {}},
    };
    for (const auto& c : cases) {
        PlayalongQuestionPhone p;
        p.atSection(1, 10);
        const auto s = section(c.choiceList);
        p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs, s);
        p.advance(kSlideMs);
        for (const char* id : {"rowA", "rowB", "rowC", "rowD"}) {
            const bool expected = std::find(c.rows.begin(), c.rows.end(), id) != c.rows.end();
            EXPECT_EQ(p.byId(id) != nullptr, expected) << c.name << " " << id;
        }
        if (!c.rows.empty()) {
            ASSERT_TRUE(p.tapId(c.rows.back())) << c.name;
        }
        p.advance(600);
        auto* view = dynamic_cast<StepView*>(p.app->utils->getCurrentScene());
        ASSERT_TRUE(view);
        // The same odd section is passed again; step() would replace it with the default one,
        // which has a right answer.
        view->updateView({{"section", s}, {"step", SM::STEP_SHOW_CORRECT_ANSWER}});
        EXPECT_EQ(p.game().getBetStatus(5), Game::betLost) << c.name;
        EXPECT_EQ(p.game().score, 10) << c.name;
        for (const auto& id : c.rows)
            EXPECT_NE(p.highlight(id)->fill.color, kGreen) << c.name << " " << id;
        const auto sent = p.bodies(kChoiceUrl);
        ASSERT_EQ(sent.size(), c.rows.empty() ? 0u : 1u) << c.name;
        if (!sent.empty()) {
            // Each list with rows marks at least one choice as false or null, and the point sent
            // is 0. This differs from a list without any mark, for which the request leaves the
            // point out.
            EXPECT_EQ(sent[0]["point"], 0) << c.name;
        }
    }
}

TEST(PlayalongQuestionSection, AMissingOrOddStepOpensTheQuestionOnly) {
    // A null value, a number written as text and a negative number: none is a usable step, so the
    // screen must fall back to showing the question alone, without rows.
    for (const engine::Json& step : {engine::Json(), engine::Json("6"), engine::Json(-1)}) {
        PlayalongQuestionPhone p;
        p.atSection(1);
        p.app->utils->goTo(screens::kAnswerQuestionPlayalong, {},
                           {{"section", section()}, {"step", step}});
        p.advance(kSlideMs);
        EXPECT_TRUE(p.visible("Quelle est la capitale fédérale de la Suisse ?")) << step;
        EXPECT_FALSE(p.byId("rowA")) << step;
    }
}

// The answer screen can open without the bet screen having been shown, so it checks the bet
// itself. In round two it keeps a value that is in the list and still available, otherwise it
// takes the lowest available. In round one the question's rank decides.
TEST(PlayalongQuestionBetValue, TheAnswerScreenPlaysAnAvailableBetOfTheListInUse) {
    struct Case {
        int section;
        std::optional<int> betValue;
        std::vector<std::pair<int, core::BetStatus>> settled;
        const char* line;
    };
    // In section 9, 20 is already settled, and so is 10, which leaves 30 as the lowest. In section
    // 5 the value 5 is available, yet question 3 imposes 20.
    const Case cases[] = {
        {8, std::nullopt, {{10, Game::betWon}}, "Vous avez misé 20 points"},
        {8, 30, {{10, Game::betWon}}, "Vous avez misé 30 points"},
        // Left over from an earlier question whose bet is settled: not played twice.
        {9, 20, {{10, Game::betWon}, {20, Game::betWon}}, "Vous avez misé 30 points"},
        // A round-one bet carried into round two is not in its list.
        {7, 5, {}, "Vous avez misé 10 points"},
        {1, std::nullopt, {}, "La mise est de 5 points"},
        // Round one imposes the bet of the question's rank, bet screen shown or not.
        {3, std::nullopt, {}, "La mise est de 10 points"},
        {4, std::nullopt, {}, "La mise est de 10 points"},
        {5, 5, {}, "La mise est de 20 points"},
    };
    for (const auto& c : cases) {
        PlayalongQuestionPhone p;
        p.atSection(c.section);
        for (auto [value, status] : c.settled) p.game().setBetStatus(value, status);
        // Set after atSection and just before opening, as if left behind by an earlier screen.
        p.app->betValue = c.betValue;
        p.openAnswer(SM::STEP_SHOW_QUESTION, false, 615000);
        p.advance(kSlideMs);
        EXPECT_TRUE(p.visible(c.line)) << c.line;
    }
}

// ---------------------------------------------------------------- screenshots

// In playalong_screenshots/ of the test's working folder.
TEST(PlayalongQuestionScreens, ScreenshotsOfTheBetsTheCountdownAndTheReveal) {
    // Does nothing when the folder already exists, so the test can be run again; older images of
    // the same name are simply written over.
    std::filesystem::create_directories("playalong_screenshots");
    auto shot = [](const std::string& profile, const char* name) {
        return "playalong_screenshots/" + profile + "_" + name + ".png";
    };
    // The same course is run on two phone models, and the profile's name goes into the file name
    // so that their images do not overwrite each other.
    for (const std::string profile : {"iphone4", "iphonex"}) {
        PlayalongQuestionPhone p(profile);
        p.atSection(4, 15);
        p.openBet();
        p.advance(2000);
        EXPECT_TRUE(p.device.screenshot(shot(profile, "bet_opponent")));
        p.app->utils->goTo(screens::kNextQuestion, {}, section());  // between two questions
        p.advance(kSlideMs);
        // The first bet was made on the opponent's turn, so it left the player's list alone. The
        // player's 10 is marked as won here to show a settled token in the picture.
        p.atSection(8, 15);
        p.game().setBetStatus(10, Game::betWon);
        p.openBet();
        EXPECT_TRUE(p.device.screenshot(shot(profile, "bet_round_two")));
        ASSERT_TRUE(p.tapId("bet30"));
        // Opened 2 s into the countdown. After the slide and one more second answering is open,
        // and the row can be touched.
        p.openAnswer(SM::STEP_SHOW_CHRONO, true, kChronoMs + 2000);
        p.advance(kSlideMs + 1000);
        ASSERT_TRUE(p.tapId("rowC"));
        p.advance(500);
        EXPECT_TRUE(p.device.screenshot(shot(profile, "answer_chosen")));
        p.step(SM::STEP_SHOW_CORRECT_ANSWER);
        // Long enough for the blinking to end, so the picture shows the final colours.
        p.advance(1200);
        EXPECT_TRUE(p.device.screenshot(shot(profile, "answer_reveal")));
    }
}

}  // namespace
}  // namespace quiz::gametest
