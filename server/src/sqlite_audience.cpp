// Audience measurement in SqliteStorage: one counter per platform and day.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

// The first hit of a platform on a day inserts its row with hits 1; each later one conflicts on
// (platform, day) and adds 1, so three calls leave one row with hits 3.
void SqliteStorage::countAudienceHit(std::string_view platform, std::string_view day) {
    Impl::Lease db(*impl_);
    Statement(*db,
              "INSERT INTO audience_hits(platform, day, hits) VALUES(?, ?, 1) "
              "ON CONFLICT(platform, day) DO UPDATE SET hits = hits + 1")
        .bind(1, platform)
        .bind(2, day)
        .run();
}

std::int64_t SqliteStorage::audienceHits(std::string_view platform) {
    Impl::Lease db(*impl_);
    // SUM over no rows is NULL; COALESCE makes it 0 for a platform never counted.
    Statement s(*db, "SELECT COALESCE(SUM(hits), 0) FROM audience_hits WHERE platform = ?");
    s.bind(1, platform);
    return s.step() ? s.integer(0) : 0;
}

}  // namespace qz::server
