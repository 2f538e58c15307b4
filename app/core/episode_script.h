// A section of the episode script as a typed record: what the play-along's screens show of
// one question (its asker's presentation, its theme, the question and its choices) and the
// timecodes they count from, read once from the section's JSON.
#pragma once
#include <array>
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

namespace quiz::core {

/// The scripted moments of a section, in the order the play-along reaches them.
enum class ScriptStep {
    presentation = 0,  // `displayPresentation`
    question,          // `displayQuestion`
    answer1,           // `displayAnswer1`..4: one second apart from `displayPropositions`
    answer2,
    answer3,
    answer4,
    chrono,   // `displayChrono`: one second after the fourth answer
    results,  // `displayResults`
    next,     // `nextStep`: the section's end
};
inline constexpr int kScriptStepCount = 9;

/// The script's field of a step's timecode ("displayQuestion").
const char* stepField(ScriptStep step);

/// One section of the script, with the timecode of each of its steps in milliseconds.
struct ScriptSection {
    /// The section as written, with its derived answer and countdown timecodes: the record the
    /// play-along screens are handed.
    nlohmann::json record;
    /// Each step's timecode in ms; none where the script writes no text timecode for it.
    std::array<std::optional<double>, kScriptStepCount> stepMs;
    bool hasChoices = false;  // `choiceList` is a list

    std::optional<double> ms(ScriptStep step) const { return stepMs[static_cast<int>(step)]; }
};

/// The whole episode script, read once when its file is read.
struct EpisodeScript {
    double msPerFrame = 40;  // from `videoFramePerSecond`
    /// `stage.section`, in order; an entry that is not a record stays missing.
    std::vector<std::optional<ScriptSection>> sections;
    double jingleManche2Ms = 0;  // `stage.jingleManche2` (0 when missing)
    double jingleFinaleMs = 0;   // `stage.jingleFinale`
};

/// The script read from a document, or why it was refused.
struct ScriptReading {
    std::optional<EpisodeScript> script;
    std::string error;  // "has no stage" etc., empty when read
};

/// Reads the script's document: refused when it is not a record, or lacks `stage`, its
/// `section` list or a positive `videoFramePerSecond`. Everything else is lenient, as the
/// broadcast must go on: a damaged timecode counts as 0, a missing one leaves its step out.
ScriptReading readEpisodeScript(const nlohmann::json& document);

}  // namespace quiz::core
