// Dealing sets of four questions, each set with four different askers.
#include "server/game_dealer.hpp"

#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>

#include "server/random.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

// Deals questions as JSON text by joining pieces serialised in advance. load() turns the stored
// questions and askers into a Bank, and snapshot() keeps the current one under the mutex,
// replacing it when the content version changes. dealText() then works on the Bank it holds
// without the lock: concurrent deals share only data they read, and each thread has its own random
// engine, seeded once. deal() parses that text back for callers that want a value.
std::mt19937_64& threadRandom() {
    thread_local std::mt19937_64 random(randomU64());
    return random;
}

// Invalid UTF-8 is replaced instead of throwing, so one bad text in storage does not make the
// whole load fail.
std::string jsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// load() puts publicUrl_ straight before "photos/" and adds no slash between them.
GameDealer::GameDealer(Storage& storage, std::string photosDir, std::string publicUrl)
    : storage_(storage), photosDir_(std::move(photosDir)), publicUrl_(std::move(publicUrl)) {}

// The vectors run in parallel: questionHead and questionTail follow questions, while photoSizes,
// personJson and questionsOfAsker follow askers. Each loop turn must add exactly one entry to each
// of its vectors, or the indexes drift apart.
std::shared_ptr<const GameDealer::Bank> GameDealer::load(std::int64_t version) {
    auto fresh = std::make_shared<Bank>();
    fresh->version = version;
    fresh->questions = storage_.allQuestions();
    fresh->askers = storage_.askers();
    std::map<std::string, std::vector<std::size_t>> byTheme;
    for (std::size_t i = 0; i < fresh->questions.size(); ++i) {
        const QuestionRecord& q = fresh->questions[i];
        byTheme[asciiLower(trim(q.theme))].push_back(i);
        // Keys in the order the JSON library writes them: answers, person, question.
        fresh->questionHead.push_back(
            "{\"answers\":" +
            jsonText(Json::array({q.answers[0], q.answers[1], q.answers[2], q.answers[3]})) +
            ",\"person\":");
        // The text is cut around the person's number, the one part that changes from deal to deal:
        // head, then 2, then tail makes a whole question.
        fresh->questionTail.push_back(",\"question\":" + jsonText(q.question) + "}");
    }
    for (const AskerRecord& asker : fresh->askers) {
        // The size announced must be the size served, so it is read from the file itself.
        std::error_code error;
        std::int64_t size = 0;
        // The size stays 0 without a photo name, with an unsafe one or when the file can't be
        // read. The person is then written with an empty photo and filename.
        if (!asker.photoFile.empty() && isSafeFileName(asker.photoFile)) {
            auto bytes = std::filesystem::file_size(
                std::filesystem::path(photosDir_) / asker.photoFile, error);
            if (!error) size = static_cast<std::int64_t>(bytes);
        }
        fresh->photoSizes.push_back(size);
        fresh->personJson.push_back(jsonText(
            {{"name", asker.name},
             {"job", asker.job},
             {"theme", asker.theme},
             {"photo", size > 0 ? publicUrl_ + "photos/" + asker.photoFile : std::string()},
             {"filename", size > 0 ? asker.photoFile : std::string()},
             {"filesize", size}}));
        auto theme = byTheme.find(asciiLower(trim(asker.theme)));
        // An asker whose theme has no question gets an empty list, and dealText() then draws from
        // the whole bank.
        fresh->questionsOfAsker.push_back(theme == byTheme.end() ? std::vector<std::size_t>()
                                                                 : theme->second);
    }
    return fresh;
}

// The version is read before the content. If the content changes in between, the new data carries
// the old number and the next call reloads it; the other order could label old data as current.
// Deals still holding the previous Bank keep it alive.
std::shared_ptr<const GameDealer::Bank> GameDealer::snapshot() {
    const std::int64_t version = storage_.contentVersion();
    std::lock_guard lock(mutex_);
    if (!bank_ || bank_->version != version) bank_ = load(version);
    return bank_;
}

std::optional<std::string> GameDealer::dealText(int sets) {
    const std::shared_ptr<const Bank> held = snapshot();
    const Bank& bank = *held;
    // Enough questions for no repeat within a deal: 3 sets need 12. Four askers are enough for any
    // number of sets.
    const std::size_t needed = static_cast<std::size_t>(sets) * 4;
    if (bank.askers.size() < 4 || bank.questions.size() < needed || sets <= 0) return std::nullopt;
    std::mt19937_64& random = threadRandom();

    std::vector<bool> used(bank.questions.size(), false);
    std::vector<int> askerUses(bank.askers.size(), 0);
    std::vector<int> personOfAsker(bank.askers.size(), 0);  // 1-based position, 0 = not yet
    // Written once into buffers of the usual size: a solo deal is about 8 KiB.
    std::string persons = "[";
    persons.reserve(1024);
    std::string questions = "[";
    questions.reserve(static_cast<std::size_t>(sets) * 1024);
    std::vector<std::size_t> free;
    // Draws evenly among the pool's unused questions, a null pool meaning the whole bank. It gives
    // nullopt once all of them are used.
    auto pickFrom = [&](const std::vector<std::size_t>* pool) -> std::optional<std::size_t> {
        free.clear();
        const std::size_t count = pool ? pool->size() : bank.questions.size();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t index = pool ? (*pool)[k] : k;
            if (!used[index]) free.push_back(index);
        }
        if (free.empty()) return std::nullopt;
        return free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(random)];
    };

    std::vector<std::size_t> order(bank.askers.size());
    int personCount = 0;
    for (int set = 0; set < sets; ++set) {
        // Four different askers, the least used first so that every face gets its turn.
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        // The sort is stable, so askers with equal use keep their shuffled order. With 6 askers,
        // the second set takes the two unused ones, then two of the other four at random.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return askerUses[a] < askerUses[b]; });
        for (int k = 0; k < 4; ++k) {
            const std::size_t a = order[static_cast<std::size_t>(k)];
            ++askerUses[a];
            // A person is written once, at the first question asked; later questions repeat the
            // number.
            if (personOfAsker[a] == 0) {
                if (personCount > 0) persons += ',';
                persons += bank.personJson[a];
                personOfAsker[a] = ++personCount;
            }
            std::optional<std::size_t> pick = pickFrom(&bank.questionsOfAsker[a]);
            // This second draw can't come back empty: fewer than `needed` questions are used at
            // this point, and the bank holds at least that many.
            if (!pick) pick = pickFrom(nullptr);
            used[*pick] = true;
            if (questions.size() > 1) questions += ',';
            questions += bank.questionHead[*pick];
            questions += std::to_string(personOfAsker[a]);
            questions += bank.questionTail[*pick];
        }
    }
    std::string text;
    // The fixed pieces add 11 + 14 + 2 = 27 characters, within the 32 set aside.
    text.reserve(persons.size() + questions.size() + 32);
    text += "{\"persons\":";
    text += persons;
    text += "],\"questions\":";
    text += questions;
    text += "]}";
    return text;
}

std::optional<Json> GameDealer::deal(int sets) {
    auto text = dealText(sets);
    if (!text) return std::nullopt;
    return Json::parse(*text);
}

}  // namespace qz::server
