// Thin RAII helpers over libpq: a connection, a result, positional text parameters and a
// transaction guard. Private to the PostgreSQL store and its migration; not a database layer.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qz::server::pg {

/// A statement refused by the server; `sqlState` is its five-character SQLSTATE code.
class Error : public std::runtime_error {
  public:
    Error(const std::string& message, std::string sqlState)
        : std::runtime_error(message), sqlState_(std::move(sqlState)) {}
    const std::string& sqlState() const { return sqlState_; }
    bool uniqueViolation() const { return sqlState_ == "23505"; }
    /// A conflict the server asks the client to retry (serialization failure, deadlock).
    bool retryable() const { return sqlState_ == "40001" || sqlState_ == "40P01"; }

  private:
    std::string sqlState_;
};

/// Parameters as text (or NULL), in the order of $1, $2, ...
class Params {
  public:
    Params& add(std::string_view text) {
        values_.emplace_back(std::string(text));
        return *this;
    }
    Params& add(const char* text) { return add(std::string_view(text)); }
    Params& add(const std::string& text) { return add(std::string_view(text)); }
    Params& add(std::int64_t value) {
        values_.emplace_back(std::to_string(value));
        return *this;
    }
    Params& add(int value) { return add(static_cast<std::int64_t>(value)); }
    Params& add(double value);
    Params& addNull() {
        values_.emplace_back(std::nullopt);
        return *this;
    }
    int size() const { return static_cast<int>(values_.size()); }
    std::vector<const char*> pointers() const;

  private:
    std::vector<std::optional<std::string>> values_;
};

class Result {
  public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result& operator=(Result&&) = delete;

    int rows() const { return PQntuples(result_); }
    bool empty() const { return rows() == 0; }
    /// Rows changed by an INSERT, UPDATE or DELETE.
    std::int64_t affected() const;
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    double real(int row, int column) const;
    bool isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

  private:
    PGresult* result_;
};

/// One row of a result, for the row mappers shared with the SQLite store (storage_rows.hpp).
struct RowAt {
    const Result& result;
    int row;
    int first = 0;  ///< the result's column that is the mapper's column 0
    std::string text(int column) const { return result.text(row, first + column); }
    std::int64_t integer(int column) const { return result.integer(row, first + column); }
    double real(int column) const { return result.real(row, first + column); }
    bool isNull(int column) const { return result.isNull(row, first + column); }
};

/// Each row of a result through a row mapper, in order.
template <class Mapper>
auto mapRows(const Result& result, Mapper&& mapper) {
    std::vector<decltype(mapper(RowAt{result, 0}))> out;
    out.reserve(static_cast<std::size_t>(result.rows()));
    for (int i = 0; i < result.rows(); ++i) out.push_back(mapper(RowAt{result, i}));
    return out;
}

class Connection {
  public:
    /// Connects to a postgresql:// address; throws std::runtime_error with the server's reason.
    explicit Connection(const std::string& url);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs one or more statements without parameters (schema, BEGIN, COMMIT).
    void exec(const char* sql);
    /// Runs one statement with parameters; throws pg::Error when the server refuses it.
    Result query(const char* sql, const Params& params = Params());
    /// COPY ... FROM STDIN; `fill` appends the next rows in COPY's text format and answers
    /// whether more follow.
    void copyIn(const std::string& copySql, const std::function<bool(std::string&)>& fill);
    /// True when the link broke (the pool then replaces the connection).
    bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }
    PGconn* handle() { return conn_; }

  private:
    PGconn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> prepared_;  ///< statement text -> its name
};

/// BEGIN ... COMMIT, rolled back when left by an exception or without commit().
class Transaction {
  public:
    explicit Transaction(Connection& connection, const char* begin = "BEGIN");
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Connection& connection_;
    bool open_ = true;
};

/// A value in COPY's text format: backslash, tab, line breaks escaped.
void appendCopyText(std::string& out, std::string_view value);

}  // namespace qz::server::pg
