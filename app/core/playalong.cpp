// The play-along's rules, shared by the app (its round, turn and standing) and the back-end
// (the points of an answer, whatever the app claims).
#include "core/playalong.h"

#include <algorithm>
#include <cmath>

#include "core/numbers.h"
#include "core/scoring.h"

namespace quiz::core {

namespace {

using Json = nlohmann::json;

std::optional<double> memberNumber(const Json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    return it == record.end() ? std::nullopt : numberIn(*it);
}

/// A bet's value written as decimal text ("20") or as a whole number.
std::optional<int> betValue(const Json& bet) {
    auto it = bet.find("value");
    if (it == bet.end()) return std::nullopt;
    if (it->is_number_integer()) {
        const auto v = it->get<long long>();
        if (v < -1000000 || v > 1000000) return std::nullopt;
        return static_cast<int>(v);
    }
    if (!it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    // Written as the back-end writes a value: no sign but the minus, no leading zero.
    if (text.size() <= sign || text.size() > 7 ||
        text.find_first_not_of("0123456789", sign) != std::string::npos ||
        (text[sign] == '0' && text.size() > sign + 1))
        return std::nullopt;
    return std::stoi(text);
}

int rounded(std::optional<double> n) {
    if (!n || std::fabs(*n) > 1e9) return 0;
    return static_cast<int>(std::lround(*n));
}

}  // namespace

RoundPosition playAlongRound(std::int64_t number) {
    if (number < kPlayAlongRoundTwoFirst) return {1, static_cast<int>((number + 1) / 2)};
    if (number < kPlayAlongFinalFirst)
        return {2, static_cast<int>(number - kPlayAlongRoundTwoFirst + 1)};
    return {3, 1};
}

bool isOpponentTurn(std::int64_t number) {
    return playAlongRound(number).level != 2 && number % 2 == 0;
}

std::optional<int> playAlongBet(int level, int question, std::optional<int> chosen,
                                const std::vector<int>& values, const BetStatuses& statuses) {
    std::optional<int> bet = chosen;
    if (auto imposed = imposedBet(level, question)) bet = imposed;
    if (bet) {
        const bool listed = std::find(values.begin(), values.end(), *bet) != values.end();
        if (!listed || (level == 2 && statusOf(statuses, *bet) != BetStatus::betAvailable))
            bet.reset();
    }
    if (bet) return bet;
    const auto open = openBets(values, statuses);
    if (open.empty()) return std::nullopt;
    return open.front();
}

PlayAlongPoints playAlongPoints(std::int64_t number, bool right,
                                std::optional<std::int64_t> claimedBet, std::int64_t scoreBefore,
                                const std::vector<std::int64_t>& roundTwoBetsPlayed) {
    PlayAlongPoints out;
    const RoundPosition at = playAlongRound(number);
    if (at.level == 3) {
        // The final doubles or halves the score, the half rounded up as the app shows it (75
        // becomes 38, so the loss is 37); there is no bet.
        out.point = right ? scoreBefore : halfUp(scoreBefore) - scoreBefore;
        return out;
    }
    if (at.level == 1) {
        out.bet = imposedBet(1, at.question).value_or(0);
    } else {
        out.bet = claimedBet.value_or(0);
        if (out.bet != 0) {
            const auto& values = roundBets(2);
            if (std::find(values.begin(), values.end(), out.bet) == values.end()) {
                out.refusal = BetRefusal::unknownValue;
                return out;
            }
            if (std::find(roundTwoBetsPlayed.begin(), roundTwoBetsPlayed.end(), out.bet) !=
                roundTwoBetsPlayed.end()) {
                out.refusal = BetRefusal::alreadyPlayed;
                return out;
            }
        }
    }
    // Without a bet (every value already played) the answer counts for nothing.
    out.point = right ? out.bet : 0;
    return out;
}

PlayAlongStanding readPlayAlongStanding(const Json& data) {
    PlayAlongStanding standing;
    if (!data.is_object()) return standing;
    auto id = data.find("idEpisode");
    standing.idEpisode = id != data.end() ? *id : Json();
    standing.rank = rounded(memberNumber(data, "rank"));
    standing.score = rounded(memberNumber(data, "score"));
    auto bets = data.find("bets");
    if (bets == data.end() || !bets->is_array()) return standing;
    for (const auto& bet : *bets) {
        auto question = memberNumber(bet, "question");
        if (!question || !bet.is_object()) continue;
        auto value = betValue(bet);
        if (!value) continue;
        const bool won = memberNumber(bet, "point").value_or(0) > 0;
        standing.bets.push_back({*question, *value, won});
    }
    return standing;
}

BetStatuses roundTwoStatuses(const std::vector<PlayedBet>& bets) {
    BetStatuses statuses = startStatuses()[1];
    for (const PlayedBet& bet : bets) {
        if (bet.question < kPlayAlongRoundTwoFirst || bet.question > kPlayAlongFinalFirst - 1)
            continue;
        if (!statuses.count(bet.value)) continue;  // not a bet of round two
        statuses[bet.value] = settledStatus(bet.won);
    }
    return statuses;
}

}  // namespace quiz::core
