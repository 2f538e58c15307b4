// The game data read once into records, and the play-along's rounds, points and standing.
#include <gtest/gtest.h>

#include "core/episode_script.h"
#include "core/game_data.h"
#include "core/playalong.h"

namespace quiz::core {
namespace {

using Json = nlohmann::json;

// A complete person, which the refusal cases below damage one field at a time.
Json person(const std::string& name) {
    return {{"name", name},
            {"job", "Chef"},
            {"theme", "Cuisine"},
            {"photo", "http://127.0.0.1/p.jpg"},
            {"filename", name + ".jpg"},
            {"filesize", 1200}};
}

// The person number counts from 1 in the persons list, and a question needs exactly four answers.
Json question(int person, const std::string& text) {
    return {
        {"person", person}, {"question", text}, {"answers", {"Oui", "Non", "Peut-être", "Jamais"}}};
}

Json data(Json persons, Json questions) {
    return {{"idGame", "g1.s.1.ab.cd"},
            {"gameData", {{"persons", std::move(persons)}, {"questions", std::move(questions)}}}};
}

TEST(CoreGameData, ReadsThePersonsTheQuestionsWithTheirFeedPositionsAndTheTicket) {
    auto read =
        readGameData(data({person("Léa"), person("Hugo")}, {question(2, "Q1"), question(1, "Q2")}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->persons.size(), 2u);
    EXPECT_EQ(read->persons[1].name, "Hugo");
    EXPECT_EQ(read->persons[1].filesize, 1200);
    ASSERT_EQ(read->questions.size(), 2u);
    EXPECT_EQ(read->questions[0].answers[0], "Oui") << "the first answer is the correct one";
    // Positions count from 1 in the order of the feed, so the second question has position 2.
    EXPECT_EQ(read->questions[1].position, 2);
    EXPECT_EQ(read->idGame, "g1.s.1.ab.cd");
    // The first question names person 2, which is index 1 in the list: Hugo, not Léa.
    const Person* asker = personOf(read->persons, read->questions[0]);
    ASSERT_NE(asker, nullptr);
    EXPECT_EQ(asker->name, "Hugo");
}

TEST(CoreGameData, RefusesTheWholeDataForOneIncompleteRecord) {
    // The helpers take one change and apply it to an otherwise complete record, so a refusal can
    // be put down to that change. The inner braces make a list of one person or one question.
    auto withPerson = [](auto change) {
        Json p = person("Léa");
        change(p);
        return data({p}, {question(1, "Q")});
    };
    auto withQuestion = [](auto change) {
        Json q = question(1, "Q");
        change(q);
        return data({person("Léa")}, {q});
    };
    // With a single person in the data, asker 2 is the first number out of range. The asker "1"
    // would be in range as a number, so its refusal shows that text is not converted here.
    const struct {
        const char* what;
        Json data;
    } cases[] = {
        {"no gameData", Json{{"idGame", "x"}}},
        {"persons not a list", data(Json::object(), Json::array())},
        {"a person without a job", withPerson([](Json& p) { p.erase("job"); })},
        {"a negative file size", withPerson([](Json& p) { p["filesize"] = -1; })},
        {"a photo address that is no text", withPerson([](Json& p) { p["photo"] = 3; })},
        {"an asker out of range", withQuestion([](Json& q) { q["person"] = 2; })},
        {"an asker given as text", withQuestion([](Json& q) { q["person"] = "1"; })},
        {"three answers", withQuestion([](Json& q) { q["answers"].erase(3); })},
        {"an answer that is no text", withQuestion([](Json& q) { q["answers"][2] = 4; })},
    };
    for (const auto& c : cases) EXPECT_FALSE(readGameData(c.data)) << c.what;
    // The same builders without any damage are accepted, which proves that the refusals above do
    // not come from the test data itself.
    EXPECT_EQ(readGameData(data({person("Léa")}, {question(1, "Q")}))->idGame, "g1.s.1.ab.cd");
}

// Round one takes two numbers for each rank, 1 to 6, the even one being the opponent's turn. Round
// two takes one number per question, 7 to 10, with no opponent's turn, so being even is not
// enough: 8 and 10 are false. The final takes 11 and 12, again with the opponent second.
TEST(CorePlayAlong, EachQuestionOfTheEpisodeHasItsRoundRankAndTurn) {
    const struct {
        int number;
        RoundPosition at;
        bool opponent;
    } cases[] = {{1, {1, 1}, false},  {2, {1, 1}, true},   {5, {1, 3}, false},
                 {6, {1, 3}, true},   {7, {2, 1}, false},  {8, {2, 2}, false},
                 {10, {2, 4}, false}, {11, {3, 1}, false}, {12, {3, 1}, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(playAlongRound(c.number), c.at) << c.number;
        EXPECT_EQ(isOpponentTurn(c.number), c.opponent) << c.number;
    }
}

TEST(CorePlayAlong, AnAnswerPlaysTheImposedBetTheChosenOneOrTheLowestStillOpen) {
    // With 10 won and 30 lost, 20 and 40 stay open, so 20 is the lowest bet to fall back on.
    BetStatuses roundTwo = startStatuses()[1];
    roundTwo[10] = BetStatus::betWon;
    roundTwo[30] = BetStatus::betLost;
    const auto& one = roundBets(1);
    const auto& two = roundBets(2);
    // The second rank imposes 10 although 20 is chosen and is a value of round one.
    EXPECT_EQ(playAlongBet(1, 2, 20, one, startStatuses()[0]), 10) << "round one imposes";
    EXPECT_EQ(playAlongBet(2, 1, 40, two, roundTwo), 40) << "the chosen one, still open";
    EXPECT_EQ(playAlongBet(2, 1, 30, two, roundTwo), 20) << "a settled choice: the lowest open";
    EXPECT_EQ(playAlongBet(2, 1, 5, two, roundTwo), 20) << "a choice of round one, left over";
    EXPECT_EQ(playAlongBet(2, 1, std::nullopt, two, roundTwo), 20);
    // Once each value of round two is settled there is nothing to fall back on, and the result is
    // no bet rather than 0.
    for (int v : two) roundTwo[v] = BetStatus::betWon;
    EXPECT_EQ(playAlongBet(2, 4, std::nullopt, two, roundTwo), std::nullopt);
}

TEST(CorePlayAlong, AnAnswerScoresByTheShowsRulesWhateverIsClaimed) {
    // The claimed bet is what the player says was played, and the played list holds the values
    // used before. Number 1 claims 40 but scores its rank's 5; number 6 is the third rank, so a
    // bet of 20 is recorded even though the wrong answer earns 0.
    const struct {
        const char* what;
        int number;
        bool right;
        std::optional<std::int64_t> claimed;
        std::vector<std::int64_t> played;
        BetRefusal refusal;
        std::int64_t bet, point;
    } cases[] = {
        {"round one plays its rank's bet", 1, true, 40, {}, BetRefusal::none, 5, 5},
        {"round one's third rank, wrong", 6, false, std::nullopt, {}, BetRefusal::none, 20, 0},
        {"round two plays the claimed bet", 7, true, 30, {}, BetRefusal::none, 30, 30},
        {"a value round two has not", 8, true, 25, {}, BetRefusal::unknownValue, 25, 0},
        {"a bet played before", 9, true, 30, {30}, BetRefusal::alreadyPlayed, 30, 0},
        {"no bet left counts for nothing",
         10,
         true,
         std::nullopt,
         {10, 20, 30, 40},
         BetRefusal::none,
         0,
         0},
    };
    for (const auto& c : cases) {
        const auto p = playAlongPoints(c.number, c.right, c.claimed, 50, c.played);
        EXPECT_EQ(p.refusal, c.refusal) << c.what;
        // A refused bet still reports the value that was claimed, 25 or 30, whereas no claim and
        // no open bet give 0 without a refusal.
        EXPECT_EQ(p.bet, c.bet) << c.what;
        // Points are compared for accepted bets alone; the 0 in the refused rows is not checked,
        // so nothing here fixes what a refusal leaves in that field.
        if (c.refusal == BetRefusal::none) {
            EXPECT_EQ(p.point, c.point) << c.what;
        }
    }
    // The final's points are the change to the score, not the new score: 75 more turns 75 into
    // 150.
    EXPECT_EQ(playAlongPoints(11, true, 40, 75, {}).point, 75) << "the final doubles";
    // Half of 75 rounds up to 38, and 38 - 75 = -37. Halving the loss on its own and rounding it
    // away from zero would give -38, one point too many.
    EXPECT_EQ(playAlongPoints(11, false, std::nullopt, 75, {}).point, -37) << "75 becomes 38";
    EXPECT_EQ(playAlongPoints(11, false, std::nullopt, 75, {}).bet, 0);
}

TEST(CorePlayAlong, TheStandingRestoresOnlyRoundTwosBetsAlreadyPlayed) {
    // Numbers arrive both as numbers and as texts, and either form is read. The entries mix usable
    // bets with ones that must not reach round two's statuses.
    const Json answer = {{"idEpisode", 42},
                         {"rank", "3"},
                         {"score", 55.0},
                         {"bets",
                          {{{"question", 8}, {"value", "20"}, {"point", 20}},
                           {{"question", "9"}, {"value", 40}, {"point", "0"}},
                           {{"question", 2}, {"value", "5"}, {"point", 5}},
                           {{"question", 10}, {"value", "25"}, {"point", 25}},
                           {{"question", 10}, {"value", "030"}, {"point", 30}},
                           {{"value", "10"}, {"point", 10}}}}};
    const PlayAlongStanding standing = readPlayAlongStanding(answer);
    EXPECT_EQ(standing.idEpisode, 42);
    EXPECT_EQ(standing.rank, 3);
    EXPECT_EQ(standing.score, 55);
    // Two of the six entries are dropped: the last has no question, and "030" is not accepted as a
    // way to write 30. The bets of 5 and 25 stay in the list and are filtered out later, when the
    // statuses are built.
    EXPECT_EQ(standing.bets.size(), 4u) << "entries without a question or a written value";
    const BetStatuses expected = {{10, BetStatus::betAvailable},
                                  {20, BetStatus::betWon},
                                  {30, BetStatus::betAvailable},
                                  {40, BetStatus::betLost}};
    // Points above zero mark a bet won, as for 20, and zero marks it lost, as for 40. The 5
    // belongs to question 2 of round one and 25 is no value of round two, so neither adds an
    // entry.
    EXPECT_EQ(roundTwoStatuses(standing.bets), expected);
    // An answer that is no record yields an empty standing instead of an error.
    EXPECT_EQ(readPlayAlongStanding(Json("closed")).score, 0);
}

}  // namespace
}  // namespace quiz::core

namespace quiz::core {
namespace {

TEST(CoreEpisodeScript, ASectionReadsWhatTheScreensShowAndOnlyTextsAsTexts) {
    // Fields of the wrong type are mixed in on purpose: a numeric theme, a numeric timecode, and a
    // choice that is a bare text.
    const Json section = {{"Question", "Qui a peint la Joconde ?"},
                          {"Theme", 7},
                          {"presentation", {{"photo", "lea.jpg"}, {"prenom", "Léa"}}},
                          {"choiceList",
                           {{{"text", "Vinci"}, {"good", 1}},
                            {{"text", "Monet"}, {"good", false}},
                            {{"text", "Manet"}, {"good", nullptr}},
                            "Degas"}},
                          {"displayChrono", "00:01:10.00"},
                          {"displayPresentation", 42}};
    const Section read = readSection(section);
    EXPECT_EQ(read.question, "Qui a peint la Joconde ?");
    EXPECT_EQ(read.theme, "") << "a theme that is no text";
    EXPECT_EQ(read.presentation.prenom, "Léa");
    EXPECT_EQ(read.presentation.text, "");
    ASSERT_EQ(read.choices.size(), 4u);
    // Two separate facts about a choice: whether its mark counts as true, where the number 1 does
    // and null does not, and whether the mark is present at all, which holds even for null. The
    // bare text "Degas" has neither.
    const bool good[] = {true, false, false, false}, marked[] = {true, true, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read.choices[i].good, good[i]) << i;
        EXPECT_EQ(read.choices[i].marked, marked[i]) << i;
    }
    // The bare text keeps its place as an empty choice, so the four choices stay in their written
    // order.
    EXPECT_EQ(read.choices[3].text, "") << "a choice that is no record";
    EXPECT_EQ(read.displayChrono, "00:01:10.00");
    // A timecode that is not text is left absent, while a wrong theme becomes an empty text;
    // callers must test the timecode before using it.
    EXPECT_FALSE(read.displayPresentation);
    // A section that is a list instead of a record reads as one without choices.
    EXPECT_TRUE(readSection(Json::array()).choices.empty());
}

}  // namespace
}  // namespace quiz::core
