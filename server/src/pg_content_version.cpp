// The content version of PgStorage: raised with each change of the question bank or the
// askers, and cached so that the dealers asking at every deal rarely read the store.
#include "pg_storage_impl.hpp"

namespace qz::server {

void PgStorage::Impl::bumpContentVersion(Connection& db) {
    db.exec(
        "UPDATE meta SET value = (CAST(value AS BIGINT) + 1)::text "
        "WHERE key = 'content_version'");
    versionCache.markStale();
}

std::int64_t PgStorage::contentVersion() {
    return impl_->versionCache.get([this] {
        Impl::Lease db(*impl_);
        const Result r =
            db->query("SELECT CAST(value AS BIGINT) FROM meta WHERE key = 'content_version'");
        return r.empty() ? std::int64_t{0} : r.integer(0, 0);
    });
}

}  // namespace qz::server
