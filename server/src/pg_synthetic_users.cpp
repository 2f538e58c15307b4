// Synthetic players for the benchmark, loaded into PgStorage in one transaction.
#include <algorithm>

#include "pg_storage_impl.hpp"

namespace qz::server {

// Inserts count generated players in chunks, inside one transaction, so an error midway leaves
// none of them behind. PostgreSQL generates the rows itself; only the bounds of each chunk are
// sent. A count of zero or less inserts nothing.
void PgStorage::seedSyntheticUsers(std::int64_t count,
                                   const std::function<void(std::int64_t)>& progress) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // Numbering continues after the highest row_id: with base 500 and count 250000, the chunks end
    // at 100000, 200000 and 250000, and the names run from 501 to 250500.
    const std::int64_t base = db->query("SELECT COALESCE(MAX(row_id), 0) FROM users").integer(0, 0);
    constexpr std::int64_t kChunk = 100000;
    for (std::int64_t from = 1; from <= count; from += kChunk) {
        const std::int64_t to = std::min(count, from + kChunk - 1);
        // Ids from the server's strong generator; scores spread like the SQLite seeding's.
        db->query(
            "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
            "password_hash, gender, canton, score, games_played, created_ms) "
            "SELECT replace(gen_random_uuid()::text, '-', ''), "
            "  'p' || substr(replace(gen_random_uuid()::text, '-', ''), 1, 16), 'Joueur', "
            "  n::text, 'joueur_' || n, 'joueur' || n || '@exemple.invalid', '!', '', '', "
            "  g * floor(random() * 160)::bigint, g, 0 "
            "FROM (SELECT $1::bigint + s AS n, floor(random() * 200)::bigint AS g "
            "      FROM generate_series($2::bigint, $3::bigint) AS s) t",
            Params().add(base).add(from).add(to));
        // Progress counts rows inserted but not yet committed, so other connections cannot see
        // them.
        if (progress) progress(to);
    }
    tx.commit();
}

}  // namespace qz::server
