// The Graphics object of one device: it owns the font, image and picture caches (and nothing
// is shared between devices). Text layout, image files, drawing and picture files live in
// their own files.
#include "render/graphics_impl.h"

namespace engine {

Graphics::Graphics(std::string assetsDir, Log& log)
    : impl_(std::make_unique<Impl>(std::move(assetsDir), log)) {}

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
