// The device's files: the temporary and documents directories, the assets (resource)
// folder, and a key-value store of JSON values whose writes are atomic.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/json.h"
#include "engine/log.h"

namespace engine {

/// Where a file name is looked up.
enum class BaseDir { Resource, Temporary, Documents };

/// Files of one device (each device has its own temporary and documents folders).
class Files {
  public:
    /// `resourceDir` is the assets folder; the other two are created when missing.
    Files(std::string resourceDir, std::string temporaryDir, std::string documentsDir, Log& log);
    /// Full path of a file name in a base directory. A name that tries to leave the directory
    /// ("..", an absolute path) is refused: "" and a log line.
    std::string path(const std::string& name, BaseDir base) const;
    /// The directory itself.
    const std::string& dir(BaseDir base) const;
    /// Names of the plain files directly in a directory (no folders), sorted.
    std::vector<std::string> list(BaseDir base) const;
    /// Deletes one file; false when it did not exist or could not be deleted.
    bool remove(const std::string& name, BaseDir base) const;
    /// Deletes every plain file directly in the directory (folders are left alone).
    int removeAllFiles(BaseDir base) const;
    /// True when the file can be opened for reading.
    bool exists(const std::string& name, BaseDir base) const;
    /// Modification time in seconds since the epoch, or 0 when the file has none.
    double lastModified(const std::string& name, BaseDir base) const;
    /// Whole content of a file, nullopt when unreadable.
    std::optional<std::string> read(const std::string& name, BaseDir base) const;
    /// Writes a file atomically (new file, flush, rename); false on failure (logged).
    bool write(const std::string& name, BaseDir base, const std::string& content) const;

  private:
    std::string resource_, temporary_, documents_;
    Log& log_;
};

/// Writes `content` to `fullPath` atomically: to a new file beside it, flushed to disk, then
/// renamed over the old one. A crash leaves the old content or the new, never a mix.
bool writeFileAtomically(const std::string& fullPath, const std::string& content);

/// A key-value store of JSON values in the documents directory, one file per key, each write
/// atomic. An unreadable stored value reads as absent, with a log line.
class KeyValueStore {
  public:
    KeyValueStore(std::string folder, Log& log);
    std::optional<Json> get(const std::string& key) const;
    /// Stores a value; false when it could not be written (logged; the old value stays).
    bool set(const std::string& key, const Json& value);
    bool remove(const std::string& key);
    /// The file that holds a key (for tests).
    std::string fileFor(const std::string& key) const;
    /// Called after each value written or removed (a device whose files live in a browser's
    /// storage keeps them there at once, so a reload does not lose a sign-in).
    std::function<void()> onChanged;

  private:
    std::string folder_;
    Log& log_;
};

}  // namespace engine
