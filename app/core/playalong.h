// The rules of the broadcast play-along: which round and rank a question of the episode is,
// whose turn it is, the bet each answer plays and the points it wins, and the player's
// standing in an episode as the back-end gives it back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bets.h"
#include "core/rounds.h"

namespace quiz::core {

/// Questions 1 to 6 of an episode are round one (two per rank: the player's, then the
/// opponent candidate's), 7 to 10 round two, 11 and after the final.
constexpr int kPlayAlongRoundTwoFirst = 7;
constexpr int kPlayAlongFinalFirst = 11;

/// The round and rank of the episode's question `number` (1-based).
RoundPosition playAlongRound(std::int64_t number);
/// Round one alternates the player's questions with the opponent candidate's; round two is
/// all the player's (and so is the final).
bool isOpponentTurn(std::int64_t number);

/// The bet an answer plays in round `level` (1 or 2) of the app's `values`: round one's
/// imposed bet, whether or not the bet screen was shown; else the one `chosen` on the bet
/// screen when it is of `values` and, in round two, not yet settled; else the first of
/// `values` still available; none when every one is settled.
std::optional<int> playAlongBet(int level, int question, std::optional<int> chosen,
                                const std::vector<int>& values, const BetStatuses& statuses);

/// Why an answer's bet is refused.
enum class BetRefusal { none, unknownValue, alreadyPlayed };
/// The bet an answer plays and the points it wins (negative when the final halves).
struct PlayAlongPoints {
    BetRefusal refusal = BetRefusal::none;
    std::int64_t bet = 0;
    std::int64_t point = 0;
};
/// Scores the answer to question `number` by the rules of the show: round one plays the
/// rank's bet whatever is claimed; round two the claimed one, which must be a bet of the round
/// not yet in `roundTwoBetsPlayed` (no bet, or 0, counts for nothing); the final doubles the
/// score before it or halves it, rounded up.
PlayAlongPoints playAlongPoints(std::int64_t number, bool right,
                                std::optional<std::int64_t> claimedBet, std::int64_t scoreBefore,
                                const std::vector<std::int64_t>& roundTwoBetsPlayed);

/// A bet already played in the episode, as the play-along data lists it.
struct PlayedBet {
    double question = 0;  // the episode's question number, as written
    int value = 0;
    bool won = false;
};
/// The player's standing in an episode under way.
struct PlayAlongStanding {
    nlohmann::json idEpisode;  // as the back-end names it (number or text)
    int rank = 0;
    int score = 0;
    std::vector<PlayedBet> bets;  // the readable entries of `bets`
};
/// Reads the standing of a play-along data answer; members missing or unreadable count as 0
/// (and a bet entry without a number or a value is left out).
PlayAlongStanding readPlayAlongStanding(const nlohmann::json& data);
/// Round two's statuses after the bets already played in it; entries of other rounds and
/// values round two has not are left alone.
BetStatuses roundTwoStatuses(const std::vector<PlayedBet>& bets);

}  // namespace quiz::core
