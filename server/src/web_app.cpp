// Serving the web app: files are read once and kept (with their gzip form) until they change
// on disk, so the second player's start costs no compression.
#include "server/web_app.hpp"

#include <zlib.h>

#include <fstream>
#include <sstream>

#include "server/text.hpp"

namespace qz::server {

namespace {

// Answers requests for the web app's files from a cache in memory, filled on first use and
// refreshed when a file's modification time changes. answer turns the path into a plain file name,
// picks the gzip or the plain form, then sets caching headers by the kind of name. The helpers
// above it judge by name or request header alone, without opening the file.
const char* typeOf(const std::string& name) {
    auto ends = [&](const char* ext) {
        std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".wasm")) return "application/wasm";
    if (ends(".webmanifest")) return "application/manifest+json";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

bool compressible(const std::string& name) {
    return name.find(".png") == std::string::npos;  // PNG is compressed already
}

// "quizoria.<12 hex>.<ext>": named after its content, so it never changes under its name.
bool isHashed(const std::string& name) {
    if (name.rfind("quizoria.", 0) != 0) return false;
    const std::size_t dot = name.find('.', 9);
    // The prefix takes nine characters and the hash twelve, so the second dot must be at 21; a
    // missing dot fails here too.
    if (dot != 9 + 12) return false;
    for (std::size_t i = 9; i < dot; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

bool acceptsGzip(const Request& request) {
    return asciiLower(request.header("Accept-Encoding")).find("gzip") != std::string::npos;
}

}  // namespace

// Returns an empty string on failure, which answer takes as having no gzip form.
std::string gzipBytes(const std::string& bytes) {
    z_stream z{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the worst case, so a single deflate call with Z_FINISH can complete.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return status == Z_STREAM_END ? out : std::string();
}

std::optional<Response> WebApp::answer(const Request& request, const std::string& path) {
    if (!enabled() || path.empty() || path[0] != '/') return std::nullopt;
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    // A '/' is refused here, so only files directly in dir_ are served.
    if (!isSafeFileName(name)) return std::nullopt;
    const std::filesystem::path file = std::filesystem::path(dir_) / name;
    std::error_code error;
    // The time is read before the contents: a file changed in between keeps an older stamp and is
    // read again at the next request.
    const auto stamp = std::filesystem::last_write_time(file, error);
    if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;

    Response response;
    response.contentType = typeOf(name);
    const bool gzip = compressible(name) && acceptsGzip(request);
    {
        // Held through reading and compressing, so simultaneous first requests do the work once
        // while the others wait. The body is copied under it as well, since another request may
        // replace the kept bytes.
        std::lock_guard lock(mutex_);
        Kept& k = kept_[name];
        // Empty bytes mean not loaded yet; an empty file is therefore read at each request.
        if (k.bytes.empty() || k.stamp != stamp) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            k.bytes = bytes.str();
            k.gzipped = compressible(name) ? gzipBytes(k.bytes) : std::string();
            k.stamp = stamp;
        }
        if (gzip && !k.gzipped.empty()) {
            response.body = k.gzipped;
            response.headers.emplace_back("Content-Encoding", "gzip");
        } else {
            response.body = k.bytes;
        }
    }
    // Sent with the plain form too, so that shared caches keep the two forms apart.
    response.headers.emplace_back("Vary", "Accept-Encoding");
    // A hashed name is kept for a year (31536000 s), whatever its extension; other PNGs for a day.
    if (isHashed(name))
        response.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
        response.headers.emplace_back("Cache-Control", "public, max-age=86400");
    else
        response.headers.emplace_back("Cache-Control", "no-cache");  // revalidated every time
    return response;
}

}  // namespace qz::server
