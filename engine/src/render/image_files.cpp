// Image files: the "@2x" / "@4x" variant chosen for the content scale, and the decoded
// pictures (kept in RGBA, cached per path) that give an image its pixel size and texture.
#include <SDL_image.h>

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

SDL_Surface* GraphicsCore::image(const std::string& fullPath) {
    auto it = surfaces.find(fullPath);
    if (it != surfaces.end()) return it->second.surface;
    if (unreadable.count(fullPath)) return nullptr;
    SDL_Surface* loaded = IMG_Load(fullPath.c_str());
    SDL_Surface* rgba =
        loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (loaded) SDL_FreeSurface(loaded);
    if (!rgba) {
        log.warning("image file " + fullPath + " cannot be read: " + IMG_GetError());
        unreadable.insert(fullPath);
        return nullptr;
    }
    // An image without any transparent pixel is copied rather than blended.
    bool opaque = true;
    for (int y = 0; y < rgba->h && opaque; ++y) {
        const auto* row = static_cast<const Uint8*>(rgba->pixels) + y * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x)
            if (row[x * 4 + 3] != 255) {
                opaque = false;
                break;
            }
    }
    surfaces.emplace(fullPath, DecodedImage{rgba, opaque});
    return rgba;
}

BitmapView GraphicsCore::imageView(const std::string& fullPath) {
    SDL_Surface* s = image(fullPath);
    if (!s) return {};
    return BitmapView::of(s, surfaces[fullPath].opaque);
}

std::optional<std::pair<int, int>> Graphics::imageSize(const std::string& fullPath) {
    SDL_Surface* s = impl_->image(fullPath);
    if (!s) return std::nullopt;
    return std::make_pair(s->w, s->h);
}

}  // namespace engine
