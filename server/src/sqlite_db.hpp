// Thin RAII helpers over the SQLite C interface: a connection with a cache of prepared
// statements, and a statement handle that binds parameters and resets itself when done.
// Private to the SQLite store (sqlite_*.cpp); not a general database layer.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::server::sqlite {

class Connection {
  public:
    Connection(const std::string& path, bool uri);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs statements that take no parameters (schema, pragmas, BEGIN/COMMIT).
    void exec(const char* sql);
    sqlite3_stmt* prepared(const char* sql);
    sqlite3* handle() { return db_; }
    [[noreturn]] void fail(const char* what);

  private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

/// One use of a cached prepared statement; parameters are numbered from 1.
class Statement {
  public:
    Statement(Connection& connection, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindReal(int index, double value);
    Statement& bindNull(int index);
    /// Steps once: true when a row is ready, false when the statement is done.
    bool step();
    /// Steps to the end; throws on a constraint failure unless `constraintOk`.
    /// Returns false when a constraint refused the change.
    bool run(bool constraintOk = false);
    std::string text(int column);
    std::int64_t integer(int column);
    double real(int column);
    bool isNull(int column);
    /// The extended error code of the last failed step.
    int lastError() const { return lastError_; }

  private:
    Connection& connection_;
    sqlite3_stmt* stmt_;
    int lastError_ = SQLITE_OK;
};

/// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception or without commit().
class Transaction {
  public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Connection& connection_;
    bool open_ = true;
};

/// A deferred transaction for a consistent read across several statements.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(Connection& db) : db_(db) { db_.exec("BEGIN"); }
    ~ReadSnapshot() { sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  private:
    Connection& db_;
};

}  // namespace qz::server::sqlite
