// The connection pool of PgStorage: a call leases one connection; a broken link is reset
// before its connection is handed out again.
#include "pg_storage_impl.hpp"

namespace qz::server {

void PgStorage::Impl::prepare(Connection& db) {
    // The guarantee of acknowledged scores rests on this, whatever the server's default.
    db.exec("SET synchronous_commit = on");
}

PgStorage::Impl::Lease::Lease(Impl& impl) : impl_(impl), connection_(impl.pool.take()) {
    if (connection_->broken()) {
        PQreset(connection_->handle());
        if (!connection_->broken()) prepare(*connection_);
    }
}

PgStorage::Impl::Lease::~Lease() {
    impl_.pool.give(connection_);
}

}  // namespace qz::server
