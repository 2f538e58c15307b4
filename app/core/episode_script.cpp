// Reading a section of the episode script into its typed record.
#include "core/episode_script.h"

namespace quiz::core {

namespace {

using Json = nlohmann::json;

// The object test matters because callers pass unchecked values: readSection hands over
// `presentation` whatever its type, and readChoice reads the text before testing the entry itself.
std::string textOf(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike textOf, this keeps an absent timecode apart from an empty one: "" comes back as a
// present, empty string. The record must already be known to be an object.
std::optional<std::string> timecodeOf(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Choice readChoice(const Json& choice) {
    Choice out;
    out.text = textOf(choice, "text");
    if (!choice.is_object()) return out;
    auto good = choice.find("good");
    out.marked = good != choice.end();
    // Testing `marked` first keeps the end iterator from being dereferenced. Only null and false
    // deny the choice, so 0 or "" under `good` still counts as correct.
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
    // An entry that is not a record still adds an empty choice, so positions in `choices` match
    // those in the script's list.
    if (auto list = section.find("choiceList"); list != section.end() && list->is_array())
        for (const auto& choice : *list) out.choices.push_back(readChoice(choice));
    out.displayPresentation = timecodeOf(section, "displayPresentation");
    out.displayChrono = timecodeOf(section, "displayChrono");
    return out;
}

}  // namespace quiz::core
