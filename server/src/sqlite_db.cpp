// RAII helpers over SQLite: connection, cached statements, transactions.
#include "sqlite_db.hpp"

namespace qz::server::sqlite {

Connection::Connection(const std::string& path, bool uri) {
    // NOMUTEX leaves the connection without a lock of its own, so only one thread at a time may
    // use it.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (uri) flags |= SQLITE_OPEN_URI;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that must be closed here, since the destructor
        // does not run when a constructor throws. The message is copied first because it belongs
        // to the handle.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    // A locked database is retried for up to 10 seconds before a call fails as busy.
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // Statements go before the connection: sqlite3_close refuses to close while any is left
    // unfinalized.
    for (auto& entry : cache_) sqlite3_finalize(entry.second);
    sqlite3_close(db_);
}

void Connection::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(std::string("database: ") + message);
    }
}

// The cache compares the address of the SQL, not its text. Pass string literals: a reused buffer
// holding other text would get the old statement back. Two live Statements from one literal would
// share the same handle.
sqlite3_stmt* Connection::prepared(const char* sql) {
    auto found = cache_.find(sql);
    if (found != cache_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        fail("prepare");
    cache_.emplace(sql, stmt);
    return stmt;
}

void Connection::fail(const char* what) {
    throw std::runtime_error(std::string("database ") + what + ": " + sqlite3_errmsg(db_));
}

Statement::Statement(Connection& connection, const char* sql)
    : connection_(connection), stmt_(connection.prepared(sql)) {}

Statement::~Statement() {
    // The reset ends a half-read query and its hold on the database. Clearing the bindings makes a
    // parameter left unbound at the next use NULL instead of the last caller's value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite copy the text, so the view need not outlive this call.
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        connection_.fail("bind");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) connection_.fail("bind");
    return *this;
}

Statement& Statement::bindReal(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) connection_.fail("bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) connection_.fail("bind");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    lastError_ = rc;
    // The low byte is the primary code: a unique violation is 2067, and 2067 & 0xff is 19,
    // SQLITE_CONSTRAINT. It is left to run() to judge; other errors throw.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
    connection_.fail("step");
}

bool Statement::run(bool constraintOk) {
    while (step()) {
    }
    // step() returns false both at the end and on a refused change; only lastError_ tells them
    // apart.
    if ((lastError_ & 0xff) == SQLITE_CONSTRAINT) {
        if (!constraintOk) connection_.fail("constraint");
        return false;
    }
    return true;
}

std::string Statement::text(int column) {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    if (!value) return {};
    // The byte count, read after the text, keeps embedded zero bytes. NULL and empty text both
    // come back empty; isNull() separates them.
    return std::string(reinterpret_cast<const char*>(value),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::integer(int column) {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) {
    return sqlite3_column_double(stmt_, column);
}

bool Statement::isNull(int column) {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    // IMMEDIATE takes the write lock at once, so what is read inside cannot be changed by another
    // writer before the commit.
    connection_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // Calls SQLite directly because exec() may throw, which a destructor must not do.
    if (open_) sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    connection_.exec("COMMIT");
    // Reached only if COMMIT succeeded; when it throws, open_ stays true and the destructor rolls
    // back.
    open_ = false;
}

}  // namespace qz::server::sqlite
