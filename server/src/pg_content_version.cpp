// The content version of PgStorage: raised with each change of the question bank or the
// askers, and cached so that the dealers asking at every deal rarely read the store.
#include <chrono>

#include "pg_storage_impl.hpp"

namespace qz::server {

void PgStorage::Impl::bumpContentVersion(Connection& db) {
    db.exec(
        "UPDATE meta SET value = (CAST(value AS BIGINT) + 1)::text "
        "WHERE key = 'content_version'");
    versionStale = true;
}

std::int64_t PgStorage::contentVersion() {
    // Every deal asks: read again at once after a change made here, and at least once a
    // second for changes made by the other nodes or an import.
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (!impl_->versionStale.load() && now - impl_->versionReadAtMs.load() < 1000)
        return impl_->version.load();
    impl_->versionStale = false;
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT CAST(value AS BIGINT) FROM meta WHERE key = 'content_version'");
    const std::int64_t version = r.empty() ? 0 : r.integer(0, 0);
    impl_->version = version;
    impl_->versionReadAtMs = now;
    return version;
}

}  // namespace qz::server
