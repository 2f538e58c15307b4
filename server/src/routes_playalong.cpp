// The broadcast play-along: the episode's data for a player, the end of an advertising break,
// the answers (scored here from the script, whatever points the app claims), the provisional
// rank, and the download of the open episode's files.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "core/playalong.h"
#include "server/envelope.hpp"
#include "server/episodes.hpp"
#include "server/service.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClosedMessage =
    "L'émission n'a pas encore commencé. Revenez à l'heure de la diffusion.";
constexpr const char* kOpenMessage = "L'émission a commencé ! Touchez ici pour jouer.";
constexpr const char* kSignedOutMessage = "Connectez-vous pour jouer en même temps que l'émission.";
constexpr const char* kNotOpen = "Cette émission n'est pas ouverte au jeu en ce moment.";
constexpr const char* kUnknownEpisode = "Cette émission n'existe pas.";
constexpr const char* kUnknownQuestion = "Cette question ne fait pas partie de l'émission.";
constexpr const char* kBadChoice = "La réponse doit être A, B, C ou D.";
constexpr const char* kAlreadyAnswered = "Vous avez déjà répondu à cette question.";
constexpr const char* kTooEarly = "Cette question n'est pas encore posée.";
constexpr const char* kTooLate = "Le temps de réponse à cette question est écoulé.";
constexpr const char* kNotRevealed = "La bonne réponse n'est pas encore connue.";

// The round of a question, its bet and its points are the app's own rules (core/playalong.h).
using quiz::core::kPlayAlongFinalFirst;

// A whole number sent as a JSON number or as decimal text ("7", 7, 7.0).
std::optional<std::int64_t> wholeNumber(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > (1ULL << 53))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() <= digits || text.size() > 15 ||
            text.find_first_not_of("0123456789", digits) != std::string::npos)
            return std::nullopt;
        return std::stoll(text);
    }
    return std::nullopt;
}

std::optional<std::int64_t> wholeMember(const Json& body, const char* key) {
    auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    return wholeNumber(*found);
}

std::optional<std::string> textMember(const Json& body, const char* key) {
    auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Scripts never change once imported (a new import is a new episode), so what the rules read
// in them is kept, by file, as long as the file looks the same.
class EpisodeScripts {
  public:
    std::shared_ptr<const EpisodeScript> of(const fs::path& path) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        if (error) return nullptr;
        const auto written = fs::last_write_time(path, error);
        if (error) return nullptr;
        const std::string name = path.string();
        {
            std::lock_guard lock(mutex_);
            auto found = scripts_.find(name);
            if (found != scripts_.end() && found->second.size == size &&
                found->second.written == written)
                return found->second.script;
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        auto script = readEpisodeScript(Json::parse(bytes.str(), nullptr, false));
        if (!std::holds_alternative<EpisodeScript>(script)) return nullptr;
        auto shared =
            std::make_shared<const EpisodeScript>(std::get<EpisodeScript>(std::move(script)));
        std::lock_guard lock(mutex_);
        scripts_[name] = {size, written, shared};
        return shared;
    }

    /// Marks a question of an episode (of a data folder) as settled for every player; false
    /// when it already was.
    bool markSettled(const std::string& dataDir, std::int64_t episode, std::int64_t question) {
        std::lock_guard lock(mutex_);
        return settled_.insert({dataDir + "#" + std::to_string(episode), question}).second;
    }

  private:
    struct Entry {
        std::uintmax_t size = 0;
        fs::file_time_type written;
        std::shared_ptr<const EpisodeScript> script;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> scripts_;
    std::set<std::pair<std::string, std::int64_t>> settled_;
};

EpisodeScripts& episodeScripts() {
    static EpisodeScripts scripts;
    return scripts;
}

std::shared_ptr<const EpisodeScript> scriptOf(const Context& ctx, const EpisodeRecord& episode) {
    auto script =
        episodeScripts().of(episodeFolder(ctx.settings.dataDir, episode.id) / episode.script.file);
    if (!script)
        std::cerr << "quizoria-server: the script of episode " << episode.id << " cannot be read\n";
    return script;
}

// The broadcast clock: the programme's position now, in ms from its start. It stands still
// during an advertising break; the break's end moves the programme's start on.
double broadcastPositionMs(const EpisodeRecord& episode, std::int64_t nowMs) {
    const std::int64_t start = episode.onAirMs != 0 ? episode.onAirMs : episode.opensMs;
    const std::int64_t at = episode.inAds && episode.adsSinceMs != 0 ? episode.adsSinceMs : nowMs;
    return static_cast<double>(at - start);
}

// A question's countdown ends after its ten seconds, or at its reveal when that comes first.
double countdownEndMs(const EpisodeScript& script, std::size_t index) {
    return std::min(script.chronoMs[index] + kCountdownMs, script.resultsMs[index]);
}

// Answers may arrive this long before the countdown's start on the broadcast clock (an
// operator's clock a little late, a television a little ahead).
constexpr double kEarlyMs = 2000;

// Every question whose window has closed for every television counts an answer of nothing
// for the players who gave none: once per question and process, then for a late joiner.
// Answers how many were counted for `userId`.
int settleClosedQuestions(Context& ctx, const EpisodeRecord& episode, const EpisodeScript& script,
                          const std::optional<std::string>& userId) {
    const double position = broadcastPositionMs(episode, ctx.clock.nowMs());
    std::vector<std::int64_t> closed, fresh;
    for (std::size_t i = 0; i < script.key.size(); ++i) {
        if (position <=
            countdownEndMs(script, i) + static_cast<double>(ctx.settings.broadcastDelayMs))
            break;
        const auto question = static_cast<std::int64_t>(i + 1);
        closed.push_back(question);
        if (episodeScripts().markSettled(ctx.settings.dataDir, episode.id, question))
            fresh.push_back(question);
    }
    if (!fresh.empty())
        ctx.storage.settleMissedAnswers(episode.id, fresh, kPlayAlongFinalFirst, std::nullopt,
                                        ctx.clock.nowMs());
    if (userId && !closed.empty())
        return ctx.storage.settleMissedAnswers(episode.id, closed, kPlayAlongFinalFirst, userId,
                                               ctx.clock.nowMs());
    return 0;
}

std::string fileUrl(const Context& ctx, const EpisodeRecord& episode, const EpisodeFile& file) {
    return ctx.publicUrl + "episodes/" + std::to_string(episode.id) + "/" + file.file;
}

Json fileEntry(const Context& ctx, const EpisodeRecord& episode, const EpisodeFile& file) {
    return Json{{"url", fileUrl(ctx, episode, file)}, {"filesize", file.size}};
}

// The bet and points of an answer by the rules of the show, from the script's answer and the
// player's standing before it.
AnswerDecision decide(std::int64_t question, bool right, const std::optional<std::int64_t>& bet,
                      const EpisodeStanding& before) {
    std::vector<std::int64_t> played;
    for (const EpisodeAnswerRecord& given : before.answers)
        if (quiz::core::playAlongRound(given.question).level == 2) played.push_back(given.bet);
    const auto points = quiz::core::playAlongPoints(question, right, bet, before.score, played);
    AnswerDecision decision;
    switch (points.refusal) {
        case quiz::core::BetRefusal::unknownValue:
            decision.refusal = "Une mise de " + std::to_string(points.bet) +
                               " points n'existe pas dans cette manche.";
            return decision;
        case quiz::core::BetRefusal::alreadyPlayed:
            decision.refusal =
                "Vous avez déjà misé " + std::to_string(points.bet) + " points dans cette manche.";
            return decision;
        case quiz::core::BetRefusal::none:
            break;
    }
    decision.accepted = true;
    decision.bet = points.bet;
    decision.point = points.point;
    return decision;
}

// The rank and the server's own reckoning of the score, which the app shows when it differs.
Json rankData(const EpisodeStanding& standing) {
    Json data = Json::object();
    if (standing.rank > 0) {
        data["rank"] = standing.rank;
        data["score"] = standing.score;
    }
    return data;
}

const char* contentTypeOf(const std::string& file) {
    const auto dot = file.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : asciiLower(file.substr(dot + 1));
    if (ext == "json") return "application/json; charset=utf-8";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

}  // namespace

Response routePlayAlongData(Context& ctx, const Request&, const std::string& userId) {
    // `onAir` tells any app, signed in or not, that an episode is on the air (the menu then
    // shows its way in).
    if (userId.empty() || userId == "-1") {
        Json closed = {{"message", kSignedOutMessage}, {"start", false}};
        if (ctx.storage.servedEpisode()) closed["onAir"] = true;
        return envelopeOk(closed);
    }
    if (!ctx.storage.userById(userId)) return envelopeError(messages::kUnknownPlayer);
    const auto episode = ctx.storage.servedEpisode();
    if (!episode) return envelopeOk(Json{{"message", kClosedMessage}, {"start", false}});
    const auto script = scriptOf(ctx, *episode);
    if (!script) return envelopeError(messages::kGeneric);
    settleClosedQuestions(ctx, *episode, *script, std::nullopt);
    const auto standing = ctx.storage.episodeStanding(episode->id, userId);
    if (!standing) return envelopeError(messages::kUnknownPlayer);

    Json bets = Json::array();
    for (const EpisodeAnswerRecord& answer : standing->answers) {
        if (answer.bet <= 0) continue;
        bets.push_back({{"question", answer.question},
                        {"value", std::to_string(answer.bet)},
                        {"point", answer.point}});
    }
    Json photos = Json::array();
    for (const EpisodeFile& photo : episode->photos)
        photos.push_back({{"url", fileUrl(ctx, *episode, photo)},
                          {"filename", photo.name},
                          {"filesize", photo.size}});
    return envelopeOk(Json{
        {"message", episode->message.empty() ? std::string(kOpenMessage) : episode->message},
        {"start", true},
        {"onAir", true},
        {"idEpisode", episode->id},
        {"rank", standing->rank},
        {"score", standing->score},
        {"bets", std::move(bets)},
        {"fingerprint", fileEntry(ctx, *episode, episode->fingerprint)},
        // The script is served without its right answers, so announced at that size.
        {"script",
         {{"url", fileUrl(ctx, *episode, episode->script)},
          {"filesize", static_cast<std::int64_t>(script->served.size())}}},
        {"photos", std::move(photos)},
    });
}

Response routePlayAlongEndOfAds(Context& ctx, const Request&) {
    const auto episode = ctx.storage.servedEpisode();
    return envelopeOk(Json{{"startSync", episode.has_value() && !episode->inAds}});
}

Response routePlayAlongChoice(Context& ctx, const Request& request) {
    auto body = parseJsonObject(request.body);
    if (!body) return envelopeError(messages::kMalformed);
    const auto userId = textMember(*body, "idUser");
    if (!userId) return envelopeError(messages::kUnknownPlayer);
    const auto episodeId = wholeMember(*body, "idEpisode");
    const auto episode = ctx.storage.servedEpisode();
    if (!episode || !episodeId || *episodeId != episode->id) return envelopeError(kNotOpen);

    const auto script = scriptOf(ctx, *episode);
    if (!script) return envelopeError(messages::kGeneric);
    const auto& key = script->key;
    const auto question = wholeMember(*body, "question");
    if (!question || *question < 1 || *question > static_cast<std::int64_t>(key.size()))
        return envelopeError(kUnknownQuestion);
    const auto choice = textMember(*body, "choice");
    if (!choice || choice->size() != 1 || (*choice)[0] < 'A' || (*choice)[0] > 'D')
        return envelopeError(kBadChoice);
    auto time = body->find("responseTime");
    if (time == body->end() || !time->is_number() || !std::isfinite(time->get<double>()) ||
        time->get<double>() < 0)
        return envelopeError(messages::kMalformed);
    std::optional<std::int64_t> bet;
    if (auto given = body->find("bet"); given != body->end() && !given->is_null()) {
        bet = wholeNumber(*given);
        if (!bet) return envelopeError(messages::kMalformed);
    }
    // The window on the broadcast clock: from the countdown's start (a little before, for
    // clocks slightly apart) to its end plus the longest broadcast delay allowed.
    const std::size_t index = static_cast<std::size_t>(*question - 1);
    const double position = broadcastPositionMs(*episode, ctx.clock.nowMs());
    const double delay = static_cast<double>(ctx.settings.broadcastDelayMs);
    const double elapsed = position - script->chronoMs[index];
    if (elapsed < -kEarlyMs) return envelopeError(kTooEarly);
    if (position > countdownEndMs(*script, index) + delay) return envelopeError(kTooLate);
    // The answering time claimed must fit when the answer arrived: no more than the time
    // since the countdown started, no less than that time minus the broadcast delay allowed.
    const double claimed = time->get<double>();
    const double responseMs = std::clamp(claimed, std::max(0.0, elapsed - delay),
                                         std::clamp(elapsed + kEarlyMs, 0.0, kCountdownMs));
    settleClosedQuestions(ctx, *episode, *script, std::nullopt);
    // `point` is what the app thinks it won: the store keeps its own reckoning only.

    NewEpisodeAnswer answer;
    answer.episodeId = episode->id;
    answer.userId = *userId;
    answer.question = *question;
    answer.choice = *choice;
    answer.responseTimeMs = responseMs;
    answer.deviceId = textMember(*body, "deviceID").value_or(std::string()).substr(0, 200);
    if (!isValidUtf8(answer.deviceId)) answer.deviceId.clear();
    answer.answeredMs = ctx.clock.nowMs();
    const bool right = key[index] == (*choice)[0] - 'A';
    const AnswerResult result = ctx.storage.addEpisodeAnswer(
        answer,
        [&](const EpisodeStanding& before) { return decide(*question, right, bet, before); });
    switch (result.outcome) {
        case AnswerOutcome::counted: {
            // A player's first answer may come after questions already settled for the
            // others: those count for this player too, now that the player is in the ranking.
            const std::string user = *userId;
            if (settleClosedQuestions(ctx, *episode, *script, user) == 0)
                return envelopeOk(rankData(result.standing));
            const auto standing = ctx.storage.episodeStanding(episode->id, user);
            return envelopeOk(rankData(standing ? *standing : result.standing));
        }
        case AnswerOutcome::refused:
            return envelopeError(result.refusal);
        case AnswerOutcome::alreadyAnswered:
            return envelopeError(kAlreadyAnswered);
        case AnswerOutcome::unknownEpisode:
            return envelopeError(kNotOpen);
        case AnswerOutcome::unknownPlayer:
            break;
    }
    return envelopeError(messages::kUnknownPlayer);
}

Response routePlayAlongRank(Context& ctx, const Request& request) {
    auto body = parseJsonObject(request.body);
    if (!body) return envelopeError(messages::kMalformed);
    const auto userId = textMember(*body, "idUser");
    if (!userId) return envelopeError(messages::kUnknownPlayer);
    const auto episodeId = wholeMember(*body, "idEpisode");
    if (!episodeId) return envelopeError(kUnknownEpisode);
    const auto episode = ctx.storage.episode(*episodeId);
    if (!episode) return envelopeError(kUnknownEpisode);
    if (!ctx.storage.userById(*userId)) return envelopeError(messages::kUnknownPlayer);
    if (episode->open) {
        if (const auto script = scriptOf(ctx, *episode)) {
            settleClosedQuestions(ctx, *episode, *script, std::nullopt);
            // Asked at a question's reveal: once its countdown is over for this player, an
            // unanswered question counts now (the final halves the score), so the rank and
            // score answered already follow the show's rules.
            const auto question = wholeMember(*body, "question");
            if (question && *question >= 1 &&
                *question <= static_cast<std::int64_t>(script->key.size()) &&
                broadcastPositionMs(*episode, ctx.clock.nowMs()) >=
                    countdownEndMs(*script, static_cast<std::size_t>(*question - 1)))
                ctx.storage.settleMissedAnswers(episode->id, {*question}, kPlayAlongFinalFirst,
                                                *userId, ctx.clock.nowMs());
        }
    }
    const auto standing = ctx.storage.episodeStanding(*episodeId, *userId);
    if (!standing) return envelopeError(messages::kUnknownPlayer);
    return envelopeOk(rankData(*standing));
}

Response routePlayAlongReveal(Context& ctx, const Request&, const std::string& questionText) {
    const auto episode = ctx.storage.servedEpisode();
    if (!episode) return envelopeError(kNotOpen);
    const auto script = scriptOf(ctx, *episode);
    if (!script) return envelopeError(messages::kGeneric);
    const auto question = wholeNumber(Json(questionText));
    if (!question || *question < 1 || *question > static_cast<std::int64_t>(script->key.size()))
        return envelopeError(kUnknownQuestion);
    const std::size_t index = static_cast<std::size_t>(*question - 1);
    // Not before the countdown has ended on the broadcast clock: no television is ahead of it.
    if (broadcastPositionMs(*episode, ctx.clock.nowMs()) < countdownEndMs(*script, index))
        return envelopeError(kNotRevealed);
    return envelopeOk(
        Json{{"question", *question},
             {"choice", std::string(1, static_cast<char>('A' + script->key[index]))}});
}

Response routeEpisodeFile(Context& ctx, const std::string& rest) {
    // <id>/<file>: only a file registered for the episode being served; the name from the
    // request is compared with the registered names and never used as a path.
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash > 12 ||
        rest.find_first_not_of("0123456789") != slash)
        return notFoundPage();
    const std::int64_t id = std::stoll(rest.substr(0, slash));
    const std::string name = rest.substr(slash + 1);
    const auto episode = ctx.storage.servedEpisode();
    if (!episode || episode->id != id) return notFoundPage();
    const EpisodeFile* file = nullptr;
    if (name == episode->fingerprint.file) file = &episode->fingerprint;
    if (name == episode->script.file) file = &episode->script;
    for (const EpisodeFile& photo : episode->photos)
        if (name == photo.file) file = &photo;
    if (!file) return notFoundPage();
    if (file == &episode->script) {
        // Without its right answers: each is revealed once its countdown has ended.
        const auto script = scriptOf(ctx, *episode);
        if (!script) return notFoundPage();
        Response response;
        response.contentType = contentTypeOf(file->file);
        response.body = script->served;
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    }
    const fs::path path = episodeFolder(ctx.settings.dataDir, id) / file->file;
    std::ifstream in(path, std::ios::binary);
    if (!in) return notFoundPage();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Response response;
    response.contentType = contentTypeOf(file->file);
    response.body = bytes.str();
    // Closing the episode must end the downloads: nothing kept on the way.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}  // namespace qz::server
