// A player's credential and the passes made from it: rooms tickets, a signed-in player's pass
// to the rooms service naming the player by public id and nickname only (so the service and
// the opponent never learn the credential), and signing out, which replaces the credential.
#include "qz/rooms/ticket.h"
#include "server/envelope.hpp"
#include "server/random.hpp"
#include "server/service.hpp"

namespace qz::server {

Response routeRoomsTicket(Context& ctx, const Request& request, const std::string& idUser) {
    (void)request;
    std::optional<UserRecord> user;
    if (!idUser.empty() && idUser.size() <= 128) user = ctx.storage.userById(idUser);
    if (!user) return envelopeError(messages::kUnknownPlayer);
    // Tickets expire on the wall clock, which the rooms service reads too.
    const std::int64_t expires = qz::rooms::wallClockMs() + qz::rooms::kTicketLifetimeMs;
    return envelopeOk(Json{
        {"ticket", qz::rooms::mintTicket(ctx.roomsSecret, user->publicId, user->nickname, expires)},
        {"publicId", user->publicId},
        {"nickname", user->nickname},
        {"expiresMs", expires}});
}

Response routeLogout(Context& ctx, const Request& request, const std::string& idUser) {
    (void)request;
    // The old credential stops working at once: a copy that leaked is worth nothing after the
    // owner signs out. Signing in again answers the new one.
    if (idUser.empty() || idUser.size() > 128 ||
        !ctx.storage.replaceCredential(idUser, randomHex(16)))
        return envelopeError(messages::kUnknownPlayer);
    return envelopeOk();
}

}  // namespace qz::server
