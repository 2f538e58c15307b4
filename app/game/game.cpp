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

// Limit for a single attempt, not for the photo as a whole, since each retry builds a new request
// with the same limit.
constexpr double kPhotoTimeoutSec = 5;
// Counts the attempts after the first, so one photo is requested at most four times.
constexpr int kPhotoRetries = 3;
// Fewest questions a solo deal must hold: new_ turns down a shorter feed before any of it reaches
// the record.
constexpr std::size_t kSoloFeed = 32;
constexpr std::size_t kDuelFeed = 8;

// Tests presence and type together, so new_ can compare the value without an absent key being
// added by operator[] on the parsed body.
bool isText(const engine::Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string();
}

}  // namespace

// Fills the bets and statuses of both rounds, so the accessors work before a first game. The feed
// stays empty until new_ has loaded one, and the question lookups return null until then.
Game::Game(App& app) : app_(app) {
    bets = opponentBets = core::startBets();
    availableBets = opponentAvailableBets = core::startStatuses();
}

// Clearing persons and questions invalidates pointers handed out earlier by nextQuestion,
// questionAt and personOf. opponentName, idEpisode and rank are not touched, so values set before
// new_ survive it.
void Game::reset() {
    isPlaying = true;
    level = 1;
    question = 1;
    score = 0;
    canPlay = true;
    bets = opponentBets = core::startBets();
    availableBets = opponentAvailableBets = core::startStatuses();
    opponentScore = 0;
    lastQuestionAnswerTime = 0;
    opponentLastQuestionAnswerTime = 0;
    hasUsedJoker = false;
    currentQuestionsIndex = 1;
    persons.clear();
    questions.clear();
    idGame.clear();
}

// Works asynchronously: it returns once the request is issued, and the outcome arrives either
// through onProgress, which reaches 1 when the game can begin, or through an alert. onProgress is
// not called on failure.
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
        // The id may be stored as text or as a number. dump() alone would put quotation marks
        // round a text id, so text is taken as it is, while a number such as 42 becomes "42".
        const engine::Json& id = app_.user->id;
        request.headers.emplace_back("idUser", id.is_string() ? id.get<std::string>() : id.dump());
    }
    App& app = app_;
    // "OK" goes back from the waiting screen; a player who has left it meanwhile stays put.
    const std::string waitingScreen = app_.device.scenes().currentSceneName();
    auto failed = [&app, life = lifetime(), waitingScreen] {
        app.device.ui().showAlert(Api::kAlertTitle, Api::kGenericError, {Api::kAlertButton},
                                  [&app, life, waitingScreen](const engine::AlertResult& r) {
                                      // The alert can outlive this record, so the closure holds no
                                      // `this`, just the app and the weak token. An alert that
                                      // ends without a click leaves the player where they are.
                                      if (!r.clicked || life.expired()) return;
                                      if (app.device.scenes().currentSceneName() == waitingScreen)
                                          app.utils->goBack();
                                  });
    };
    const std::size_t needed = isMulti ? kDuelFeed : kSoloFeed;
    app_.device.http().request(std::move(request), [this, life = lifetime(), generation, failed,
                                                    needed,
                                                    onProgress](const engine::HttpEvent& e) {
        // The token must be tested before generation_, because reading a member through `this` is
        // invalid once the record is gone.
        if (life.expired()) return;
        if (e.phase != engine::HttpEvent::Phase::Ended || generation != generation_) return;
        if (e.isError || e.body.empty()) return failed();
        // With exceptions switched off, malformed text gives a discarded value, which fails the
        // is_object test below and ends in the same alert as other bad replies.
        auto body = engine::Json::parse(e.body, nullptr, false);
        if (!body.is_object() || !isText(body, "error") || body["error"] != "OK") return failed();
        auto data = body.find("data");
        auto read = data == body.end() ? std::nullopt : core::readGameData(*data);
        if (!read) return failed();
        // A duel feed of 7 questions or a solo feed of 31 is refused here. Nothing has been stored
        // at this point, so the record keeps its reset state.
        if (read->questions.size() < needed) {
            app_.device.log().warning("game data holds " + std::to_string(read->questions.size()) +
                                      " questions, " + std::to_string(needed) + " needed");
            return failed();
        }
        startDownloads(std::move(*read), onProgress);
    });
}

// Runs once per accepted deal. Persons whose filesize is zero or less are never requested, and
// they count neither in the total nor in photosLeft_.
void Game::startDownloads(core::GameData data, const std::function<void(double)>& onProgress) {
    // Photos are looked up by file name alone, so one left from an earlier deal could otherwise
    // pass for a photo of this one.
    app_.device.files().removeAllFiles(engine::BaseDir::Temporary);
    persons = std::move(data.persons);
    questions = std::move(data.questions);
    idGame = std::move(data.idGame);
    downloaded = 0;
    expected = 0;
    for (const auto& person : persons) expected += person.filesize;
    if (expected <= 0) {
        // Nothing to download: the game can begin at once.
        if (onProgress) onProgress(1);
        return;
    }
    // The count is completed in its own pass before a download starts; counting while starting
    // them could let an early report see zero left and announce 1 too soon.
    photosLeft_ = 0;
    for (const auto& person : persons)
        if (person.filesize > 0) ++photosLeft_;
    for (const auto& person : persons) {
        if (person.filesize > 0) downloadPhoto(person, 0, onProgress);
    }
}

// `retries` is the number of retries already used, 0 on the first call. Every path ends in one
// report() per photo, even when the photo could not be fetched, so a broken photo cannot hold up
// the game.
void Game::downloadPhoto(const core::Person& person, int retries,
                         const std::function<void(double)>& onProgress) {
    const auto generation = generation_;
    const double size = person.filesize;
    // With sizes 30 and 10, the first report gives 30 / 40 = 0.75 and the second gives 1. A failed
    // photo adds its full size too.
    auto report = [this, size, onProgress] {
        downloaded += size;
        // The sizes may add up in another order than the expected total was summed in: the
        // last photo reports exactly 1, the others never more.
        double fraction = --photosLeft_ <= 0 ? 1.0 : downloaded / expected;
        // Written as a negated comparison so that it catches NaN as well as negative values.
        if (!(fraction >= 0)) fraction = 0;
        if (onProgress) onProgress(std::min(fraction, 1.0));
    };
    // Stored under the URL-encoded name, which is the name the screens read the photo by.
    auto stored = Utils::url_encode(person.filename).value_or("");
    std::string dest = stored.empty()
                           ? std::string()
                           : app_.device.files().path(stored, engine::BaseDir::Temporary);
    // The report is posted to the loop and not called here, because onProgress would otherwise run
    // while startDownloads is still walking `persons`.
    if (dest.empty() || person.photo.empty()) {
        // A name that would leave the folder, or no address: counts as done without a photo.
        app_.device.loop().post([this, life = lifetime(), generation, report] {
            if (!life.expired() && generation == generation_) report();
        });
        return;
    }
    engine::HttpRequest request;
    request.url = person.photo;
    request.timeoutSec = kPhotoTimeoutSec;
    // The callback keeps its own copy of the person, since a later reset() empties the vector that
    // the reference points into.
    app_.device.http().download(
        std::move(request), dest,
        [this, life = lifetime(), generation, person, retries, report,
         onProgress](const engine::HttpEvent& e) {
            if (life.expired()) return;
            if (e.phase != engine::HttpEvent::Phase::Ended || generation != generation_) return;
            bool ok = !e.isError && e.status > 0 && e.status <= 399;
            // The retry builds its own report and this one is dropped uncalled, which keeps the
            // photo counted once.
            if (!ok && retries < kPhotoRetries) {
                downloadPhoto(person, retries + 1, onProgress);
                return;
            }
            report();
        });
}

// Lighter than reset(): score, bet statuses and the question feed keep their values.
void Game::newPlayAlong() {
    isPlaying = true;
    level = 1;
    question = 1;
    bets = opponentBets = core::startBets();
}

// After a reset the first call returns questions[0] and leaves the index at 2. The index moves on
// even when the result is null.
const core::Question* Game::nextQuestion() {
    return questionAt(currentQuestionsIndex++);
}

// The pointer refers into `questions` and is good only until that vector is cleared or replaced.
const core::Question* Game::questionAt(int position) const {
    if (position < 1 || static_cast<std::size_t>(position) > questions.size()) return nullptr;
    return &questions[static_cast<std::size_t>(position - 1)];
}

const core::Person* Game::personOf(const core::Question& q) const {
    return core::personOf(persons, q);
}

// Passes a number and not a pointer, so the record stays plain JSON. questionIn can undo it only
// while the same feed is loaded and `position` is the 1-based place in it.
engine::Json Game::paramsOf(const core::Question& question) {
    return {{"question", question.position}};
}

const core::Question* Game::questionIn(const engine::Json& params) const {
    auto it = params.is_object() ? params.find("question") : params.end();
    if (it == params.end() || !it->is_number_integer()) return nullptr;
    // Compared at full width before narrowing: 4294967297 cast straight to a 32-bit int would
    // become 1 and name a real question.
    const auto position = it->get<long long>();
    if (position < 1 || position > static_cast<long long>(questions.size())) return nullptr;
    return questionAt(static_cast<int>(position));
}

namespace {

// Levels are 1-based and the array 0-based, so level 2 reads index 1. A level outside 1 and 2
// reads as available instead of indexing past the array.
core::BetStatus statusOf(const std::array<core::BetStatuses, 2>& all, int level, int value) {
    if (level < 1 || level > 2) return Game::betAvailable;
    return core::statusOf(all[static_cast<std::size_t>(level - 1)], value);
}

}  // namespace

std::vector<int> Game::getBets() const {
    if (level < 1 || level > 2) return {};
    return bets[static_cast<std::size_t>(level - 1)];
}

core::BetStatus Game::getBetStatus(int value) const {
    return statusOf(availableBets, level, value);
}

void Game::setBetStatus(int value, BetStatus status) {
    if (level < 1 || level > 2) return;
    availableBets[static_cast<std::size_t>(level - 1)][value] = status;
}

std::vector<int> Game::getOpponentBets() const {
    if (level < 1 || level > 2) return {};
    return opponentBets[static_cast<std::size_t>(level - 1)];
}

core::BetStatus Game::getOpponentBetStatus(int value) const {
    return statusOf(opponentAvailableBets, level, value);
}

// An explicit round allows marking a bet of the round that is not current. With 0 the round
// becomes `level`, and the range test after it covers that value too. An absent value changes
// nothing.
void Game::setOpponentBetStatus(std::optional<int> value, BetStatus status, int round) {
    if (round == 0) round = level;
    if (!value || round < 1 || round > 2) return;
    opponentAvailableBets[static_cast<std::size_t>(round - 1)][*value] = status;
}

}  // namespace quiz
