// A real PostgreSQL server for a test process: initdb into a folder of the build tree, started
// once on a unix socket in that folder (no TCP port at all), stopped and removed at the end.
// PostgreSQL refuses to run as root: run as root, the server runs as the system user qzpg
// (created when missing).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace qz::server::test {

class PgInstance {
  public:
    /// The instance of this process, started on first use; nothing when the PostgreSQL
    /// binaries are absent or it cannot start (whyNot() tells).
    static PgInstance* shared();
    static const std::string& whyNot();

    ~PgInstance();
    PgInstance(const PgInstance&) = delete;
    PgInstance& operator=(const PgInstance&) = delete;

    /// A new empty database; returns its postgresql:// address.
    std::string freshDatabase();
    /// The address of the maintenance database.
    std::string adminUrl() const { return urlOf("postgres"); }
    std::string urlOf(const std::string& database) const;
    /// Stops the server now (the end of the process would anyway).
    void stop();

  private:
    PgInstance() = default;
    bool start(std::string& why);

    std::filesystem::path folder_;
    std::string binDir_;
    std::string runAs_;  // empty: the current user
    int databases_ = 0;
    bool running_ = false;
};

/// The folder of the PostgreSQL binaries (initdb, pg_ctl), or empty.
std::string postgresBinDir();
/// Runs a command line through /bin/sh, as `user` when not empty; returns its exit status.
int runShell(const std::string& command, const std::string& user = "");

}  // namespace qz::server::test
