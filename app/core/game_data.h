// The game data of the back-end as typed records: the question askers ("persons") and the
// questions of the feed, read and checked once where the answer arrives.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quiz::core {

/// A question asker.
struct Person {
    std::string name;      // shown under the photo
    std::string job;       // shown beside the photo on the bet screen in round one
    std::string theme;     // the theme of the asker's questions, shown in round two
    std::string photo;     // the photo's download address; "" when the asker has none
    std::string filename;  // the name the photo is stored under in the temporary directory
    double filesize = 0;   // bytes; 0 means nothing is downloaded
    bool operator==(const Person&) const = default;
};

/// A question of the feed.
struct Question {
    int person = 0;                      // 1-based position of the asker in the persons
    std::string question;                // the question as shown
    std::array<std::string, 4> answers;  // the first is the correct one
    int position = 0;  // 1-based position in the feed, the question's name between screens
    bool operator==(const Question&) const = default;
};

/// The `gameData` of a game-data answer, with the deal's ticket beside it.
struct GameData {
    std::vector<Person> persons;
    std::vector<Question> questions;
    std::string idGame;  // the ticket the score upload carries back; "" when none came
};

/// Reads the `data` of a game-data answer: every person and question must be complete (texts
/// where texts are due, four answers, an asker that exists), else nothing is read.
std::optional<GameData> readGameData(const nlohmann::json& data);

/// The asker of `question` among `persons`, or null when its position is out of range.
const Person* personOf(const std::vector<Person>& persons, const Question& question);

}  // namespace quiz::core
