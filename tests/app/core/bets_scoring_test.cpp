// The bets each round offers or imposes, how answers score, and the script's timecodes, on
// plain values.
#include <gtest/gtest.h>

#include "core/bets.h"
#include "core/rounds.h"
#include "core/scoring.h"
#include "core/timecode.h"

namespace quiz::core {
namespace {

// Round 3 is the final and 0 is no round at all; both give an empty list rather than an error, so
// callers can loop over the result without checking the level first.
TEST(CoreBets, EachRoundOffersItsValuesInDisplayOrderAndTheFinalNone) {
    EXPECT_EQ(roundBets(1), (std::vector<int>{5, 10, 20}));
    EXPECT_EQ(roundBets(2), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_TRUE(roundBets(3).empty());
    EXPECT_TRUE(roundBets(0).empty());
    const auto statuses = startStatuses();
    for (int level = 1; level <= 2; ++level) {
        // The statuses are stored from index 0 while levels count from 1, so round two's bets sit
        // at index 1. The size check catches a status kept for a value the round does not offer.
        const auto& round = statuses[static_cast<std::size_t>(level - 1)];
        EXPECT_EQ(round.size(), roundBets(level).size());
        for (int value : roundBets(level))
            EXPECT_EQ(statusOf(round, value), BetStatus::betAvailable);
    }
    // The numbers behind these two names are pinned, so reordering or inserting enumerators fails
    // here.
    EXPECT_EQ(static_cast<int>(BetStatus::betWon), 1);
    EXPECT_EQ(static_cast<int>(BetStatus::betLost), 2);
}

// Round one's bet follows from the question's rank: 5, 10, then 20. A fourth question is past the
// last rank and gets no bet, the same answer as for rounds two and three.
TEST(CoreBets, RoundOneImposesTheBetOfTheQuestionsRankAndOnlyRoundTwoChooses) {
    const struct {
        int level, question;
        std::optional<int> bet;
    } cases[] = {
        {1, 1, 5},           {1, 2, 10}, {1, 3, 20}, {1, 4, std::nullopt}, {2, 1, std::nullopt},
        {3, 1, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(imposedBet(c.level, c.question), c.bet) << c.level << "/" << c.question;
    EXPECT_FALSE(choosesBet(1));
    EXPECT_TRUE(choosesBet(2));
    EXPECT_FALSE(choosesBet(3));
}

TEST(CoreBets, APlacedBetIsTheImposedOneOrAnOpenBetOfRoundTwo) {
    // A copy of round two's statuses, in which 20 is then used up while 10, 30 and 40 stay open.
    BetStatuses roundTwo = startStatuses()[1];
    roundTwo[20] = BetStatus::betLost;
    const struct {
        int level, question;
        std::optional<int> claimed;
        std::optional<int> placed;
    } cases[] = {
        {1, 2, 40, 10},                      // round one: the rank's bet, whatever is claimed
        {1, 3, std::nullopt, 20},            //
        {2, 1, 30, 30},                      // an open bet of round two
        {2, 2, 20, std::nullopt},            // one already used
        {2, 2, 25, std::nullopt},            // a value round two has not
        {2, 3, std::nullopt, std::nullopt},  // no claim
        {3, 1, 40, std::nullopt},            // the final has no bet
    };
    // Rows of round two are checked against the altered statuses. The others get round one's
    // untouched ones, which shows that neither the imposed bets nor the final's missing bet depend
    // on round two's state.
    for (const auto& c : cases)
        EXPECT_EQ(
            placedBet(c.level, c.question, c.claimed, c.level == 2 ? roundTwo : startStatuses()[0]),
            c.placed)
            << c.level << "/" << c.question;
}

TEST(CoreBets, TheOpenBetsAreTheAvailableOnesInDisplayOrder) {
    BetStatuses round = startStatuses()[1];
    // A bet stops being open whether it was won or lost: taking 10 and 30 out of 10, 20, 30, 40
    // leaves 20 and 40.
    round[10] = settledStatus(true);
    round[30] = settledStatus(false);
    EXPECT_EQ(openBets(roundBets(2), round), (std::vector<int>{20, 40}));
    EXPECT_EQ(statusOf(round, 10), BetStatus::betWon);
    EXPECT_EQ(statusOf(round, 30), BetStatus::betLost);
    // An unknown value reads as available, so a status alone does not prove that a bet exists;
    // membership in the round's values has to be checked as well.
    EXPECT_EQ(statusOf(round, 25), BetStatus::betAvailable) << "a value the round has not";
}

TEST(CoreRounds, AGameRunsThreeQuestionsThenFourThenTheFinal) {
    // Each position is computed from the one before, so a single wrong step shifts the rest.
    // Three, four and one questions make eight positions; the ninth shows that the final is
    // followed by itself.
    std::vector<RoundPosition> seen = {{1, 1}};
    while (seen.size() < 9) seen.push_back(nextPosition(seen.back().level, seen.back().question));
    const std::vector<RoundPosition> expected = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2},
                                                 {2, 3}, {2, 4}, {3, 1}, {3, 1}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(isLastOfRound(1, 3));
    EXPECT_FALSE(isLastOfRound(2, 3));
    EXPECT_TRUE(isLastOfRound(3, 1));
}

TEST(CoreScoring, BetsWinTheirValueOrItsHalfAfterTheFiftyFiftyAndNeverLosePoints) {
    EXPECT_EQ(betPoints(20, true, false), 20);
    EXPECT_EQ(betPoints(5, true, true), 3) << "half of 5, rounded up";
    EXPECT_EQ(betPoints(40, false, false), 0);
    EXPECT_EQ(betPoints(40, false, true), 0);
    // Halves round towards the higher number, not away from zero: 37.5 becomes 38, but -37.5
    // becomes -37.
    EXPECT_EQ(halfUp(75), 38);
    EXPECT_EQ(halfUp(-75), -37);
    EXPECT_EQ(halfUp(0), 0);
}

TEST(CoreScoring, TheFinalDoublesOrHalvesAndTheDuelsFinalistCanTakeTheOpponentsPoints) {
    EXPECT_EQ(finalScore(75, true), 150);
    EXPECT_EQ(finalScore(75, false), 38);
    const FinalOutcome won = duelFinal(60, 45, true);
    // The winning finalist's own points double and the opponent's are added: 60 * 2 + 45 = 165,
    // leaving the opponent nothing.
    EXPECT_EQ(won.finalist, 165);
    EXPECT_EQ(won.other, 0);
    const FinalOutcome lost = duelFinal(61, 45, false);
    // A lost final halves the finalist's 61 to 30.5, rounded up to 31, and the opponent keeps 45.
    EXPECT_EQ(lost.finalist, 31);
    EXPECT_EQ(lost.other, 45);
}

TEST(CoreScoring, AGameEndsOnlyOnScoresItsBetsAndFinalCanMake) {
    // The bets add up to 35 in round one and 100 in round two, 135 together. Hence 270 is the
    // doubled maximum and 68 is 67.5 rounded up, while 3 comes from a lone bet of 5, halved.
    const auto& solo = possibleSoloScores();
    for (std::int64_t possible : {0, 3, 10, 68, 150, 270})
        EXPECT_TRUE(solo.count(possible)) << possible;
    // 1 and 271 are no doubled or halved sum of bets; 280 would need more bets than exist.
    for (std::int64_t impossible : {1, 271, 280, -10})
        EXPECT_FALSE(solo.count(impossible)) << impossible;
    // Two players with 135 each, the finalist winning: 135 * 2 + 135 = 405.
    EXPECT_EQ(maxDuelScore(), 405);
}

}  // namespace
}  // namespace quiz::core

namespace quiz::core {
namespace {

TEST(CoreTimecode, EveryFrameStartFormatsBackToItsFrameAndDamagedFieldsCountZero) {
    // 1000 / 30 has no exact binary form, so a frame's start divided back by the frame length may
    // fall just under a whole number. Plain truncation would then show the previous frame.
    for (double msPerFrame : {40.0, 1000.0 / 30}) {
        // The step of 997 shares no factor with 25 or 30, so the samples run through every value
        // of the frame field at both rates.
        for (int frame = 0; frame < 3 * 3600 * 30; frame += 997) {
            const double ms = frame * msPerFrame;
            const std::string tc = millisecondsToTimecode(ms, msPerFrame);
            EXPECT_EQ(millisecondsToTimecode(timecodeToMilliseconds(tc, msPerFrame), msPerFrame),
                      tc)
                << ms;
        }
    }
    // 3723000 ms is 1 h 2 min 3 s, and the last field counts frames, not hundredths: 12 frames of
    // 40 ms.
    EXPECT_EQ(millisecondsToTimecode(3723000 + 12 * 40, 40), "01:02:03.12");
    EXPECT_DOUBLE_EQ(timecodeToMilliseconds("00:01:05.12", 40), 65480);
    // Just the damaged minutes are lost: 5 s and 12 frames still give 5000 + 480.
    EXPECT_DOUBLE_EQ(timecodeToMilliseconds("00:xx:05.12", 40), 5480) << "a damaged field is 0";
    EXPECT_DOUBLE_EQ(timecodeToMilliseconds("", 40), 0);
}

}  // namespace
}  // namespace quiz::core
