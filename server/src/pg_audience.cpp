// Audience measurement in PgStorage: one counter per platform and day.
#include "pg_storage_impl.hpp"

namespace qz::server {

// Keeps one row per platform and day and sums the days when asked for a total. The insert and the
// increment are a single statement, so simultaneous hits from several connections are all counted.
void PgStorage::countAudienceHit(std::string_view platform, std::string_view day) {
    Impl::Lease db(*impl_);
    db->query(
        "INSERT INTO audience_hits(platform, day, hits) VALUES($1, $2, 1) "
        "ON CONFLICT(platform, day) DO UPDATE SET hits = audience_hits.hits + 1",
        Params().add(platform).add(day));
}

std::int64_t PgStorage::audienceHits(std::string_view platform) {
    Impl::Lease db(*impl_);
    // SUM over no rows is NULL; COALESCE makes it 0.
    return db
        ->query("SELECT COALESCE(SUM(hits), 0) FROM audience_hits WHERE platform = $1",
                Params().add(platform))
        .integer(0, 0);
}

}  // namespace qz::server
