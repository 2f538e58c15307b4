// Duel rooms in PgStorage: the questions dealt for a room, kept so both players get the same,
// whichever node each asks.
#include <optional>
#include <string>

#include "pg_storage_impl.hpp"

namespace qz::server {

std::optional<std::string> PgStorage::roomDeal(std::string_view room, std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    const Result r = db->query("SELECT deal FROM room_deals WHERE room = $1 AND created_ms >= $2",
                               Params().add(room).add(notBeforeMs));
    if (r.empty()) return std::nullopt;
    return r.text(0, 0);
}

std::string PgStorage::keepRoomDeal(std::string_view room, std::string_view deal,
                                    std::int64_t nowMs, std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    db->query("DELETE FROM room_deals WHERE created_ms < $1 AND room <> $2",
              Params().add(notBeforeMs).add(room));
    // One statement decides between two nodes asking at once: the first insert stands, and
    // only a stale deal is replaced.
    const Result r = db->query(
        "INSERT INTO room_deals(room, deal, created_ms) VALUES($1, $2, $3) "
        "ON CONFLICT(room) DO UPDATE SET deal = EXCLUDED.deal, created_ms = EXCLUDED.created_ms "
        "WHERE room_deals.created_ms < $4 RETURNING deal",
        Params().add(room).add(deal).add(nowMs).add(notBeforeMs));
    std::string standing;
    if (!r.empty()) {
        standing = r.text(0, 0);
    } else {
        standing =
            db->query("SELECT deal FROM room_deals WHERE room = $1", Params().add(room)).text(0, 0);
    }
    tx.commit();
    return standing;
}

}  // namespace qz::server
