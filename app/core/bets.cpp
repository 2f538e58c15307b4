// The bet values of the two rounds, written once here for the whole product.
#include "core/bets.h"

#include <algorithm>

namespace quiz::core {

namespace {

// Rows are indexed by level minus one, so row 0 holds round one's values and row 1 round two's.
const std::array<std::vector<int>, kBetRounds> kRoundBets = {std::vector<int>{5, 10, 20},
                                                             std::vector<int>{10, 20, 30, 40}};
// roundBets returns a reference, so its empty answer needs an object that outlives the call.
const std::vector<int> kNoBets;

}  // namespace

const std::vector<int>& roundBets(int level) {
    // The range test comes before the cast to an unsigned index: level 0 would otherwise turn into
    // a huge index instead of -1.
    if (level < 1 || level > kBetRounds) return kNoBets;
    return kRoundBets[static_cast<std::size_t>(level - 1)];
}

std::array<std::vector<int>, kBetRounds> startBets() {
    return kRoundBets;
}

std::array<BetStatuses, kBetRounds> startStatuses() {
    std::array<BetStatuses, kBetRounds> out;
    // Every value gets an explicit entry, although statusOf would read a missing one as available:
    // roundTwoStatuses uses the presence of a key to tell round two's bets from foreign values.
    for (std::size_t r = 0; r < out.size(); ++r)
        for (int value : kRoundBets[r]) out[r][value] = BetStatus::betAvailable;
    return out;
}

BetStatus statusOf(const BetStatuses& statuses, int value) {
    auto it = statuses.find(value);
    return it == statuses.end() ? BetStatus::betAvailable : it->second;
}

std::vector<int> openBets(const std::vector<int>& values, const BetStatuses& statuses) {
    std::vector<int> open;
    for (int value : values)
        if (statusOf(statuses, value) == BetStatus::betAvailable) open.push_back(value);
    return open;
}

std::optional<int> imposedBet(int level, int question) {
    if (level != 1) return std::nullopt;
    const auto& values = roundBets(1);
    // Question 3 gives 20, while question 4 exceeds the three values and gives nothing.
    if (question < 1 || static_cast<std::size_t>(question) > values.size()) return std::nullopt;
    return values[static_cast<std::size_t>(question - 1)];
}

std::optional<int> placedBet(int level, int question, std::optional<int> claimed,
                             const BetStatuses& statuses) {
    if (level == 1) return imposedBet(level, question);
    if (!choosesBet(level) || !claimed) return std::nullopt;
    // The open list starts from the round's own values, so claiming 5 in round two fails even
    // though statusOf would call an unlisted 5 available.
    const auto open = openBets(roundBets(level), statuses);
    if (std::find(open.begin(), open.end(), *claimed) == open.end()) return std::nullopt;
    return claimed;
}

bool choosesBet(int level) {
    return level == 2;
}

}  // namespace quiz::core
