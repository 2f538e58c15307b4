// The connection pool of SqliteStorage: a call leases one connection, waiting for a free one.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

SqliteStorage::Impl::Lease::Lease(Impl& impl) : impl_(impl), connection_(impl.pool.take()) {}

SqliteStorage::Impl::Lease::~Lease() {
    impl_.pool.give(connection_);
}

}  // namespace qz::server
