// Synthetic players for the benchmark, loaded into SqliteStorage in one transaction.
#include <string>

#include "server/random.hpp"
#include "sqlite_storage_impl.hpp"

namespace qz::server {

// Appends count players to the users table in one transaction, then reloads the rank and rebuilds
// the published top board. The inner block ends before loadRank, so the transaction is over and
// the lease given back by then.
void SqliteStorage::seedSyntheticUsers(std::int64_t count,
                                       const std::function<void(std::int64_t)>& progress) {
    {
        Impl::Lease db(*impl_);
        Transaction tx(*db);
        std::int64_t base = 0;
        {
            // An empty table gives 0; with a highest row_id of 500, numbering goes on at 501.
            Statement s(*db, "SELECT COALESCE(MAX(row_id), 0) FROM users");
            if (s.step()) base = s.integer(0);
        }
        std::uint64_t mix = randomU64();
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::int64_t n = base + i;
            const std::string tag = std::to_string(n);
            // splitmix64: cheap, well spread scores; the ids come from the system's generator.
            mix += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = mix;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            const std::int64_t games = static_cast<std::int64_t>(z % 200);
            // At most 199 games of 0 to 159 points each, so scores run from 0 to 31641 and no
            // games means no points.
            const std::int64_t score = games * static_cast<std::int64_t>((z >> 16) % 160);
            Statement s(*db,
                        "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
                        "password_hash, gender, canton, score, games_played, created_ms) "
                        "VALUES(?, ?, 'Joueur', ?, ?, ?, '!', '', '', ?, ?, 0)");
            s.bind(1, randomHex(16)).bind(2, "p" + randomHex(8)).bind(3, tag);
            s.bind(4, "joueur_" + tag).bind(5, "joueur" + tag + "@exemple.invalid");
            s.bind(6, score).bind(7, games);
            s.run();
            if (progress && i % 100000 == 0) progress(i);
        }
        tx.commit();
    }
    impl_->loadRank();
    {
        // TopBoard leaves its names unguarded and relies on callers to serialise reset and update.
        std::lock_guard writeLock(impl_->scoreWriteMutex);
        impl_->topBoard.reset();
        impl_->refreshTop();
    }
    // A count of 250000 reports 100000, 200000, then 250000 here; an exact multiple was already
    // reported in the loop.
    if (progress && count % 100000 != 0) progress(count);
}

}  // namespace qz::server
