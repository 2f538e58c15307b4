// Settings defaults that depend on the build.
#include "server/settings.hpp"

#ifndef QZ_SERVER_CONTENT_DIR
// Supplies the build's content directory, with a relative fallback, and a public URL that ends in
// a slash, built from host and port if unset.
#define QZ_SERVER_CONTENT_DIR "content"
#endif

namespace qz::server {

std::string Settings::defaultContentDir() {
    return QZ_SERVER_CONTENT_DIR;
}

std::string Settings::effectivePublicUrl() const {
    std::string url = publicUrl;
    if (url.empty()) url = "http://" + host + ":" + std::to_string(port) + "/";
    if (url.back() != '/') url.push_back('/');
    return url;
}

}  // namespace qz::server
