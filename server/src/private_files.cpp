// Owner-only permissions on the data folder and the SQLite files.
#include "server/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qz::server {

void makePrivateFolder(const std::string& path) {
    namespace fs = std::filesystem;
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

void makePrivateFile(const std::string& path) {
    // Created with 0600 before SQLite opens it: SQLite gives its -wal and -shm files the
    // permissions of the database file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    const int changed = ::fchmod(fd, 0600);
    ::close(fd);
    if (changed != 0)
        throw std::runtime_error("cannot restrict " + path + ": " + std::strerror(errno));
}

}  // namespace qz::server
