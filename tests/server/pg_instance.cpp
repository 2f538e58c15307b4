// The test process's PostgreSQL server.
#include "pg_instance.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace qz::server::test {

namespace {

// Starts a private PostgreSQL server through shell commands and hands out empty databases on it.
// The first call of shared() finds the binaries, clears servers left by dead processes, runs
// initdb and pg_ctl, and keeps the instance for the rest of the process; a failure leaves a text
// for whyNot() instead. Paths go through quoted() before they reach the shell. As root, the server
// commands run as another user, which the folder must belong to first. Stopping the server also
// removes its folder.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added, and the quoting reopened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string& reason() {
    static std::string text;
    return text;
}

}  // namespace

std::string postgresBinDir() {
    // A non-empty variable wins over the search and is returned as it stands, without a look for
    // initdb in it.
    if (const char* dir = std::getenv("QZ_PG_BINDIR"); dir && *dir) return dir;
    std::string best;
    std::error_code ec;
    const std::filesystem::path root = "/usr/lib/postgresql";
    if (std::filesystem::is_directory(root, ec)) {
        int bestVersion = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
            const auto bin = entry.path() / "bin";
            // Compared as numbers, since as text "9" would sort after "16". A name that does not
            // start with digits gives 0 and can never be chosen.
            const int version = std::atoi(entry.path().filename().c_str());
            if (std::filesystem::exists(bin / "initdb") && version > bestVersion) {
                bestVersion = version;
                best = bin.string();
            }
        }
    }
    return best;
}

// With a user, the command is parsed by two shells: the outer one removes the quotes added here,
// and the inner one sees the command as the caller wrote it, with its own quotes and redirections.
int runShell(const std::string& command, const std::string& user) {
    const std::string line =
        user.empty() ? command : "runuser -u " + user + " -- /bin/sh -c " + quoted(command);
    const int status = std::system(line.c_str());
    // A command ended by a signal has no exit status; 128 keeps it non-zero, so callers that test
    // for 0 see a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

PgInstance* PgInstance::shared() {
    static std::once_flag once;
    static std::unique_ptr<PgInstance> instance;
    // A start that returns false is not tried again: later calls return null at once, and the
    // reason stays as the first attempt left it.
    std::call_once(once, [] {
        std::unique_ptr<PgInstance> candidate(new PgInstance());
        std::string why;
        if (candidate->start(why)) {
            instance = std::move(candidate);
        } else {
            // The candidate is destroyed without having run, so its folder stays on disk with the
            // logs that the message names.
            reason() = why;
        }
    });
    return instance.get();
}

const std::string& PgInstance::whyNot() {
    return reason();
}

bool PgInstance::start(std::string& why) {
    binDir_ = postgresBinDir();
    if (binDir_.empty()) {
        why = "the PostgreSQL server binaries (Debian package postgresql) are not installed";
        return false;
    }
    const std::filesystem::path root = QZ_TEST_PG_ROOT;
    folder_ = root / ("pg-" + std::to_string(::getpid()));
    std::error_code ec;
    // A run that crashed left its server behind: stop the servers of processes gone.
    if (std::filesystem::is_directory(root, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("pg-", 0) != 0) continue;
            // The folder name carries the process id: pg-4711 is left alone as long as /proc/4711
            // exists, so test processes running in parallel keep their servers.
            if (std::filesystem::exists("/proc/" + name.substr(3))) continue;
            runShell(binDir_ + "/pg_ctl -D " + quoted((entry.path() / "data").string()) +
                         " -m immediate -w stop >/dev/null 2>&1",
                     ::geteuid() == 0 ? "qzpg" : "");
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
    // An earlier process may have had the same id, and initdb refuses a data folder that is not
    // empty.
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::create_directories(folder_);
    if (::geteuid() == 0) {
        runAs_ = "qzpg";
        if (runShell("id -u qzpg >/dev/null 2>&1") != 0 &&
            runShell("useradd --system --no-create-home --shell /usr/sbin/nologin qzpg") != 0) {
            why = "cannot create the system user qzpg to run PostgreSQL as (it refuses root)";
            return false;
        }
        // The folder was created by root; without this, initdb running as qzpg could not create
        // the data folder in it.
        runShell("chown qzpg " + quoted(folder_.string()));
    }
    const std::string data = (folder_ / "data").string();
    const std::string log = (folder_ / "server.log").string();
    if (runShell(binDir_ + "/initdb -D " + quoted(data) + " -A trust -U qzpg -E UTF8 --locale=C >" +
                     quoted(folder_ / "initdb.log") + " 2>&1",
                 runAs_) != 0) {
        why = "initdb failed (see " + (folder_ / "initdb.log").string() + ")";
        return false;
    }
    // Only a unix socket in the folder: nothing listens on any network address. fsync off:
    // the tests kill service nodes, never this server, and the disk of a CI machine is slow.
    const std::string options = "-k " + folder_.string() +
                                " -c listen_addresses='' -c fsync=off -c full_page_writes=off"
                                " -c max_connections=200 -c shared_buffers=32MB";
    // -w makes pg_ctl wait, up to 60 seconds, until the server accepts connections, so a database
    // can be created right after. The options are quoted as one argument, since -o takes a single
    // string.
    if (runShell(binDir_ + "/pg_ctl -D " + quoted(data) + " -l " + quoted(log) + " -o " +
                     quoted(options) + " -w -t 60 start >/dev/null",
                 runAs_) != 0) {
        why = "PostgreSQL did not start (see " + log + ")";
        return false;
    }
    // Set last, so that stop() leaves alone a server that never came up.
    running_ = true;
    return true;
}

PgInstance::~PgInstance() {
    stop();
}

void PgInstance::stop() {
    if (!running_) return;
    // Cleared first, so an explicit stop() followed by the destructor does the work once.
    running_ = false;
    // An immediate stop skips the clean shutdown, which costs nothing here because the data is
    // deleted next.
    runShell(binDir_ + "/pg_ctl -D " + quoted((folder_ / "data").string()) +
                 " -m immediate -w stop >/dev/null 2>&1",
             runAs_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::string PgInstance::urlOf(const std::string& database) const {
    // The part before the database name is empty; libpq takes a host that begins with a slash as
    // the folder of the unix socket.
    return "postgresql:///" + database + "?host=" + folder_.string() + "&user=qzpg";
}

std::string PgInstance::freshDatabase() {
    // The number goes up before the attempt, so a name is not used twice by this instance, even
    // after a failure.
    const std::string name = "qz_test_" + std::to_string(++databases_);
    PGconn* conn = PQconnectdb(adminUrl().c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("cannot reach the test PostgreSQL: " + message);
    }
    // template0 accepts no connections, so no open session can block the copy, and nothing added
    // to template1 gets into the new database.
    PGresult* result = PQexec(conn, ("CREATE DATABASE " + name + " TEMPLATE template0").c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // Copied now because the text belongs to the connection, which is closed before the message is
    // used.
    const std::string message = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (!ok) throw std::runtime_error("CREATE DATABASE failed: " + message);
    return urlOf(name);
}

}  // namespace qz::server::test
