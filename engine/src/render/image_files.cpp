// Image files: the "@2x" / "@4x" variant chosen for the content scale, and the decoded
// pictures (kept in RGBA, cached per path) that give an image its pixel size and texture.
#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "render/graphics_impl.h"

namespace engine {

namespace {
namespace fs = std::filesystem;

bool isFile(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// "dir/name.png" with a suffix before the extension: "dir/name@2x.png".
std::string withSuffix(const std::string& path, const std::string& suffix) {
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}
}  // namespace

std::string Graphics::resolveImage(const std::string& file, double contentScale) const {
    if (file.empty()) return {};
    fs::path p(file);
    std::string base = p.is_absolute() ? file : (fs::path(impl_->assetsDir) / p).string();
    if (contentScale >= 3) {
        std::string v = withSuffix(base, "@4x");
        if (isFile(v)) return v;
    }
    if (contentScale >= 1.5) {
        std::string v = withSuffix(base, "@2x");
        if (isFile(v)) return v;
    }
    return isFile(base) ? base : std::string();
}

const DecodedImage* GraphicsCore::image(const std::string& fullPath) {
    auto it = surfaces.find(fullPath);
    if (it != surfaces.end()) return &it->second;
    if (unreadable.count(fullPath)) return nullptr;
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load(fullPath.c_str(), &w, &h, &channels, 4);
    if (!data || w <= 0 || h <= 0) {
        const char* why = stbi_failure_reason();
        log.warning("image file " + fullPath + " cannot be read: " + (why ? why : "unknown"));
        stbi_image_free(data);
        unreadable.insert(fullPath);
        return nullptr;
    }
    DecodedImage d;
    d.width = w;
    d.height = h;
    std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    d.rgba.resize(n);
    std::memcpy(d.rgba.data(), data, n * 4);  // bytes R, G, B, A: the canvas's word order
    stbi_image_free(data);
    // An image without any transparent pixel is copied rather than blended.
    d.opaque = std::all_of(d.rgba.begin(), d.rgba.end(), [](Rgba32 p) { return (p >> 24) == 255; });
    d.id = newPictureId();
    return &surfaces.emplace(fullPath, std::move(d)).first->second;
}

BitmapView GraphicsCore::imageView(const std::string& fullPath) {
    const DecodedImage* d = image(fullPath);
    if (!d) return {};
    BitmapView v;
    v.rgba = d->rgba.data();
    v.width = d->width;
    v.height = d->height;
    v.pitch = d->width;
    v.opaque = d->opaque;
    v.id = d->id;
    return v;
}

std::optional<std::pair<int, int>> Graphics::imageSize(const std::string& fullPath) {
    const DecodedImage* d = impl_->image(fullPath);
    if (!d) return std::nullopt;
    return std::make_pair(d->width, d->height);
}

}  // namespace engine
