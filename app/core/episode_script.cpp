// Reading a section of the episode script into its typed record.
#include "core/episode_script.h"

#include <cmath>

#include "core/numbers.h"
#include "core/timecode.h"

namespace quiz::core {

namespace {

using Json = nlohmann::json;

std::string textOf(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> timecodeOf(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

constexpr std::array<const char*, kScriptStepCount> kStepFields = {
    "displayPresentation", "displayQuestion", "displayAnswer1", "displayAnswer2", "displayAnswer3",
    "displayAnswer4",      "displayChrono",   "displayResults", "nextStep"};

constexpr double kAnswerSpacingMs = 1000;  // answers B, C, D and the countdown follow A

// A timecode field in ms; a field that is not text counts 0, as a damaged one does.
double msOf(const Json& record, const char* key, double msPerFrame) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return 0;
    return timecodeToMilliseconds(it->get<std::string>(), msPerFrame);
}

ScriptSection readScriptSection(Json record, double msPerFrame) {
    // The answers and the countdown are not written in the script: they follow the
    // propositions a second apart, on whole frames as every written timecode is.
    const double p = msOf(record, "displayPropositions", msPerFrame);
    for (int k = 0; k < 5; ++k) {
        const int step = static_cast<int>(ScriptStep::answer1) + k;
        record[kStepFields[step]] = millisecondsToTimecode(p + k * kAnswerSpacingMs, msPerFrame);
    }
    ScriptSection out;
    for (int step = 0; step < kScriptStepCount; ++step) {
        auto tc = timecodeOf(record, kStepFields[step]);
        if (tc) out.stepMs[step] = timecodeToMilliseconds(*tc, msPerFrame);
    }
    auto choices = record.find("choiceList");
    out.hasChoices = choices != record.end() && choices->is_array();
    out.record = std::move(record);
    return out;
}

}  // namespace

const char* stepField(ScriptStep step) {
    return kStepFields[static_cast<int>(step)];
}

ScriptReading readEpisodeScript(const Json& document) {
    if (!document.is_object()) return {std::nullopt, "is not a JSON object"};
    auto stage = document.find("stage");
    if (stage == document.end() || !stage->is_object()) return {std::nullopt, "has no stage"};
    auto list = stage->find("section");
    if (list == stage->end() || !list->is_array()) return {std::nullopt, "has no section list"};
    auto fpsField = document.find("videoFramePerSecond");
    std::optional<double> fps = fpsField == document.end() ? std::nullopt : numberIn(*fpsField);
    if (!fps || !std::isfinite(*fps) || *fps <= 0)
        return {std::nullopt, "has no usable videoFramePerSecond"};

    EpisodeScript script;
    script.msPerFrame = 1000.0 / *fps;
    script.sections.reserve(list->size());
    for (const Json& entry : *list) {
        if (entry.is_object())
            script.sections.emplace_back(readScriptSection(entry, script.msPerFrame));
        else
            script.sections.emplace_back(std::nullopt);
    }
    script.jingleManche2Ms = msOf(*stage, "jingleManche2", script.msPerFrame);
    script.jingleFinaleMs = msOf(*stage, "jingleFinale", script.msPerFrame);
    return {std::move(script), {}};
}

Choice readChoice(const Json& choice) {
    Choice out;
    out.text = textOf(choice, "text");
    if (!choice.is_object()) return out;
    auto good = choice.find("good");
    out.marked = good != choice.end();
    out.good = out.marked && !good->is_null() && !(good->is_boolean() && !good->get<bool>());
    return out;
}

Section readSection(const Json& section) {
    Section out;
    if (!section.is_object()) return out;
    out.question = textOf(section, "Question");
    out.theme = textOf(section, "Theme");
    if (auto p = section.find("presentation"); p != section.end()) {
        out.presentation.photo = textOf(*p, "photo");
        out.presentation.prenom = textOf(*p, "prenom");
        out.presentation.text = textOf(*p, "text");
    }
    if (auto list = section.find("choiceList"); list != section.end() && list->is_array())
        for (const auto& choice : *list) out.choices.push_back(readChoice(choice));
    out.displayPresentation = timecodeOf(section, "displayPresentation");
    out.displayChrono = timecodeOf(section, "displayChrono");
    return out;
}

}  // namespace quiz::core
