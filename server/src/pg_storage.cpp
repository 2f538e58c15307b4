// PostgreSQL storage, opening: the pool of connections filled and the schema migrated. Every
// node of a cluster holds one of these on the same database; nothing here caches what another
// node may change, except the content version (re-read at least once a second). The parts and
// the sections of storage.hpp have files of their own (pg_storage_impl.hpp lists them).
#include "server/pg_storage.hpp"

#include <algorithm>
#include <string>

#include "pg_schema.hpp"
#include "pg_storage_impl.hpp"

namespace qz::server {

bool isPostgresUrl(const std::string& store) {
    return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0;
}

PgStorage::PgStorage(const std::string& url, int connections) : impl_(std::make_unique<Impl>()) {
    impl_->url = url;
    connections = std::max(connections, 1);
    for (int i = 0; i < connections; ++i) {
        auto connection = std::make_unique<Connection>(url);
        Impl::prepare(*connection);
        if (i == 0) pg::migrate(*connection);
        impl_->pool.add(std::move(connection));
    }
}

PgStorage::~PgStorage() = default;

int PgStorage::schemaVersion() {
    Impl::Lease db(*impl_);
    return pg::schemaVersion(*db);
}

}  // namespace qz::server
