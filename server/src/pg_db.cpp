// libpq helpers: text parameters, results read by row and column, errors with their SQLSTATE.
#include "pg_db.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace qz::server::pg {

namespace {

// Wraps libpq so that parameters and results travel as text and failures become exceptions, with
// the SQLSTATE where one is known. A connection runs plain SQL, statements with parameters that it
// prepares on first use, and bulk loads whose values are escaped by the helper at the end. A
// transaction object rolls back on destruction unless its commit went through. libpq results are
// released on the error paths too, after their messages have been copied.
std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

Params& Params::add(double value) {
    // 17 significant digits give back the same double when read again.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    values_.emplace_back(std::string(text));
    return *this;
}

// The pointers refer to the strings held here, so they are valid only while this object lives
// unchanged. A null pointer is how libpq is told of an SQL NULL.
std::vector<const char*> Params::pointers() const {
    std::vector<const char*> out;
    out.reserve(values_.size());
    for (const auto& value : values_) out.push_back(value ? value->c_str() : nullptr);
    return out;
}

std::int64_t Result::affected() const {
    const char* text = PQcmdTuples(result_);
    // Commands that have no row count give an empty text, read here as 0.
    return text && *text ? std::strtoll(text, nullptr, 10) : 0;
}

std::string Result::text(int row, int column) const {
    // An SQL NULL comes back as an empty string, the same as an empty text.
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::int64_t Result::integer(int row, int column) const {
    const char* text = PQgetvalue(result_, row, column);
    const int length = PQgetlength(result_, row, column);
    std::int64_t value = 0;
    // The result of the parse is not checked: NULL or text that isn't a number leaves 0, and
    // reading stops at the first character that is not a digit, so "12.5" gives 12.
    std::from_chars(text, text + length, value);
    return value;
}

double Result::real(int row, int column) const {
    return std::strtod(PQgetvalue(result_, row, column), nullptr);
}

Connection::Connection(const std::string& url) {
    conn_ = PQconnectdb(url.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish. A failed
        // connection still has to be finished, and here, since the destructor doesn't run when the
        // constructor throws.
        const std::string reason = trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw std::runtime_error("cannot connect to PostgreSQL: " + reason);
    }
    // Notices (e.g. "relation already exists, skipping") are not for the service's log.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
    if (conn_) PQfinish(conn_);
}

void Connection::exec(const char* sql) {
    // Several statements in one text run in one round trip; the result is the last one's, or
    // the first failure's.
    PGresult* raw = PQexec(conn_, sql);
    // libpq returns no result at all when it runs out of memory or can't send the command; the
    // reason is then read from the connection.
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
        std::string message = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
        std::string code = state ? state : "";
        PQclear(raw);
        throw Error("PostgreSQL: " + message, code);
    }
    PQclear(raw);
}

Result Connection::query(const char* sql, const Params& params) {
    const auto values = params.pointers();
    // Each statement is prepared once per connection and its plan kept by the server: planning
    // a join again at every request cost more than running it (about 1.5 ms against 0.4 ms
    // for the play-along's read, measured under load).
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        // Names follow the number of statements already kept: "qz0", then "qz1". A statement is
        // entered only once prepared, so a failed one is prepared anew at the next call.
        const std::string name = "qz" + std::to_string(prepared_.size());
        PGresult* made = PQprepare(conn_, name.c_str(), sql, params.size(), nullptr);
        if (!made || PQresultStatus(made) != PGRES_COMMAND_OK) {
            const char* state = made ? PQresultErrorField(made, PG_DIAG_SQLSTATE) : nullptr;
            std::string message =
                trimmed(made ? PQresultErrorMessage(made) : PQerrorMessage(conn_));
            if (message.empty()) message = trimmed(PQerrorMessage(conn_));
            std::string code = state ? state : "";
            PQclear(made);
            throw Error("PostgreSQL: " + message, code);
        }
        PQclear(made);
        found = prepared_.emplace(sql, name).first;
    }
    PGresult* raw = PQexecPrepared(conn_, found->second.c_str(), params.size(), values.data(),
                                   nullptr, nullptr, 0);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
        std::string message = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
        if (message.empty()) message = trimmed(PQerrorMessage(conn_));
        std::string code = state ? state : "";
        PQclear(raw);
        throw Error("PostgreSQL: " + message, code);
    }
    return Result(raw);
}

// The caller's function puts data into the emptied chunk and returns whether more will follow.
// Data put in by the last call, the one returning false, is still sent, and an empty chunk is
// skipped.
void Connection::copyIn(const std::string& copySql, const std::function<bool(std::string&)>& fill) {
    PGresult* started = PQexec(conn_, copySql.c_str());
    const bool ready = started && PQresultStatus(started) == PGRES_COPY_IN;
    std::string message = ready ? "" : trimmed(PQerrorMessage(conn_));
    PQclear(started);
    if (!ready) throw Error("PostgreSQL: " + message, "");
    bool sent = true;
    std::string chunk;
    for (bool more = true; more && sent;) {
        chunk.clear();
        more = fill(chunk);
        if (!chunk.empty())
            sent = PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) == 1;
    }
    // An error text makes the server fail the COPY, so the rows already sent are not kept. The
    // call stands before "&& sent" because the copy must be ended even after a failed send.
    sent = PQputCopyEnd(conn_, sent ? nullptr : "the copy was cut short") == 1 && sent;
    std::string failure = sent ? "" : trimmed(PQerrorMessage(conn_));
    std::string code;
    // Results are read until there are none left, as libpq requires before the connection takes
    // another command. The first failure is the one reported.
    while (PGresult* result = PQgetResult(conn_)) {
        if (PQresultStatus(result) != PGRES_COMMAND_OK && failure.empty()) {
            failure = trimmed(PQresultErrorMessage(result));
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            code = state ? state : "";
        }
        PQclear(result);
    }
    if (!failure.empty()) throw Error("PostgreSQL: " + failure, code);
}

// The opening statement comes from the caller, who can thus choose the isolation level.
Transaction::Transaction(Connection& connection, const char* begin) : connection_(connection) {
    connection_.query(begin);
}

Transaction::~Transaction() {
    // This goes straight to libpq because query() throws on failure, which a destructor must not
    // do. PQclear accepts a null result.
    if (open_ && !connection_.broken()) PQclear(PQexec(connection_.handle(), "ROLLBACK"));
}

void Transaction::commit() {
    connection_.query("COMMIT");
    // Reached only if COMMIT didn't throw; otherwise the destructor still sends a ROLLBACK.
    open_ = false;
}

// In COPY's text format a tab ends a column, a newline ends a row and a backslash starts an
// escape, so these are escaped within a value. A value of backslash and N comes out with two
// backslashes and is read as text, not as NULL. The separators between columns and rows are the
// caller's to add, unescaped.
void appendCopyText(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace qz::server::pg
