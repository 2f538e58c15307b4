// Graphics::render: SDL's software renderer drawing into an RGBA surface of the screen's pixel
// size (kept between frames with its textures), then read back as a picture.
#include <algorithm>

#include "render/painter.h"

namespace engine {

namespace {
constexpr int kMaxSide = 8192;  // larger pictures are refused rather than allocated
}

RenderTarget* GraphicsCore::targetFor(int w, int h) {
    if (target && target->width == w && target->height == h) return target.get();
    target.reset();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        log.error("cannot draw a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels");
        return nullptr;
    }
    auto t = std::make_unique<RenderTarget>();
    t->width = w;
    t->height = h;
    t->surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (t->surface) t->renderer = SDL_CreateSoftwareRenderer(t->surface);
    if (!t->renderer) {
        log.error(std::string("the software renderer cannot start: ") + SDL_GetError());
        return nullptr;
    }
    SDL_SetRenderDrawBlendMode(t->renderer, SDL_BLENDMODE_BLEND);
    target = std::move(t);
    return target.get();
}

Pixels drawRoots(GraphicsCore& g, RenderTarget& t, const std::vector<const DisplayObject*>& roots,
                 const Affine& base, Color clear) {
    SDL_RenderSetClipRect(t.renderer, nullptr);
    auto c8 = [](float v) { return static_cast<Uint8>(std::clamp(v, 0.f, 1.f) * 255 + 0.5f); };
    SDL_SetRenderDrawColor(t.renderer, c8(clear.r), c8(clear.g), c8(clear.b), c8(clear.a));
    SDL_RenderClear(t.renderer);
    Painter painter(g, t);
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
    Pixels out;
    out.width = t.width;
    out.height = t.height;
    out.rgba.resize(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 4);
    SDL_RenderReadPixels(t.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, out.rgba.data(), t.width * 4);
    return out;
}

Pixels Graphics::render(const std::vector<const DisplayObject*>& roots, int pixelWidth,
                        int pixelHeight, double contentScale, Color clear) {
    RenderTarget* t = impl_->targetFor(pixelWidth, pixelHeight);
    if (!t) return {};
    Affine base{contentScale, 0, 0, contentScale, 0, 0};
    return drawRoots(*impl_, *t, roots, base, clear);
}

}  // namespace engine
