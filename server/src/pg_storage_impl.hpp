// The inside of PgStorage, shared by its files: the connection pool (a broken link is reset
// before its connection is handed out again) and the cache of the content version. Its parts
// have files of their own (pg_pool.cpp, pg_score_writer.cpp, pg_content_version.cpp), and so
// has each section of storage.hpp (pg_accounts.cpp, pg_scores.cpp, ...).
#pragma once

#include <cstdint>
#include <string>

#include "pg_db.hpp"
#include "server/pg_storage.hpp"
#include "storage_rows.hpp"
#include "store_shared.hpp"

namespace qz::server {

using pg::Connection;
using pg::Params;
using pg::Result;
using pg::RowAt;
using pg::Transaction;

struct PgStorage::Impl {
    // ---- The connection pool (pg_pool.cpp) ----
    std::string url;
    ConnectionPool<Connection> pool;

    static void prepare(Connection& db);

    // A connection for the length of one call; a connection whose link broke (the server
    // restarted) is reset before it is handed out again.
    class Lease : public PooledConnection<Connection> {
      public:
        explicit Lease(Impl& impl);
    };

    // ---- The content version cache (pg_content_version.cpp) ----
    ContentVersionCache versionCache;

    void bumpContentVersion(Connection& db);
};

}  // namespace qz::server
