// Graphics::render: the display tree drawn by the engine's own rasteriser into an RGBA picture
// of the screen's pixel size; the rendered texts and scaled pictures stay cached between
// frames.
#include <algorithm>

#include "render/painter.h"

namespace engine {

namespace {
constexpr int kMaxSide = 8192;  // larger pictures are refused rather than allocated
}

bool drawRoots(GraphicsCore& g, Pixels& out, const std::vector<const DisplayObject*>& roots,
               const Affine& base, Color clear, int w, int h) {
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        g.log.error("cannot draw a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels");
        out = Pixels{};
        return false;
    }
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    Canvas canvas(out);
    auto c8 = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0.f, 1.f) * 255 + 0.5f);
    };
    canvas.clear({c8(clear.r), c8(clear.g), c8(clear.b), c8(clear.a)});
    ++g.frame;
    Painter painter(g, canvas);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const DisplayObject* root = roots[i];
        if (!root) continue;
        // A root inside an earlier root's tree is drawn with it, not twice.
        bool inside = false;
        for (std::size_t j = 0; j < i && !inside; ++j)
            for (const DisplayObject* p = root->parent(); p && !inside; p = p->parent())
                inside = p == roots[j];
        if (inside) continue;
        painter.drawTree(*root, compose(base, parentChain(*root)), parentAlpha(*root));
    }
    canvas.finish();
    return true;
}

Pixels Graphics::render(const std::vector<const DisplayObject*>& roots, int pixelWidth,
                        int pixelHeight, double contentScale, Color clear) {
    Pixels out;
    renderInto(out, roots, pixelWidth, pixelHeight, contentScale, clear);
    return out;
}

bool Graphics::renderInto(Pixels& out, const std::vector<const DisplayObject*>& roots,
                          int pixelWidth, int pixelHeight, double contentScale, Color clear) {
    Affine base{contentScale, 0, 0, contentScale, 0, 0};
    return drawRoots(*impl_, out, roots, base, clear, pixelWidth, pixelHeight);
}

}  // namespace engine
