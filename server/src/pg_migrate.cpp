// SQLite -> PostgreSQL: each table streamed through COPY, columns matched by name, ids kept
// and the identity sequences moved past them.
#include "server/pg_migrate.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "pg_db.hpp"
#include "pg_schema.hpp"
#include "server/sqlite_storage.hpp"

namespace qz::server {

namespace {

// Parents before children, for the foreign keys.
const char* const kTables[] = {
    "users",           "games",          "password_resets",  "outbox",
    "questions",       "askers",         "room_deals",       "submissions",
    "audience_hits",   "meta",           "episodes",         "episode_photos",
    "episode_answers", "episode_scores", "pending_accounts", "counted_games"};

// Owns one read-write connection to the SQLite file and closes it on destruction. Copying is
// deleted because two owners would close the same connection twice. It must outlive each Query
// prepared on it.
class SqliteHandle {
  public:
    explicit SqliteHandle(const std::string& path) {
        // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening fails. The message belongs
            // to it, so it is copied before the close, and the close is done here because a
            // throwing constructor never reaches the destructor.
            const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + reason);
        }
        // Another writer may hold the lock when BEGIN IMMEDIATE is issued; SQLite then retries for
        // up to 30 seconds before it reports busy.
        sqlite3_busy_timeout(db_, 30000);
    }
    ~SqliteHandle() { sqlite3_close(db_); }
    SqliteHandle(const SqliteHandle&) = delete;
    SqliteHandle& operator=(const SqliteHandle&) = delete;
    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string reason = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw std::runtime_error("SQLite: " + reason);
        }
    }
    sqlite3* get() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// One prepared statement, finalized when it leaves scope. Column values read through get() belong
// to the current row and must be used or copied before the next step().
class Query {
  public:
    Query(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
    ~Query() { sqlite3_finalize(stmt_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    // True means a row is ready, false that the rows are finished. An error throws, so a read that
    // breaks off halfway cannot pass for the end of a table.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("SQLite: ") +
                                 sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    sqlite3_stmt* get() { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::vector<std::string> sqliteColumns(sqlite3* db, const std::string& table) {
    std::vector<std::string> out;
    Query q(db, "SELECT name FROM pragma_table_info('" + table + "')");
    while (q.step())
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)));
    return out;
}

std::vector<std::string> pgColumns(pg::Connection& db, const std::string& table) {
    const pg::Result r = db.query(
        "SELECT column_name FROM information_schema.columns WHERE table_schema = "
        "current_schema() AND table_name = $1 ORDER BY ordinal_position",
        pg::Params().add(table));
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
    return out;
}

// Writes one field in COPY's text format. The choice goes by the type of the stored value, since
// SQLite types each value and not the column.
void appendValue(std::string& out, sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            // COPY reads \N as NULL, which keeps it apart from an empty text, written as nothing
            // between two tabs.
            out += "\\N";
            break;
        case SQLITE_INTEGER:
            out += std::to_string(sqlite3_column_int64(stmt, column));
            break;
        case SQLITE_FLOAT: {
            char text[40];
            // Seventeen significant digits bring any finite double back unchanged: 0.1 is written
            // 0.10000000000000001 and reads back as the same number.
            std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(stmt, column));
            out += text;
            break;
        }
        case SQLITE_TEXT:
            // Text cannot be appended raw: a tab would end the field and a newline the row.
            pg::appendCopyText(
                out,
                std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
            break;
        default:
            throw std::runtime_error("a binary value has no place in the PostgreSQL schema");
    }
}

}  // namespace

// Works in a fixed order: upgrade the SQLite file, prepare the PostgreSQL schema, lock the source,
// then check, copy and count inside one target transaction. An exception at any point before the
// commit leaves no copied row behind. Returns the row count of each table.
MigrationReport migrateSqliteToPostgres(const std::string& sqlitePath, const std::string& url,
                                        const std::function<void(const std::string&)>& progress) {
    if (!std::filesystem::is_regular_file(sqlitePath))
        throw std::runtime_error("no SQLite store at " + sqlitePath);
    // Brings the file to the newest schema this build knows, as a start of the server would.
    { SqliteStorage upgrade(sqlitePath, 1); }

    pg::Connection target(url);
    target.exec("SET synchronous_commit = on");
    // Has to come before the copy, which looks up the target's columns. It commits on its own, so
    // the schema stays even when the copy later fails.
    pg::migrate(target);

    SqliteHandle source(sqlitePath);
    // Holding SQLite's write lock: nothing commits there while it is copied (a running server's
    // writers wait), so the copy is every row acknowledged so far.
    source.exec("BEGIN IMMEDIATE");
    MigrationReport report;
    try {
        {
            // A table that kTables does not list stops the migration here, before any row is
            // copied, instead of being left behind unnoticed. SQLite's internal tables are
            // excluded by the query.
            std::set<std::string> known(std::begin(kTables), std::end(kTables));
            Query tables(source.get(),
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                         "name NOT LIKE 'sqlite_%' ORDER BY name");
            while (tables.step()) {
                const std::string name =
                    reinterpret_cast<const char*>(sqlite3_column_text(tables.get(), 0));
                if (!known.count(name))
                    throw std::runtime_error("the SQLite table " + name +
                                             " has no place in the PostgreSQL schema");
            }
        }
        pg::Transaction tx(target);
        // Copied rows bring their own ids, which could collide with those of existing rows. LIMIT
        // 1 is enough, as only the presence of a row matters.
        for (const char* table : {"users", "questions", "episodes", "outbox"}) {
            if (target.query(("SELECT 1 FROM " + std::string(table) + " LIMIT 1").c_str()).rows())
                throw std::runtime_error("the PostgreSQL database already holds data (table " +
                                         std::string(table) + "); migrate into an empty one");
        }
        // The new schema's own starting rows give way to the copied ones.
        target.exec("DELETE FROM meta");
        for (const char* tableName : kTables) {
            const std::string table = tableName;
            const auto fromColumns = sqliteColumns(source.get(), table);
            // A table absent from the source is reported with 0 rows and leaves its PostgreSQL
            // counterpart untouched.
            if (fromColumns.empty()) {
                report.tables.emplace_back(table, 0);
                continue;
            }
            const auto toColumns = pgColumns(target, table);
            const std::set<std::string> toSet(toColumns.begin(), toColumns.end());
            std::string select;
            std::string columns;
            for (const std::string& column : fromColumns) {
                // The check runs one way only: a source column without a counterpart throws, while
                // a target column the source lacks takes its default, as users.last_upload_ms does
                // until the update after the loop.
                if (!toSet.count(column))
                    throw std::runtime_error("the column " + table + "." + column +
                                             " has no place in the PostgreSQL schema");
                // Both lists grow in step, because COPY matches values to columns by position
                // alone.
                select += (select.empty() ? "\"" : ", \"") + column + "\"";
                columns += (columns.empty() ? "" : ", ") + column;
            }
            // The order of the photos is SQLite's rowid; PostgreSQL keeps it in a column.
            if (toSet.count("position") &&
                !std::set<std::string>(fromColumns.begin(), fromColumns.end()).count("position")) {
                // Photos with rowids 7 and 9 get positions 7 and 9: gaps remain, the order holds.
                // The position column has a sequence of its own, which is moved on with the others
                // below.
                select += ", rowid";
                columns += ", position";
            }
            // The record of counted games has no rowid (its key is its order).
            const std::string order = table == "counted_games" ? "dealt_ms, game_key" : "rowid";
            Query rows(source.get(),
                       "SELECT " + select + " FROM \"" + table + "\" ORDER BY " + order);
            // Taken from the statement and not from fromColumns, so that an added rowid is counted
            // too.
            const int width = sqlite3_column_count(rows.get());
            std::int64_t copied = 0;
            // The callback returns true when a chunk is full and false when the rows run out; the
            // chunk may still hold rows in that last call.
            target.copyIn("COPY " + table + "(" + columns + ") FROM STDIN",
                          [&](std::string& chunk) {
                              // Rows are added until the chunk reaches 1 MiB (1,048,576 bytes), so
                              // memory use does not grow with the table. The size is tested before
                              // each row, so a chunk can exceed the limit by one row.
                              while (chunk.size() < (1u << 20)) {
                                  if (!rows.step()) return false;
                                  for (int c = 0; c < width; ++c) {
                                      // Tabs stand between fields only: the values 5, NULL and "a"
                                      // become 5, tab, \N, tab, a, newline.
                                      if (c) chunk += '\t';
                                      appendValue(chunk, rows.get(), c);
                                  }
                                  chunk += '\n';
                                  ++copied;
                              }
                              return true;
                          });
            // The count runs in the same transaction and so sees the copied rows. It also exposes
            // rows that were there before in a table not probed above: 3 old askers and 10 copied
            // ones give 13 against 10, and the migration stops.
            const std::int64_t counted =
                target.query(("SELECT COUNT(*) FROM " + table).c_str()).integer(0, 0);
            if (counted != copied)
                throw std::runtime_error("table " + table + ": " + std::to_string(copied) +
                                         " rows read but " + std::to_string(counted) +
                                         " in PostgreSQL");
            report.tables.emplace_back(table, copied);
            // Called before the commit, so a reported table is not yet permanent, and an exception
            // from the callback abandons the whole copy.
            if (progress) progress(table + " : " + std::to_string(copied));
        }
        // SQLite keeps no such column: each player's last counted upload is that of their
        // newest game.
        target.exec(
            "UPDATE users u SET last_upload_ms = g.last FROM (SELECT user_row, MAX(played_ms) AS "
            "last FROM games GROUP BY user_row) g WHERE u.row_id = g.user_row");
        // New rows continue after the copied ids.
        const pg::Result sequences = target.query(
            "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = "
            "current_schema() AND column_default LIKE 'nextval(%'");
        for (int i = 0; i < sequences.rows(); ++i) {
            const std::string t = sequences.text(i, 0);
            const std::string c = sequences.text(i, 1);
            // With a highest id of 57 this is setval(57, true) and the next id is 58. An empty
            // table has no maximum, giving setval(1, false), and its first id is 1.
            target.query(("SELECT setval(pg_get_serial_sequence('" + t + "', '" + c +
                          "'), GREATEST(COALESCE(MAX(" + c + "), 0), 1), MAX(" + c +
                          ") IS NOT NULL) FROM " + t)
                             .c_str());
        }
        // SQLite's lock is still held here, so no write can slip into the source between the copy
        // and the commit.
        tx.commit();
    } catch (...) {
        // The result is ignored so that the original exception is the one passed on.
        sqlite3_exec(source.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // The source was only read under this transaction, so rolling back loses nothing and simply
    // releases the write lock.
    sqlite3_exec(source.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return report;
}

}  // namespace qz::server
