// The content version of SqliteStorage: raised with each change of the question bank or the
// askers, and cached so that the dealers asking at every deal rarely read the store.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

void SqliteStorage::Impl::bumpContentVersion(Connection& db) {
    Statement(db,
              "UPDATE meta SET value = CAST(value AS INTEGER) + 1 "
              "WHERE key = 'content_version'")
        .run();
}

std::int64_t SqliteStorage::contentVersion() {
    return impl_->versionCache.get([this] {
        Impl::Lease db(*impl_);
        Statement s(*db, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'content_version'");
        return s.step() ? s.integer(0) : std::int64_t{0};
    });
}

}  // namespace qz::server
