// The bets of a game: their statuses, the values each round offers or imposes, and which
// are still open. Pure rules on plain values, shared by the app's screens and the back-end.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace quiz::core {

/// Where a bet of a round stands; the numbers are the game's own constants.
enum class BetStatus : int {
    betAvailable = 0,  // not yet used in this round
    betWon = 1,        // used on a question answered correctly
    betLost = 2,       // used on a question answered wrongly or not answered
};

/// The status of each bet value of one round.
using BetStatuses = std::map<int, BetStatus>;

/// The rounds that have bets: one and two (the final has none).
constexpr int kBetRounds = 2;

/// The bet values of a round (1 or 2) in display order: (5, 10, 20) and (10, 20, 30, 40);
/// none in the final or out of range.
const std::vector<int>& roundBets(int level);
/// Both rounds' values, as a new game starts with them.
std::array<std::vector<int>, kBetRounds> startBets();
/// Every value of both rounds still available, as a new game starts.
std::array<BetStatuses, kBetRounds> startStatuses();

/// The status of `value` in `statuses`: available when the round has no such entry.
BetStatus statusOf(const BetStatuses& statuses, int value);
/// The values of `values`, in order, that are still available.
std::vector<int> openBets(const std::vector<int>& values, const BetStatuses& statuses);
/// Round one imposes the bet of the question's rank (5, 10, 20); no other round does.
std::optional<int> imposedBet(int level, int question);
/// Only round two lets the player choose among the bets still available.
bool choosesBet(int level);
/// The bet a player places on question `question` of round `level` when it claims `claimed`:
/// round one's imposed bet whatever is claimed; in round two the claimed one when it is a bet
/// of the round still available in `statuses`; none otherwise (and none in the final).
std::optional<int> placedBet(int level, int question, std::optional<int> claimed,
                             const BetStatuses& statuses);
/// What an answer makes of the bet it was played on.
inline BetStatus settledStatus(bool right) {
    return right ? BetStatus::betWon : BetStatus::betLost;
}

}  // namespace quiz::core
