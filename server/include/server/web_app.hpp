// The web app (the WebAssembly build of the quiz app) served at the server's root: the page,
// its content-hashed files, the manifest, the icons and the service worker, gzip-compressed
// for clients that accept it, with cache headers that keep hashed files for a year and make
// every other file revalidate (so a new deploy reaches players at their next start).
#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/http_types.hpp"

namespace qz::server {

class WebApp {
  public:
    /// Serves the files of `dir` (the packaged build-web/www); an empty dir serves nothing.
    explicit WebApp(std::string dir) : dir_(std::move(dir)) {}
    bool enabled() const { return !dir_.empty(); }
    /// The answer for a GET of `path` ("/" is the page), nullopt when it is not a file of the
    /// web app.
    std::optional<Response> answer(const Request& request, const std::string& path);

  private:
    struct Kept {
        std::filesystem::file_time_type stamp;
        std::string bytes, gzipped;
    };
    std::string dir_;
    std::mutex mutex_;
    std::map<std::string, Kept> kept_;  // by file name: its bytes and their gzip form
};

/// gzip of bytes (RFC 1952), at the best compression; empty on failure.
std::string gzipBytes(const std::string& bytes);

}  // namespace qz::server
