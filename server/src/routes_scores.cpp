// Scores: the upload of a finished game and the leaderboard with the asking player's rank.
#include <cmath>

#include "core/scoring.h"
#include "server/envelope.hpp"
#include "server/service.hpp"

namespace qz::server {

namespace {

constexpr int kTopEntries = 10;

}  // namespace

constexpr const char* kOldApp =
    "Cette version de l'application ne peut plus envoyer de score. Merci de la mettre à jour.";
constexpr const char* kNotDealt =
    "Cette partie n'a pas été donnée par le serveur : son score ne peut pas compter.";

std::variant<ScoreUpload, Response> parseScoreUpload(Context& ctx, const Request& request) {
    auto body = parseJsonObject(request.body);
    if (!body) return envelopeError(messages::kMalformed);
    auto id = body->find("idUser");
    if (id == body->end() || !id->is_string()) return envelopeError(messages::kUnknownPlayer);
    auto score = body->find("score");
    if (score == body->end() || !score->is_number())
        return envelopeError("Le score doit être un nombre entier.");
    std::int64_t points = 0;
    if (score->is_number_integer()) {
        if (score->is_number_unsigned() && score->get<std::uint64_t>() > 1'000'000)
            points = 1'000'000;
        else
            points = score->get<std::int64_t>();
    } else {
        const double value = score->get<double>();
        if (!std::isfinite(value) || value != std::floor(value))
            return envelopeError("Le score doit être un nombre entier.");
        points = std::fabs(value) > 1e6 ? 1'000'000 : static_cast<std::int64_t>(value);
    }
    // The most a game can bring is a duel's final won with every bet (the app's own rules).
    const std::int64_t most = quiz::core::maxDuelScore();
    if (points < 0 || points > most)
        return envelopeError("Ce score est impossible : une partie rapporte de 0 à " +
                             std::to_string(most) + " points.");
    // The game must be one the server dealt to this player (see game_tickets.hpp).
    auto game = body->find("idGame");
    if (game == body->end() || !game->is_string()) return envelopeError(kOldApp);
    const std::string userId = id->get<std::string>();
    auto ticket = ctx.games.verify(game->get_ref<const std::string&>(), userId);
    if (!ticket) return envelopeError(kNotDealt);
    const std::int64_t now = ctx.clock.nowMs();
    if (auto refusal = ctx.games.take(userId, *ticket, points, now)) return envelopeError(*refusal);
    GameScore counted{userId, points, now, ticket->nonce, ticket->dealtMs};
    return ScoreUpload{std::move(counted), std::move(*ticket)};
}

Response finishScoreUpload(Context& ctx, const ScoreUpload& upload, ScoreOutcome outcome) {
    if (outcome != ScoreOutcome::counted) ctx.games.release(upload.game.userId, upload.ticket);
    return scoreUploadAnswer(outcome);
}

Response scoreUploadAnswer(ScoreOutcome outcome) {
    // Built once: the committer thread answers every upload of a batch with one of these.
    static const Response counted = envelopeOk();
    static const Response unknown = envelopeError(messages::kUnknownPlayer);
    static const Response failed = envelopeError(messages::kGeneric);
    static const Response again = envelopeError(kCountedBefore);
    static const Response overlapping = envelopeError(kOverlappingGame);
    switch (outcome) {
        case ScoreOutcome::counted:
            return counted;
        case ScoreOutcome::alreadyCounted:
            return again;
        case ScoreOutcome::overlapping:
            return overlapping;
        case ScoreOutcome::unknownPlayer:
            return unknown;
        case ScoreOutcome::failed:
            break;
    }
    return failed;
}

Response routeScore(Context& ctx, const Request& request) {
    auto upload = parseScoreUpload(ctx, request);
    if (auto* refused = std::get_if<Response>(&upload)) return std::move(*refused);
    const ScoreUpload& taken = std::get<ScoreUpload>(upload);
    return finishScoreUpload(ctx, taken, ctx.scores.submitAndWait(taken.game));
}

Response routeScores(Context& ctx, const Request&, const std::string& userId) {
    // A signed-out app asks with the id -1; it only reads the top of the board.
    const bool signedOut = userId.empty() || userId == "-1";
    Storage::Board board = ctx.storage.board(
        signedOut ? std::nullopt : std::optional<std::string>(userId), kTopEntries);
    const std::optional<Standing>& standing = board.standing;
    if (!signedOut && !standing) return envelopeError(messages::kUnknownPlayer);
    // Written by hand, keys in the JSON library's order: this is the busiest read route.
    std::string data = "{\"topScores\":[";
    bool first = true;
    for (const ScoreEntry& entry : board.top) {
        // Only the asking player's own entry carries the real id; it is that account's
        // secret. Every other entry gets its public id, which the app only compares.
        const bool own = !signedOut && entry.id == userId;
        if (!first) data += ',';
        first = false;
        data += "{\"idUser\":";
        data += jsonQuoted(own ? entry.id : entry.publicId);
        data += ",\"userName\":";
        data += jsonQuoted(entry.displayName);
        data += ",\"userNumGamesPlayed\":";
        data += std::to_string(entry.gamesPlayed);
        data += ",\"userScore\":";
        data += std::to_string(entry.score);
        data += '}';
    }
    data += "],\"userScore\":{\"numGamesPlayed\":\"";
    data += standing ? std::to_string(standing->gamesPlayed) : "0";
    data += "\",\"rank\":";
    data += standing ? std::to_string(standing->rank) : "0";
    data += ",\"score\":";
    data += standing ? std::to_string(standing->score) : "0";
    data += "}}";
    return envelopeOkText(data);
}

}  // namespace qz::server
