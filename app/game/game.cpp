// The game in progress: its fields, the bet accessors, the question feed, and `new_`, which
// fetches the game data and downloads the askers' photos with progress.
#include "game/game.h"

#include <algorithm>
#include <memory>

#include "backend/api.h"
#include "backend/user.h"
#include "shell/app.h"
#include "shell/utils.h"

namespace quiz {

namespace {

constexpr double kPhotoTimeoutSec = 5;
constexpr int kPhotoRetries = 3;
constexpr std::size_t kSoloFeed = 32;
constexpr std::size_t kDuelFeed = 8;

const std::array<std::vector<int>, 2> kStartBets = {std::vector<int>{5, 10, 20},
                                                    std::vector<int>{10, 20, 30, 40}};

std::array<std::map<std::string, int>, 2> startStatuses() {
    std::array<std::map<std::string, int>, 2> out;
    for (std::size_t r = 0; r < 2; ++r)
        for (int v : kStartBets[r]) out[r][std::to_string(v)] = Game::betAvailable;
    return out;
}

bool isText(const engine::Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string();
}

// The person and question records the screens rely on, checked before a game starts.
bool validPerson(const engine::Json& p) {
    if (!p.is_object()) return false;
    for (const char* key : {"name", "job", "theme", "photo", "filename"})
        if (!isText(p, key)) return false;
    auto size = p.find("filesize");
    return size != p.end() && size->is_number() && size->get<double>() >= 0;
}

bool validQuestion(const engine::Json& q, std::size_t personCount) {
    if (!q.is_object() || !isText(q, "question")) return false;
    auto person = q.find("person");
    if (person == q.end() || !person->is_number_integer()) return false;
    auto index = person->get<long long>();
    if (index < 1 || static_cast<std::size_t>(index) > personCount) return false;
    auto answers = q.find("answers");
    if (answers == q.end() || !answers->is_array() || answers->size() != 4) return false;
    for (const auto& a : *answers)
        if (!a.is_string()) return false;
    return true;
}

}  // namespace

Game::Game(App& app) : app_(app) {
    bets = opponentBets = kStartBets;
    availableBets = opponentAvailableBets = startStatuses();
}

void Game::reset() {
    isPlaying = true;
    level = 1;
    question = 1;
    score = 0;
    canPlay = true;
    bets = opponentBets = kStartBets;
    availableBets = opponentAvailableBets = startStatuses();
    opponentScore = 0;
    lastQuestionAnswerTime = 0;
    opponentLastQuestionAnswerTime = 0;
    hasUsedJoker = false;
    currentQuestionsIndex = 1;
    persons = engine::Json::array();
    questions = engine::Json::array();
    idGame.clear();
}

void Game::new_(const std::optional<std::string>& room, bool firstPlayer,
                std::function<void(double)> onProgress) {
    reset();
    isMulti = room.has_value();
    isFirstPlayer = isMulti && firstPlayer;
    // Downloads of an earlier game that are still running must not count for this one.
    const auto generation = ++generation_;

    engine::HttpRequest request;
    request.url = app_.api->gameData + (room ? "/" + *room : "");
    // A signed-in player's deal comes with the ticket its score upload must carry.
    if (app_.user->isConnected) {
        const engine::Json& id = app_.user->id;
        request.headers.emplace_back("idUser", id.is_string() ? id.get<std::string>() : id.dump());
    }
    App& app = app_;
    // "OK" goes back from the waiting screen; a player who has left it meanwhile stays put.
    const std::string waitingScreen = app_.device.scenes().currentSceneName();
    auto failed = [&app, life = lifetime(), waitingScreen] {
        app.device.ui().showAlert(Api::kAlertTitle, Api::kGenericError, {Api::kAlertButton},
                                  [&app, life, waitingScreen](const engine::AlertResult& r) {
                                      if (!r.clicked || life.expired()) return;
                                      if (app.device.scenes().currentSceneName() == waitingScreen)
                                          app.utils->goBack();
                                  });
    };
    const std::size_t needed = isMulti ? kDuelFeed : kSoloFeed;
    app_.device.http().request(
        std::move(request), [this, life = lifetime(), generation, failed, needed,
                             onProgress](const engine::HttpEvent& e) {
            if (life.expired()) return;
            if (e.phase != engine::HttpEvent::Phase::Ended || generation != generation_) return;
            if (e.isError || e.body.empty()) return failed();
            auto body = engine::Json::parse(e.body, nullptr, false);
            if (!body.is_object() || !isText(body, "error") || body["error"] != "OK")
                return failed();
            const engine::Json* data = body.contains("data") ? &body["data"] : nullptr;
            const engine::Json* gameData = data && data->is_object() && data->contains("gameData")
                                               ? &(*data)["gameData"]
                                               : nullptr;
            if (!gameData || !gameData->is_object()) return failed();
            auto p = gameData->find("persons");
            auto q = gameData->find("questions");
            if (p == gameData->end() || q == gameData->end() || !p->is_array() || !q->is_array())
                return failed();
            for (const auto& person : *p)
                if (!validPerson(person)) return failed();
            for (const auto& question : *q)
                if (!validQuestion(question, p->size())) return failed();
            if (q->size() < needed) {
                app_.device.log().warning("game data holds " + std::to_string(q->size()) +
                                          " questions, " + std::to_string(needed) + " needed");
                return failed();
            }
            auto ticket = data->find("idGame");
            idGame = ticket != data->end() && ticket->is_string() ? ticket->get<std::string>()
                                                                  : std::string();
            startDownloads(*p, *q, onProgress);
        });
}

void Game::startDownloads(const engine::Json& newPersons, const engine::Json& newQuestions,
                          const std::function<void(double)>& onProgress) {
    app_.device.files().removeAllFiles(engine::BaseDir::Temporary);
    persons = newPersons;
    questions = newQuestions;
    downloaded = 0;
    expected = 0;
    for (const auto& person : persons) expected += person["filesize"].get<double>();
    if (expected <= 0) {
        // Nothing to download: the game can begin at once.
        if (onProgress) onProgress(1);
        return;
    }
    photosLeft_ = 0;
    for (const auto& person : persons)
        if (person["filesize"].get<double>() > 0) ++photosLeft_;
    for (const auto& person : persons) {
        if (person["filesize"].get<double>() > 0) downloadPhoto(person, 0, onProgress);
    }
}

void Game::downloadPhoto(const engine::Json& person, int retries,
                         const std::function<void(double)>& onProgress) {
    const auto generation = generation_;
    const double size = person["filesize"].get<double>();
    auto report = [this, size, onProgress] {
        downloaded += size;
        // The sizes may add up in another order than the expected total was summed in: the
        // last photo reports exactly 1, the others never more.
        double fraction = --photosLeft_ <= 0 ? 1.0 : downloaded / expected;
        if (!(fraction >= 0)) fraction = 0;
        if (onProgress) onProgress(std::min(fraction, 1.0));
    };
    // Stored under the URL-encoded name, which is the name the screens read the photo by.
    auto stored = Utils::url_encode(person["filename"].get<std::string>()).value_or("");
    std::string dest = stored.empty()
                           ? std::string()
                           : app_.device.files().path(stored, engine::BaseDir::Temporary);
    if (dest.empty() || person["photo"].get<std::string>().empty()) {
        // A name that would leave the folder, or no address: counts as done without a photo.
        app_.device.loop().post([this, life = lifetime(), generation, report] {
            if (!life.expired() && generation == generation_) report();
        });
        return;
    }
    engine::HttpRequest request;
    request.url = person["photo"].get<std::string>();
    request.timeoutSec = kPhotoTimeoutSec;
    app_.device.http().download(
        std::move(request), dest,
        [this, life = lifetime(), generation, person, retries, report,
         onProgress](const engine::HttpEvent& e) {
            if (life.expired()) return;
            if (e.phase != engine::HttpEvent::Phase::Ended || generation != generation_) return;
            bool ok = !e.isError && e.status > 0 && e.status <= 399;
            if (!ok && retries < kPhotoRetries) {
                downloadPhoto(person, retries + 1, onProgress);
                return;
            }
            report();
        });
}

void Game::newPlayAlong() {
    isPlaying = true;
    level = 1;
    question = 1;
    bets = opponentBets = kStartBets;
}

std::optional<engine::Json> Game::nextQuestion() {
    int index = currentQuestionsIndex++;
    if (index < 1 || static_cast<std::size_t>(index) > questions.size()) return std::nullopt;
    return questions[static_cast<std::size_t>(index - 1)];
}

std::optional<engine::Json> Game::personOf(const engine::Json& q) const {
    if (!q.is_object()) return std::nullopt;
    auto it = q.find("person");
    if (it == q.end() || !it->is_number_integer()) return std::nullopt;
    auto index = it->get<long long>();
    if (index < 1 || static_cast<std::size_t>(index) > persons.size()) return std::nullopt;
    return persons[static_cast<std::size_t>(index - 1)];
}

namespace {

int statusOf(const std::array<std::map<std::string, int>, 2>& all, int level, int value) {
    if (level < 1 || level > 2) return Game::betAvailable;
    const auto& m = all[static_cast<std::size_t>(level - 1)];
    auto it = m.find(std::to_string(value));
    return it == m.end() ? Game::betAvailable : it->second;
}

}  // namespace

std::vector<int> Game::getBets() const {
    if (level < 1 || level > 2) return {};
    return bets[static_cast<std::size_t>(level - 1)];
}

int Game::getBetStatus(int value) const {
    return statusOf(availableBets, level, value);
}

void Game::setBetStatus(int value, int status) {
    if (level < 1 || level > 2) return;
    availableBets[static_cast<std::size_t>(level - 1)][std::to_string(value)] = status;
}

std::vector<int> Game::getOpponentBets() const {
    if (level < 1 || level > 2) return {};
    return opponentBets[static_cast<std::size_t>(level - 1)];
}

int Game::getOpponentBetStatus(int value) const {
    return statusOf(opponentAvailableBets, level, value);
}

void Game::setOpponentBetStatus(std::optional<int> value, int status, int round) {
    if (round == 0) round = level;
    if (!value || round < 1 || round > 2) return;
    opponentAvailableBets[static_cast<std::size_t>(round - 1)][std::to_string(*value)] = status;
}

}  // namespace quiz
