// The one record of the game in progress: round, question, score, the bets of both rounds
// and their statuses, the opponent's copies in a duel, the askers and the question feed.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bets.h"
#include "core/game_data.h"
#include "engine/json.h"

namespace quiz {

struct App;

class Game {
  public:
    using BetStatus = core::BetStatus;
    static constexpr BetStatus betAvailable = BetStatus::betAvailable;
    static constexpr BetStatus betWon = BetStatus::betWon;
    static constexpr BetStatus betLost = BetStatus::betLost;

    explicit Game(App& app);

    bool isPlaying = false;
    int level = 1;
    int question = 1;
    int score = 0;
    bool canPlay = true;
    std::array<std::vector<int>, 2> bets;
    std::array<core::BetStatuses, 2> availableBets;
    int opponentScore = 0;
    std::array<std::vector<int>, 2> opponentBets;
    std::array<core::BetStatuses, 2> opponentAvailableBets;
    double lastQuestionAnswerTime = 0;
    double opponentLastQuestionAnswerTime = 0;
    /// The opponent's bet on the question in play, as accepted from its BET_SELECTED (a bet of
    /// the round it may still use); none when its message named no such bet.
    std::optional<int> opponentBet;
    bool hasUsedJoker = false;
    int currentQuestionsIndex = 1;  // 1-based
    bool isMulti = false;
    bool isFirstPlayer = false;
    std::vector<core::Person> persons;
    std::vector<core::Question> questions;
    std::string idGame;  // the back-end's ticket of this deal, sent back with the score
    std::optional<std::string> opponentName;
    engine::Json idEpisode;  // play-along
    int rank = 0;            // play-along

    /// Starts a game (solo without a room, a duel with one): resets the record, fetches the game
    /// data and downloads the photos, reporting progress from 0 to 1 after each photo.
    void new_(const std::optional<std::string>& room, bool isFirstPlayer,
              std::function<void(double)> onProgress);
    /// Prepares the record for the broadcast play-along.
    void newPlayAlong();
    /// The question at currentQuestionsIndex (null past the end), and advances the index.
    const core::Question* nextQuestion();
    /// The asker of a question, null when its position is out of range.
    const core::Person* personOf(const core::Question& question) const;
    /// The question at a 1-based position of the feed, null out of range.
    const core::Question* questionAt(int position) const;
    /// The parameter record that hands `question` to the next screen: its feed position.
    static engine::Json paramsOf(const core::Question& question);
    /// The question a parameter record names (see paramsOf), null when it names none.
    const core::Question* questionIn(const engine::Json& params) const;

    std::vector<int> getBets() const;
    BetStatus getBetStatus(int value) const;
    void setBetStatus(int value, BetStatus status);
    std::vector<int> getOpponentBets() const;
    BetStatus getOpponentBetStatus(int value) const;
    /// Sets the opponent's status of a bet of `round` (1 or 2; 0: the current `level`).
    void setOpponentBetStatus(std::optional<int> value, BetStatus status, int round = 0);

    /// Download totals of the game in progress (bytes).
    double downloaded = 0, expected = 0;

    /// A token that lives as long as this record: alert buttons and other late callbacks
    /// that reach the app hold it weakly and do nothing once it is gone.
    std::weak_ptr<void> lifetime() const { return alive_; }

  private:
    void reset();
    void startDownloads(core::GameData data, const std::function<void(double)>& onProgress);
    void downloadPhoto(const core::Person& person, int retries,
                       const std::function<void(double)>& onProgress);
    App& app_;
    int photosLeft_ = 0;       // photos of the game in progress not yet counted as done
    unsigned generation_ = 0;  // game number: reports of an earlier game's downloads are dropped
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quiz
