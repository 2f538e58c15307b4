// A device's files: the temporary, documents and assets folders, atomic file writes (new file,
// fsync, rename, fsync of the folder) and the key-value store of JSON values built on them.
#include "engine/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine {

namespace fs = std::filesystem;

namespace {
// A name is safe when it stays inside its folder: relative, without ".." components.
bool isSafeName(const std::string& name) {
    // An empty name would mean the folder itself, and a NUL would cut the path short in the system
    // calls, so that they act on another name than the one checked.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
    // Whole components are compared: "a..b" passes, while "a/../b" is refused even though it would
    // end up inside the folder.
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return true;
}

bool writeAll(int fd, const std::string& content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal before writing anything is simply repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

// Readers see either the old content or the new, never a mixture. The temporary file sits beside
// the target because rename is atomic only within one file system, so the target's folder must
// exist already. On false the old file is still in place.
bool writeFileAtomically(const std::string& fullPath, const std::string& content) {
    // A fresh name per write, so two writers never share a half-written file.
    std::string temp = fullPath + ".tmp-XXXXXX";
    // Replaces the Xs inside temp itself, so temp holds the real name for the rename and unlink
    // below. The file starts out private to its owner, hence the change of mode that follows.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs, and frees the descriptor, even when
    // writing failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), fullPath.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the rename itself durable.
    std::string folder = fs::path(fullPath).parent_path().string();
    if (folder.empty()) folder = ".";
    // Failing to open the folder does not fail the write, as the new content is already under its
    // final name.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// ------------------------------------------------------------------ Files

Files::Files(std::string resourceDir, std::string temporaryDir, std::string documentsDir, Log& log)
    : resource_(std::move(resourceDir)),
      temporary_(std::move(temporaryDir)),
      documents_(std::move(documentsDir)),
      log_(log) {
    // A folder that cannot be made is only logged and construction goes on. The resource folder is
    // not created here, and write() refuses it.
    for (const std::string* d : {&temporary_, &documents_}) {
        std::error_code ec;
        fs::create_directories(*d, ec);
        if (ec) log_.error("cannot create folder " + *d + ": " + ec.message());
    }
}

const std::string& Files::dir(BaseDir base) const {
    switch (base) {
        case BaseDir::Resource:
            return resource_;
        case BaseDir::Temporary:
            return temporary_;
        case BaseDir::Documents:
            return documents_;
    }
    return resource_;
}

// Builds the path without touching the disk. An empty result means the name was refused, and the
// methods below test for that before they use it.
std::string Files::path(const std::string& name, BaseDir base) const {
    if (!isSafeName(name)) {
        log_.warning("file name refused (it would leave its folder): \"" + name + "\"");
        return {};
    }
    return dir(base) + "/" + name;
}

std::vector<std::string> Files::list(BaseDir base) const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw on file system errors, so a missing folder gives an empty
    // list. Subfolders are neither listed nor entered.
    for (fs::directory_iterator it(dir(base), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool Files::remove(const std::string& name, BaseDir base) const {
    std::string p = path(name, base);
    if (p.empty()) return false;
    std::error_code ec;
    // fs::remove would also delete an empty folder, so anything but a regular file is turned away
    // first.
    if (!fs::is_regular_file(p, ec)) return false;
    return fs::remove(p, ec) && !ec;
}

int Files::removeAllFiles(BaseDir base) const {
    int n = 0;
    // list() returns a finished copy, so deleting does not disturb the iteration. Files in
    // subfolders stay, and a file that could not be deleted is not counted.
    for (const std::string& name : list(base))
        if (remove(name, base)) ++n;
    return n;
}

bool Files::exists(const std::string& name, BaseDir base) const {
    std::string p = path(name, base);
    if (p.empty()) return false;
    // Asks for read permission: an unreadable file counts as absent, a readable folder as present.
    return ::access(p.c_str(), R_OK) == 0;
}

double Files::lastModified(const std::string& name, BaseDir base) const {
    std::string p = path(name, base);
    struct stat st {};
    // 0 stands for a refused name or a failed stat; otherwise the result is seconds since the Unix
    // epoch with a fraction.
    if (p.empty() || ::stat(p.c_str(), &st) != 0) return 0;
    return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

std::optional<std::string> Files::read(const std::string& name, BaseDir base) const {
    std::string p = path(name, base);
    if (p.empty()) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Only the input stream is checked. Copying an empty file sets the fail bit on ss, yet the
    // result is rightly an empty string and not nullopt.
    if (in.bad()) return std::nullopt;
    return ss.str();
}

bool Files::write(const std::string& name, BaseDir base, const std::string& content) const {
    if (base == BaseDir::Resource) {
        log_.warning("the assets folder is read-only: \"" + name + "\" not written");
        return false;
    }
    std::string p = path(name, base);
    if (p.empty()) return false;
    std::error_code ec;
    // The name may contain subfolders, as in "saves/a.txt". The error is not looked at because the
    // write below then fails and is reported.
    fs::create_directories(fs::path(p).parent_path(), ec);
    if (!writeFileAtomically(p, content)) {
        log_.error("cannot write " + p + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ KeyValueStore

// Each key is one file "<escaped key>.json" holding {"key": ..., "value": ...}. The wrapping
// object means a file cut short anywhere never parses, so it can never pass for a value.

KeyValueStore::KeyValueStore(std::string folder, Log& log) : folder_(std::move(folder)), log_(log) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) log_.error("cannot create the store folder " + folder_ + ": " + ec.message());
    // Half-written files of writes cut short (a crash, a kill) are never read: clear them.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Relies on the ".json" of fileFor and the suffix of writeFileAtomically. A stored value
        // cannot match, since a dot in a key is escaped.
        if (name.find(".json.tmp-") != std::string::npos) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

// Distinct keys give distinct names that stay in the folder: "a/b" becomes "a%2Fb" and "%" becomes
// "%25". The bare "%" used for the empty key cannot clash, as an escape has two hex digits after
// its percent sign.
std::string KeyValueStore::fileFor(const std::string& key) const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    if (name.empty()) name = "%";
    return folder_ + "/" + name + ".json";
}

std::optional<Json> KeyValueStore::get(const std::string& key) const {
    std::string file = fileFor(key);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (fs::exists(file, ec))
            log_.warning("stored value of \"" + key + "\" cannot be opened (" + file +
                         "); read as absent");
        return std::nullopt;  // never stored: absent, nothing to report
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    Json record = Json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
    // The object test has to come before the lookups, which need an object. Comparing the stored
    // key rejects a file that was copied or renamed from another key.
    if (record.is_discarded() || !record.is_object() || !record.contains("value") ||
        record.value("key", std::string()) != key) {
        log_.warning("stored value of \"" + key + "\" is unreadable (" + file +
                     "); read as absent");
        return std::nullopt;
    }
    return record["value"];
}

bool KeyValueStore::set(const std::string& key, const Json& value) {
    std::string text;
    try {
        // The text is complete before any file is touched, so a value that cannot be serialised
        // leaves the stored one alone.
        text = Json{{"key", key}, {"value", value}}.dump();
    } catch (const Json::exception& e) {  // e.g. a text that is not UTF-8
        log_.error("value of \"" + key + "\" cannot be stored: " + e.what());
        return false;
    }
    if (!writeFileAtomically(fileFor(key), text)) {
        log_.error("cannot store \"" + key + "\" in " + folder_ + ": " + std::strerror(errno) +
                   "; the old value stays");
        return false;
    }
    // Called once the new value is in place, so a handler that reads the key gets the new value.
    if (onChanged) onChanged();
    return true;
}

bool KeyValueStore::remove(const std::string& key) {
    std::error_code ec;
    // A key that was never stored makes fs::remove return false without an error, so the caller
    // gets false and no change is announced.
    const bool removed = fs::remove(fileFor(key), ec) && !ec;
    if (removed && onChanged) onChanged();
    return removed;
}

}  // namespace engine
