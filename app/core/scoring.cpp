// The scoring rules of a game, from the bets of core/bets.h.
#include "core/scoring.h"

#include <numeric>

#include "core/bets.h"

namespace quiz::core {

// Turns bets and answers into points, and works out the scores a whole game can reach. The limits
// at the end apply the same final rules to the bets of core/bets.h, so a change to a final also
// moves the limits. The set of solo scores is built on its first use and then kept.
int betPoints(int bet, bool right, bool fiftyUsed) {
    if (!right) return 0;
    return fiftyUsed ? halfUp(bet) : bet;
}

int finalScore(int score, bool right) {
    return right ? 2 * score : halfUp(score);
}

FinalOutcome duelFinal(int finalist, int other, bool right) {
    if (right) return {2 * finalist + other, 0};
    return {halfUp(finalist), other};
}

const std::set<std::int64_t>& possibleSoloScores() {
    static const std::set<std::int64_t> scores = [] {
        // The sums of every subset of round one's bets plus every subset of round two's.
        std::set<std::int64_t> sums = {0};
        for (int level = 1; level <= kBetRounds; ++level) {
            // The new sums go into a set of their own, since adding to sums while walking it could
            // count this round's bets twice.
            std::set<std::int64_t> next;
            const auto& values = roundBets(level);
            // Each bit of mask stands for one bet: with three bets, mask 5 (binary 101) wins the
            // first and the third, and mask 0 wins none.
            for (unsigned mask = 0; mask < (1u << values.size()); ++mask) {
                std::int64_t won = 0;
                for (std::size_t i = 0; i < values.size(); ++i)
                    if (mask >> i & 1) won += values[i];
                for (std::int64_t sum : sums) next.insert(sum + won);
            }
            sums = std::move(next);
        }
        std::set<std::int64_t> out;
        for (std::int64_t sum : sums) {
            out.insert(finalScore(static_cast<int>(sum), true));
            out.insert(finalScore(static_cast<int>(sum), false));
        }
        return out;
    }();
    return scores;
}

std::int64_t maxDuelScore() {
    std::int64_t all = 0;
    for (int level = 1; level <= kBetRounds; ++level) {
        const auto& values = roundBets(level);
        all = std::accumulate(values.begin(), values.end(), all);
    }
    // Both players hold the full total, so a right final gives 2 * all + all, three times the sum
    // of the bets.
    return duelFinal(static_cast<int>(all), static_cast<int>(all), true).finalist;
}

}  // namespace quiz::core
