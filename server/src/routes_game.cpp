// Game data: 32 questions for a solo game, 8 for a duel room (the same for both players).
#include "server/client_address.hpp"
#include "server/envelope.hpp"
#include "server/service.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {
constexpr int kSoloSets = 8;  // 8 choices of asker, four questions each
constexpr int kDuelSets = 2;  // positions 1 to 8 of the feed
constexpr std::size_t kMaxRoomBytes = 200;
constexpr const char* kTooManyRooms =
    "Trop de parties créées depuis cette adresse. Merci de réessayer dans quelques minutes.";
constexpr const char* kUnavailable =
    "Le jeu n'est pas disponible pour le moment. Merci de réessayer plus tard.";

/// The answer's data: the deal, and for a signed-in player (the idUser header) the ticket
/// its score upload must carry.
Response dealAnswer(Context& ctx, const Request& request, GameKind kind, const std::string& deal) {
    const std::string player = request.header("idUser");
    std::string text = "{\"gameData\":" + deal;
    if (!player.empty() && player != "-1" && player.size() <= 200) {
        text += ",\"idGame\":";
        text += jsonQuoted(ctx.games.mint(kind, player, ctx.clock.nowMs()));
    }
    return envelopeOkText(text + "}");
}

}  // namespace

Response routeGameData(Context& ctx, const Request& request, const std::string* room) {
    if (!room) {
        auto data = ctx.dealer.dealText(kSoloSets);
        if (!data) return envelopeError(kUnavailable);
        return dealAnswer(ctx, request, GameKind::solo, *data);
    }
    if (room->empty() || room->size() > kMaxRoomBytes || !isValidUtf8(*room) ||
        hasControlCharacter(*room))
        return envelopeError("Cette partie n'existe pas.");
    const std::int64_t now = ctx.clock.nowMs();
    const std::int64_t notBefore = now - ctx.settings.roomDealLifetimeMs;
    std::optional<std::string> kept = ctx.storage.roomDeal(*room, notBefore);
    if (!kept) {
        // Every new room name stores a deal: a client may only make so many.
        const std::string address = clientAddressOf(request, ctx.settings.trustedProxies);
        if (ctx.dealsByAddress.blocked(address, now)) return envelopeError(kTooManyRooms);
        ctx.dealsByAddress.record(address, now);
        auto data = ctx.dealer.dealText(kDuelSets);
        if (!data) return envelopeError(kUnavailable);
        kept = ctx.storage.keepRoomDeal(*room, *data, now, notBefore);
    }
    return dealAnswer(ctx, request, GameKind::duel, *kept);
}

Response routePersons(Context& ctx, const Request&) {
    Json persons = Json::array();
    for (const AskerRecord& asker : ctx.storage.askers()) {
        const bool photo = asker.photoSize > 0;
        persons.push_back({{"name", asker.name},
                           {"job", asker.job},
                           {"theme", asker.theme},
                           {"photo", photo ? ctx.publicUrl + "photos/" + asker.photoFile : ""},
                           {"filename", photo ? asker.photoFile : ""},
                           {"filesize", asker.photoSize}});
    }
    return envelopeOk(Json{{"persons", std::move(persons)}});
}

}  // namespace qz::server
