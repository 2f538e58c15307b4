// Dealing sets of four questions, each set with four different askers.
#include "server/game_dealer.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "server/random.hpp"
#include "server/text.hpp"

namespace qz::server {

GameDealer::GameDealer(Storage& storage, std::string photosDir, std::string publicUrl)
    : storage_(storage),
      photosDir_(std::move(photosDir)),
      publicUrl_(std::move(publicUrl)),
      random_(randomU64()) {}

GameDealer::Bank GameDealer::snapshot() {
    const std::int64_t version = storage_.contentVersion();
    if (version != bank_.version) {
        Bank fresh;
        fresh.version = version;
        fresh.questions = storage_.allQuestions();
        fresh.askers = storage_.askers();
        for (const AskerRecord& asker : fresh.askers) {
            // The size announced must be the size served, so it is read from the file itself.
            std::error_code error;
            std::int64_t size = 0;
            if (!asker.photoFile.empty() && isSafeFileName(asker.photoFile)) {
                auto bytes = std::filesystem::file_size(
                    std::filesystem::path(photosDir_) / asker.photoFile, error);
                if (!error) size = static_cast<std::int64_t>(bytes);
            }
            fresh.photoSizes.push_back(size);
        }
        bank_ = std::move(fresh);
    }
    return bank_;
}

std::optional<Json> GameDealer::deal(int sets) {
    std::lock_guard lock(mutex_);
    const Bank bank = snapshot();
    const std::size_t needed = static_cast<std::size_t>(sets) * 4;
    if (bank.askers.size() < 4 || bank.questions.size() < needed || sets <= 0) return std::nullopt;

    std::map<std::string, std::vector<std::size_t>> byTheme;
    for (std::size_t i = 0; i < bank.questions.size(); ++i)
        byTheme[asciiLower(trim(bank.questions[i].theme))].push_back(i);
    std::vector<bool> used(bank.questions.size(), false);
    std::vector<int> askerUses(bank.askers.size(), 0);
    std::vector<int> personOfAsker(bank.askers.size(), 0);  // 1-based position, 0 = not yet

    Json persons = Json::array();
    Json questions = Json::array();
    auto pickFrom = [&](const std::vector<std::size_t>& pool) -> std::optional<std::size_t> {
        std::vector<std::size_t> free;
        for (std::size_t index : pool)
            if (!used[index]) free.push_back(index);
        if (free.empty()) return std::nullopt;
        return free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(random_)];
    };
    std::vector<std::size_t> everyQuestion(bank.questions.size());
    for (std::size_t i = 0; i < everyQuestion.size(); ++i) everyQuestion[i] = i;

    for (int set = 0; set < sets; ++set) {
        // Four different askers, the least used first so that every face gets its turn.
        std::vector<std::size_t> order(bank.askers.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random_);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return askerUses[a] < askerUses[b]; });
        for (int k = 0; k < 4; ++k) {
            const std::size_t a = order[static_cast<std::size_t>(k)];
            const AskerRecord& asker = bank.askers[a];
            ++askerUses[a];
            if (personOfAsker[a] == 0) {
                const std::int64_t size = bank.photoSizes[a];
                persons.push_back(
                    {{"name", asker.name},
                     {"job", asker.job},
                     {"theme", asker.theme},
                     {"photo", size > 0 ? publicUrl_ + "photos/" + asker.photoFile : std::string()},
                     {"filename", size > 0 ? asker.photoFile : std::string()},
                     {"filesize", size}});
                personOfAsker[a] = static_cast<int>(persons.size());
            }
            auto theme = byTheme.find(asciiLower(trim(asker.theme)));
            std::optional<std::size_t> pick;
            if (theme != byTheme.end()) pick = pickFrom(theme->second);
            if (!pick) pick = pickFrom(everyQuestion);
            used[*pick] = true;
            const QuestionRecord& q = bank.questions[*pick];
            questions.push_back({{"person", personOfAsker[a]},
                                 {"question", q.question},
                                 {"answers", Json::array({q.answers[0], q.answers[1], q.answers[2],
                                                          q.answers[3]})}});
        }
    }
    return Json{{"persons", std::move(persons)}, {"questions", std::move(questions)}};
}

}  // namespace qz::server
