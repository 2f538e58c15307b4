// The Graphics object of one device: opens SDL_ttf and SDL_image (reference-counted, so two
// devices in one process share them safely) and owns the font, image and picture caches.
// Text layout, image files, drawing and picture files live in their own files.
#include <SDL_image.h>

#include <mutex>

#include "render/graphics_impl.h"

namespace engine {

namespace {
// The libraries are process-wide; this count is the only state Graphics shares between devices.
std::mutex& librariesMutex() {
    static std::mutex m;
    return m;
}
int& librariesUsers() {
    static int n = 0;
    return n;
}
}  // namespace

SdlLibraries::SdlLibraries() {
    std::lock_guard lock(librariesMutex());
    if (librariesUsers()++ == 0) IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    ttf_ = TTF_Init() == 0;  // SDL_ttf counts its own initialisations
}

SdlLibraries::~SdlLibraries() {
    std::lock_guard lock(librariesMutex());
    if (ttf_) TTF_Quit();
    if (--librariesUsers() == 0) IMG_Quit();
}

GraphicsCore::~GraphicsCore() {
    for (auto& [key, f] : fonts) TTF_CloseFont(f);
    for (auto& [path, d] : surfaces) SDL_FreeSurface(d.surface);
}

Graphics::Graphics(std::string assetsDir, Log& log)
    : impl_(std::make_unique<Impl>(std::move(assetsDir), log)) {
    if (!impl_->libraries.ttfReady())
        log.error(std::string("SDL_ttf cannot start: ") + TTF_GetError());
}

Graphics::~Graphics() = default;

std::uint32_t Pixels::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    4;
    if (i + 3 >= rgba.size()) return 0;
    return (std::uint32_t{rgba[i]} << 24) | (std::uint32_t{rgba[i + 1]} << 16) |
           (std::uint32_t{rgba[i + 2]} << 8) | std::uint32_t{rgba[i + 3]};
}

}  // namespace engine
