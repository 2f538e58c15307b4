// Graphics::render: the display tree drawn by the engine's own rasteriser into an RGBA picture
// of the screen's pixel size; the rendered texts and scaled pictures stay cached between
// frames. A retained frame is planned first (each operation's key and rectangle, nothing
// drawn), compared with the last frame's plan, and redrawn only inside the rectangles that
// differ.
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "render/painter.h"

namespace engine {

namespace {
constexpr int kMaxSide = 8192;  // larger pictures are refused rather than allocated

// Draws the roots in order; a root inside an earlier root's tree is drawn with it, not twice.
void drawTrees(Painter& painter, const std::vector<const DisplayObject*>& roots,
               const Affine& base) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const DisplayObject* root = roots[i];
        if (!root) continue;
        bool inside = false;
        for (std::size_t j = 0; j < i && !inside; ++j)
            for (const DisplayObject* p = root->parent(); p && !inside; p = p->parent())
                inside = p == roots[j];
        if (inside) continue;
        painter.drawTree(*root, compose(base, parentChain(*root)), parentAlpha(*root));
    }
}

bool sizeDrawable(GraphicsCore& g, int w, int h) {
    if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) return true;
    g.log.error("cannot draw a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels");
    return false;
}

Paint8 clearPaint(Color clear) {
    auto c8 = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0.f, 1.f) * 255 + 0.5f);
    };
    return {c8(clear.r), c8(clear.g), c8(clear.b), c8(clear.a)};
}

long long area(const PxRect& r) {
    return static_cast<long long>(r.w) * r.h;
}

PxRect unite(const PxRect& a, const PxRect& b) {
    int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The operations of this frame that the last one did not draw the same, in the same order,
// and those of the last one that this one no longer draws: their rectangles are all that can
// differ. Drawn parts are matched in order (a pixel sees the same operations in the same
// order where neither frame has an unmatched one); an operation moved in the order counts as
// removed and added.
std::vector<PxRect> changedParts(const std::vector<RetainedFrame::Part>& before,
                                 const std::vector<DrawnPart>& now) {
    constexpr std::size_t kMaxSkip = 64;  // further away, a match costs more than it saves
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> where;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].key) where[before[i].key].push_back(i);
    std::vector<PxRect> out;
    auto lost = [&](std::size_t i) {
        const PixelRect& r = before[i].rect;
        out.push_back({r.x, r.y, r.w, r.h});
    };
    std::size_t i = 0;
    for (const DrawnPart& part : now) {
        if (part.key && i < before.size() && before[i].key == part.key) {
            ++i;
            continue;
        }
        std::size_t k = before.size();
        if (part.key) {
            auto it = where.find(part.key);
            if (it != where.end()) {
                auto pos = std::lower_bound(it->second.begin(), it->second.end(), i);
                if (pos != it->second.end() && *pos - i <= kMaxSkip) k = *pos;
            }
        }
        if (k == before.size()) {
            out.push_back(part.rect);
            continue;
        }
        for (; i < k; ++i) lost(i);
        i = k + 1;
    }
    for (; i < before.size(); ++i) lost(i);
    return out;
}

// Fewer, larger rectangles: overlapping ones, and neighbours whose union is not much larger
// than the two, become one; past a handful, one holds them all.
std::vector<PxRect> mergeParts(std::vector<PxRect> parts) {
    constexpr std::size_t kMaxParts = 8;
    constexpr long long kSlack = 64 * 64;  // pixels a union may add: fewer passes over the tree
    if (parts.size() > 64) {
        PxRect all = parts[0];
        for (const auto& r : parts) all = unite(all, r);
        return {all};
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t a = 0; a < parts.size() && !merged; ++a)
            for (std::size_t b = a + 1; b < parts.size() && !merged; ++b) {
                PxRect u = unite(parts[a], parts[b]);
                if (area(u) <= area(parts[a]) + area(parts[b]) + kSlack) {
                    parts[a] = u;
                    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(b));
                    merged = true;
                }
            }
    }
    if (parts.size() > kMaxParts) {
        PxRect all = parts[0];
        for (const auto& r : parts) all = unite(all, r);
        return {all};
    }
    return parts;
}

}  // namespace

bool drawRoots(GraphicsCore& g, Pixels& out, const std::vector<const DisplayObject*>& roots,
               const Affine& base, Color clear, int w, int h) {
    if (!sizeDrawable(g, w, h)) {
        out = Pixels{};
        return false;
    }
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    Canvas canvas(out);
    canvas.clear(clearPaint(clear));
    ++g.frame;
    Painter painter(g, canvas);
    drawTrees(painter, roots, base);
    canvas.finish();
    return true;
}

bool Graphics::renderChanged(RetainedFrame& frame, const std::vector<const DisplayObject*>& roots,
                             int w, int h, double contentScale, Color clear) {
    return renderChanged(frame, roots, w, h, contentScale, clear, PartSink{});
}

bool Graphics::renderChanged(RetainedFrame& frame, const std::vector<const DisplayObject*>& roots,
                             int w, int h, double contentScale, Color clear, const PartSink& sink) {
    GraphicsCore& g = *impl_;
    if (!sizeDrawable(g, w, h)) {
        frame = RetainedFrame{};
        return false;
    }
    const Affine base{contentScale, 0, 0, contentScale, 0, 0};
    const Paint8 bg = clearPaint(clear);
    std::uint64_t scaleBits;
    std::memcpy(&scaleBits, &contentScale, sizeof scaleBits);
    std::uint64_t setup = 1469598103934665603ull;
    for (std::uint64_t v : {static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), scaleBits,
                            std::uint64_t{bg.r} | std::uint64_t{bg.g} << 8 |
                                std::uint64_t{bg.b} << 16 | std::uint64_t{bg.a} << 24})
        setup = (setup ^ v) * 1099511628211ull;
    setup |= 1;  // 0 is "nothing drawn yet"
    ++g.frame;

    // The plan: every operation the frame draws, with where it may draw, without drawing.
    std::vector<DrawnPart> plan;
    plan.reserve(frame.drawn.size() + 16);
    {
        Canvas planner(w, h, plan);
        Painter painter(g, planner);
        drawTrees(painter, roots, base);
    }
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    const bool whole =
        frame.setup != setup || (!sink && (frame.pixels.width != w || frame.pixels.height != h ||
                                           frame.pixels.rgba.size() != bytes));
    std::vector<PxRect> parts;
    if (whole) {
        if (sink) {
            frame.pixels = Pixels{};
        } else {
            frame.pixels.width = w;
            frame.pixels.height = h;
            frame.pixels.rgba.resize(bytes);
        }
        parts.push_back({0, 0, w, h});
    } else {
        parts = mergeParts(changedParts(frame.drawn, plan));
        long long total = 0;
        for (auto& r : parts) {
            int x0 = std::clamp(r.x, 0, w), y0 = std::clamp(r.y, 0, h);
            int x1 = std::clamp(r.x + r.w, x0, w), y1 = std::clamp(r.y + r.h, y0, h);
            r = {x0, y0, x1 - x0, y1 - y0};
            total += area(r);
        }
        std::erase_if(parts, [](const PxRect& r) { return r.w <= 0 || r.h <= 0; });
        // Most of the picture changed: one pass over the whole is cheaper than several.
        if (total * 2 > static_cast<long long>(w) * h) parts = {{0, 0, w, h}};
    }
    // With a sink, a band of whole rows at a time (about 2 MB at most): no frame-sized
    // buffer besides the one the sink keeps.
    const int bandRows = std::clamp((2 << 20) / (w * 4), 1, h);
    if (sink && frame.band.size() != static_cast<std::size_t>(bandRows) * w * 4)
        frame.band.assign(static_cast<std::size_t>(bandRows) * w * 4, 0);
    for (const PxRect& r : parts) {
        for (int y = r.y; y < r.y + r.h; y += sink ? bandRows : r.h) {
            const PxRect part{r.x, y, r.w, sink ? std::min(bandRows, r.y + r.h - y) : r.h};
            std::optional<Canvas> canvas;
            if (sink)
                canvas.emplace(reinterpret_cast<Rgba32*>(frame.band.data()), y, bandRows, w, h);
            else
                canvas.emplace(frame.pixels);
            canvas->setBase(part);
            canvas->clear(bg);
            Painter painter(g, *canvas);
            drawTrees(painter, roots, base);
            canvas->finish();
            if (sink) sink({part.x, part.y, part.w, part.h}, frame.band.data() + part.x * 4, w * 4);
        }
    }
    frame.drawn.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i)
        frame.drawn[i] = {plan[i].key,
                          {plan[i].rect.x, plan[i].rect.y, plan[i].rect.w, plan[i].rect.h}};
    frame.changed.clear();
    for (const PxRect& r : parts) frame.changed.push_back({r.x, r.y, r.w, r.h});
    frame.setup = setup;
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
