// The connection pool of PgStorage: a call leases one connection; a broken link is reset
// before its connection is handed out again.
#include "pg_storage_impl.hpp"

namespace qz::server {

void PgStorage::Impl::prepare(Connection& db) {
    // The guarantee of acknowledged scores rests on this, whatever the server's default.
    db.exec("SET synchronous_commit = on");
}

PgStorage::Impl::Lease::Lease(Impl& impl) : PooledConnection(impl.pool) {
    Connection& connection = **this;
    if (connection.broken()) {
        PQreset(connection.handle());
        if (!connection.broken()) prepare(connection);
    }
}

}  // namespace qz::server
