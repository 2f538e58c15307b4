// A section of the episode script as a typed record: what the play-along's screens show of
// one question (its asker's presentation, its theme, the question and its choices) and the
// timecodes they count from, read once from the section's JSON.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quiz::core {

/// One proposed answer of a section's `choiceList`.
struct Choice {
    std::string text;
    bool good = false;    // `good` present and neither false nor null: the correct choice
    bool marked = false;  // `good` present at all: the script tells the right answer
};

/// The presentation of the question's asker (round one).
struct Presentation {
    std::string photo;   // the downloaded photo's file name
    std::string prenom;  // the asker's first name
    std::string text;    // the line beside the photo
};

/// What the screens read of a section; members missing or of another type read as empty.
struct Section {
    std::string question;  // `Question`
    std::string theme;     // `Theme` (round two)
    Presentation presentation;
    std::vector<Choice> choices;                     // `choiceList`, in the script's order
    std::optional<std::string> displayPresentation;  // timecodes, when written as text
    std::optional<std::string> displayChrono;
};

/// Reads one entry of a `choiceList` (anything but a record reads as an unmarked "").
Choice readChoice(const nlohmann::json& choice);
/// Reads a section record of the script (anything else reads as an empty section).
Section readSection(const nlohmann::json& section);

}  // namespace quiz::core
