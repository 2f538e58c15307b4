// The web app at the server's root: the page and its files with their types, gzip for those
// who accept it, a year of cache for content-hashed names and revalidation for the rest, a
// changed file served anew, and nothing outside the folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "server/web_app.hpp"
#include "support.hpp"

namespace qz::server::test {
namespace {

// Calls a WebApp directly over a temporary folder and compares the status, headers and bytes of
// its answers. The fixture fills the folder before each test, get() turns a missing answer into a
// 404 response, and gunzip() unpacks compressed bodies for comparison with the plain ones. Header
// names are matched here with their exact case, and an absent header reads as empty text, so
// expecting "" means that none was sent.
std::string header(const Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}

std::string gunzip(const std::string& bytes) {
    z_stream z{};
    // 15 asks for the largest window, 32 KB, and the added 16 makes zlib accept the gzip format
    // only.
    inflateInit2(&z, 15 + 16);
    std::string out(1 << 20, '\0');  // far more than any test file inflates to
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call is enough, since the whole input and ample room for the output are there from the
    // start.
    inflate(&z, Z_FINISH);
    // Cuts the unused zero bytes off the buffer, which would otherwise make the comparison with
    // the original fail.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

class WebAppServing : public ::testing::Test {
  protected:
    // The body runs once dir and app exist, so app is built over an empty folder and has to find
    // files that are written later.
    WebAppServing() {
        write("index.html",
              "<!doctype html><html lang=\"fr\">" + std::string(2000, ' ') + "</html>");
        write("files.js", "window.QZ_FILES = {};");
        // The length 8 is required: the literal starts with a NUL, and without a length the string
        // would be empty. The 5000 equal letters make a file of 5008 bytes that compresses very
        // well.
        write("quizoria.0123456789ab.wasm",
              std::string("\0asm\1\0\0\0", 8) + std::string(5000, 'a'));
        write("quizoria.0123456789ab.js", "var Module;");
        write("manifest.webmanifest", "{\"name\": \"Quizoria\"}");
        write("icon-192.png", "\x89PNG");
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    }
    Response get(const std::string& path, bool gzip = false) {
        Request r;
        r.method = "GET";
        r.target = path;
        if (gzip) r.headers["accept-encoding"] = "gzip, deflate, br";  // stored in lower case
        auto a = app.answer(r, path);
        return a ? *a : Response{404, "", "", {}, false};
    }
    // Must stay before app, whose initializer reads dir.path().
    TempDir dir;
    WebApp app{dir.path().string()};
};

TEST_F(WebAppServing, EachFileHasItsTypeAndItsCacheRule) {
    struct Case {
        const char* path;
        const char* type;
        // Three rules appear: names with a hash are kept for a year (31536000 s is 365 days)
        // without asking again, the icon for one day (86400 s), and the others are revalidated on
        // each use.
        const char* cache;
    } cases[] = {
        {"/", "text/html; charset=utf-8", "no-cache"},
        {"/index.html", "text/html; charset=utf-8", "no-cache"},
        {"/files.js", "text/javascript; charset=utf-8", "no-cache"},
        {"/quizoria.0123456789ab.wasm", "application/wasm", "public, max-age=31536000, immutable"},
        {"/quizoria.0123456789ab.js", "text/javascript; charset=utf-8",
         "public, max-age=31536000, immutable"},
        {"/manifest.webmanifest", "application/manifest+json", "no-cache"},
        {"/icon-192.png", "image/png", "public, max-age=86400"},
    };
    for (const Case& c : cases) {
        Response r = get(c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.contentType, c.type) << c.path;
        EXPECT_EQ(header(r, "Cache-Control"), c.cache) << c.path;
        EXPECT_EQ(header(r, "Content-Encoding"), "") << c.path;
    }
}

TEST_F(WebAppServing, ClientsThatAcceptGzipGetTheSameBytesCompressed) {
    Response plain = get("/quizoria.0123456789ab.wasm");
    Response packed = get("/quizoria.0123456789ab.wasm", true);
    EXPECT_EQ(header(packed, "Content-Encoding"), "gzip");
    EXPECT_EQ(header(packed, "Vary"), "Accept-Encoding");
    // 5008 / 10 is 500, so the compressed body must stay under 500 bytes.
    EXPECT_LT(packed.body.size(), plain.body.size() / 10);
    EXPECT_EQ(gunzip(packed.body), plain.body);
    // Pictures are compressed already: sent as they are.
    EXPECT_EQ(header(get("/icon-192.png", true), "Content-Encoding"), "");
}

TEST_F(WebAppServing, ANewDeployIsServedAtOnce) {
    // Read before the change, so that a copy kept from this request would show up below as stale
    // content.
    EXPECT_EQ(get("/files.js").body, "window.QZ_FILES = {};");
    write("files.js", "window.QZ_FILES = {\"quizoria.js\": \"quizoria.ffffffffffff.js\"};");
    // Two writes in quick succession can carry the same time on a coarse file clock. Moving the
    // time five seconds ahead makes the change visible to a comparison of times.
    std::filesystem::last_write_time(
        dir.path() / "files.js",
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_NE(get("/files.js").body.find("ffffffffffff"), std::string::npos);
}

TEST_F(WebAppServing, NothingOutsideTheFolderAndNothingWithoutAFolder) {
    // A file that does not exist, climbs out of the folder, a path with a subfolder, and one
    // without its leading slash.
    for (const char* path : {"/absent.js", "/../etc/passwd", "/sub/dir.js", "/..", "relative"})
        EXPECT_EQ(get(path).status, 404) << path;
    WebApp none{""};
    Request r;
    r.method = "GET";
    r.target = "/";
    // Calls answer() itself, because get() would hide the difference between no answer and a 404
    // answer.
    EXPECT_FALSE(none.answer(r, "/").has_value());
}

}  // namespace
}  // namespace qz::server::test
