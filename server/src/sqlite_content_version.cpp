// The content version of SqliteStorage: raised with each change of the question bank or the
// askers, and cached so that the dealers asking at every deal rarely read the store.
#include <chrono>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

void SqliteStorage::Impl::bumpContentVersion(Connection& db) {
    Statement(db,
              "UPDATE meta SET value = CAST(value AS INTEGER) + 1 "
              "WHERE key = 'content_version'")
        .run();
}

std::int64_t SqliteStorage::contentVersion() {
    // Every deal asks; the store is read again after a change made here at once, and at
    // least once a second for a change made by another process (an import).
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (!impl_->versionStale.load() && now - impl_->versionReadAtMs.load() < 1000)
        return impl_->version.load();
    impl_->versionStale = false;
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'content_version'");
    const std::int64_t version = s.step() ? s.integer(0) : 0;
    impl_->version = version;
    impl_->versionReadAtMs = now;
    return version;
}

}  // namespace qz::server
