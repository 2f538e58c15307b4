// How answers turn into points: a bet won, the 50/50's halved bet, the final that doubles or
// halves the score, the duel's final that can take the opponent's points, and the scores a
// whole game can end on (what the back-end accepts from a score upload).
#pragma once
#include <cstdint>
#include <set>

namespace quiz::core {

/// Half of `points`, rounded up (75 gives 38; -75 gives -37).
template <class Points>
constexpr Points halfUp(Points points) {
    return points >= 0 ? (points + 1) / 2 : points / 2;
}

/// The points an answer on `bet` wins: the bet when right (its half, rounded up, after the
/// 50/50), nothing when wrong; a wrong answer never takes points away.
int betPoints(int bet, bool right, bool fiftyUsed);

/// A solo final: the score doubled when right, halved (rounded up) when wrong.
int finalScore(int score, bool right);

/// A duel's final: the finalist's and the other player's scores after it.
struct FinalOutcome {
    int finalist = 0;
    int other = 0;
};
/// Right, the finalist doubles and takes the other's points; wrong, the finalist is halved
/// and the other keeps its own.
FinalOutcome duelFinal(int finalist, int other, bool right);

/// Every score a solo game can end on: some of round one's bets and some of round two's won,
/// then the final doubling or halving the sum.
const std::set<std::int64_t>& possibleSoloScores();
/// The highest score a duel can end on: the finalist doubles every bet and takes as much from
/// the opponent.
std::int64_t maxDuelScore();

}  // namespace quiz::core
