// Duel rooms in SqliteStorage: the questions dealt for a room, kept so both players get the same.
#include <string>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

// Stores one deal per room and serves it until it is older than the caller's cutoff. In
// keepRoomDeal the first unexpired deal wins, so callers must play the deal it returns, not the
// one they passed in. A deal created exactly at the cutoff is still served and not purged.
std::optional<std::string> SqliteStorage::roomDeal(std::string_view room,
                                                   std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT deal FROM room_deals WHERE room = ? AND created_ms >= ?");
    s.bind(1, room).bind(2, notBeforeMs);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

void SqliteStorage::purgeRoomDeals(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "DELETE FROM room_deals WHERE created_ms < ?").bind(1, notBeforeMs).run();
}

std::string SqliteStorage::keepRoomDeal(std::string_view room, std::string_view deal,
                                        std::int64_t nowMs, std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    {
        Statement s(*db, "SELECT deal FROM room_deals WHERE room = ? AND created_ms >= ?");
        s.bind(1, room).bind(2, notBeforeMs);
        if (s.step()) return s.text(0);
    }
    // An expired row may still hold the room's primary key: with a cutoff of 1000, a deal from 900
    // is passed over above and replaced here, where a plain INSERT would fail.
    Statement(*db, "INSERT OR REPLACE INTO room_deals(room, deal, created_ms) VALUES(?, ?, ?)")
        .bind(1, room)
        .bind(2, deal)
        .bind(3, nowMs)
        .run();
    tx.commit();
    return std::string(deal);
}

}  // namespace qz::server
