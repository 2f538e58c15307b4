// The PostgreSQL schema: its versions, and the migrations that bring a database up to date.
#pragma once

#include "pg_db.hpp"

namespace qz::server::pg {

/// The schema version recorded in the database (0 for an empty one).
int schemaVersion(Connection& db);
/// Brings the database to the newest schema, each step once, under an advisory lock so that
/// nodes starting together never migrate twice; throws when the database is newer than this
/// build.
void migrate(Connection& db);

}  // namespace qz::server::pg
