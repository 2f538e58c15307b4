// Reading the game data: the one place the back-end's person and question records are
// checked; everything after works on the typed records.
#include "core/game_data.h"

namespace quiz::core {

namespace {

using Json = nlohmann::json;

// An absent member and one of another type both give nullopt, while "" is a valid text; readPerson
// therefore accepts an empty photo but refuses a missing one.
std::optional<std::string> textOf(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Person> readPerson(const Json& p) {
    if (!p.is_object()) return std::nullopt;
    Person person;
    // Fields and keys are paired by index, so both arrays must keep the same order and length.
    std::string* fields[] = {&person.name, &person.job, &person.theme, &person.photo,
                             &person.filename};
    const char* keys[] = {"name", "job", "theme", "photo", "filename"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        auto text = textOf(p, keys[i]);
        if (!text) return std::nullopt;
        *fields[i] = std::move(*text);
    }
    auto size = p.find("filesize");
    // The negated comparison refuses NaN as well as negative sizes, since NaN >= 0 is false.
    if (size == p.end() || !size->is_number() || !(size->get<double>() >= 0)) return std::nullopt;
    person.filesize = size->get<double>();
    return person;
}

std::optional<Question> readQuestion(const Json& q, std::size_t personCount) {
    if (!q.is_object()) return std::nullopt;
    auto text = textOf(q, "question");
    auto person = q.find("person");
    // A whole number written as 2.0 is parsed as floating point and so is refused here.
    if (!text || person == q.end() || !person->is_number_integer()) return std::nullopt;
    const auto index = person->get<long long>();
    // Positions are 1-based: with three persons, 1 to 3 pass. The lower bound is tested first, so
    // the cast to unsigned never sees a negative value.
    if (index < 1 || static_cast<std::size_t>(index) > personCount) return std::nullopt;
    auto answers = q.find("answers");
    // Requiring exactly four entries keeps the indexing in the loop below within both arrays.
    if (answers == q.end() || !answers->is_array() || answers->size() != 4) return std::nullopt;
    Question question;
    question.person = static_cast<int>(index);
    question.question = std::move(*text);
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(*answers)[i].is_string()) return std::nullopt;
        question.answers[i] = (*answers)[i].get<std::string>();
    }
    return question;
}

}  // namespace

std::optional<GameData> readGameData(const Json& data) {
    if (!data.is_object()) return std::nullopt;
    auto gameData = data.find("gameData");
    if (gameData == data.end() || !gameData->is_object()) return std::nullopt;
    auto p = gameData->find("persons");
    auto q = gameData->find("questions");
    if (p == gameData->end() || q == gameData->end() || !p->is_array() || !q->is_array())
        return std::nullopt;
    GameData out;
    // Persons are read before questions because readQuestion checks each asker's position against
    // the number of persons. One bad record refuses the whole data; skipping it would shift the
    // positions that questions refer to.
    for (const auto& record : *p) {
        auto person = readPerson(record);
        if (!person) return std::nullopt;
        out.persons.push_back(std::move(*person));
    }
    for (const auto& record : *q) {
        auto question = readQuestion(record, out.persons.size());
        if (!question) return std::nullopt;
        // The size is taken before the push, so the first question gets position 1.
        question->position = static_cast<int>(out.questions.size() + 1);
        out.questions.push_back(std::move(*question));
    }
    // `idGame` is read from `data` itself, beside `gameData`, and its absence does not refuse the
    // game.
    out.idGame = textOf(data, "idGame").value_or(std::string());
    return out;
}

// The pointer refers to an element inside `persons`, so it is valid only while that vector lives
// and is not reallocated. A default-constructed question has person 0 and gives null.
const Person* personOf(const std::vector<Person>& persons, const Question& question) {
    if (question.person < 1 || static_cast<std::size_t>(question.person) > persons.size())
        return nullptr;
    return &persons[static_cast<std::size_t>(question.person - 1)];
}

}  // namespace quiz::core
