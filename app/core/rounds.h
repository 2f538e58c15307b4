// The shape of a game: three rounds of 3, 4 and 1 questions, and where a game goes after
// each question.
#pragma once
#include <array>

namespace quiz::core {

/// The number of questions of each round: 3 in round one, 4 in round two, 1 in the final.
constexpr std::array<int, 3> kQuestionsPerRound = {3, 4, 1};

/// A question's round (`level` 1 to 3) and its rank within the round (`question`).
struct RoundPosition {
    int level = 1;
    int question = 1;
    bool operator==(const RoundPosition&) const = default;
};

/// Whether `question` is the last of its round (and so whether the next round opens).
constexpr bool isLastOfRound(int level, int question) {
    if (level < 1 || level > 3) return true;
    return question >= kQuestionsPerRound[static_cast<std::size_t>(level - 1)];
}

/// Where the game stands after question `question` of round `level`: the next rank, or the
/// first question of the next round; the final is the last.
constexpr RoundPosition nextPosition(int level, int question) {
    if (level >= 3) return {3, 1};
    if (isLastOfRound(level, question)) return {level + 1, 1};
    return {level, question + 1};
}

}  // namespace quiz::core
