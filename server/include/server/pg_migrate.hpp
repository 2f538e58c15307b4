// Moving an installation from its SQLite file to a PostgreSQL database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qz::server {

/// What was copied: each table with its number of rows, in the order of the copy.
struct MigrationReport {
    std::vector<std::pair<std::string, std::int64_t>> tables;
};

/// Copies every row of the SQLite store at `sqlitePath` (first brought to its newest schema)
/// into the PostgreSQL database at `url` (created or migrated to its newest schema), keeping
/// every id, in one PostgreSQL transaction: either all of it is there or nothing. The SQLite
/// file is held against writers while it is read, so a server still running on it waits
/// instead of writing a row the copy would miss. Refuses a database that already holds
/// data, a table or column it does not know, and checks each table's count before the
/// commit. `progress` hears each table as it is done.
MigrationReport migrateSqliteToPostgres(const std::string& sqlitePath, const std::string& url,
                                        const std::function<void(const std::string&)>& progress);

}  // namespace qz::server
