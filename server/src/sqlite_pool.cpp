// The connection pool of SqliteStorage: a call leases one connection, waiting for a free one.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

SqliteStorage::Impl::Lease::Lease(Impl& impl) : impl_(impl) {
    std::unique_lock lock(impl_.poolMutex);
    impl_.poolFree.wait(lock, [&] { return !impl_.idle.empty(); });
    connection_ = impl_.idle.back();
    impl_.idle.pop_back();
}

SqliteStorage::Impl::Lease::~Lease() {
    {
        std::lock_guard lock(impl_.poolMutex);
        impl_.idle.push_back(connection_);
    }
    impl_.poolFree.notify_one();
}

}  // namespace qz::server
