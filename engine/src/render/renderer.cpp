// The software renderer (being written): draws nothing yet.
#include "render/graphics_impl.h"

namespace engine {

Pixels Graphics::render(const std::vector<const DisplayObject*>&, int pixelWidth, int pixelHeight,
                        double, Color) {
    Pixels p;
    p.width = pixelWidth;
    p.height = pixelHeight;
    p.rgba.assign(static_cast<std::size_t>(pixelWidth) * pixelHeight * 4, 0);
    return p;
}

bool Graphics::writePng(const Pixels&, const std::string&) {
    return false;
}
bool Graphics::saveJpeg(const DisplayObject&, double, const std::string&, int) {
    return false;
}

}  // namespace engine
