// Draws display objects with SDL's renderer: shapes become triangles with a one-pixel soft
// edge, images and text lines become textured quads under the object's full transform, and
// opacity is multiplied down the tree. The native objects are drawn in native_painter.cpp.
#include "render/painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine {

namespace {
Point apply(const Affine& m, double x, double y) {
    return {m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty};
}

SDL_FPoint toPx(const Affine& m, const Point& p) {
    Point q = apply(m, p.x, p.y);
    return {static_cast<float>(q.x), static_cast<float>(q.y)};
}

Uint8 channel(double v) {
    return static_cast<Uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

SDL_Color sdlColor(Color c, double a) {
    return {channel(c.r), channel(c.g), channel(c.b), channel(c.a * a)};
}

SDL_Vertex vertex(SDL_FPoint p, SDL_Color c, float u = 0, float v = 0) {
    return SDL_Vertex{p, c, SDL_FPoint{u, v}};
}

// SDL's software triangles take each pixel's colour at its lower-right corner; soft-edged
// geometry is moved by half a pixel so that its colour is taken at the pixel's centre.
SDL_Vertex softVertex(SDL_FPoint p, SDL_Color c) {
    return SDL_Vertex{SDL_FPoint{p.x + 0.5f, p.y + 0.5f}, c, SDL_FPoint{0, 0}};
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// Drops points that repeat the previous one (degenerate corners), so edges have a direction.
std::vector<SDL_FPoint> distinct(const std::vector<SDL_FPoint>& pts) {
    std::vector<SDL_FPoint> out;
    for (const auto& p : pts) {
        if (!out.empty() && std::abs(out.back().x - p.x) < 1e-3f &&
            std::abs(out.back().y - p.y) < 1e-3f)
            continue;
        out.push_back(p);
    }
    while (out.size() > 1 && std::abs(out.back().x - out.front().x) < 1e-3f &&
           std::abs(out.back().y - out.front().y) < 1e-3f)
        out.pop_back();
    return out;
}

// Per-vertex outward offset directions of a convex polygon (miter, length up to 2).
std::vector<SDL_FPoint> outwardMiters(const std::vector<SDL_FPoint>& p) {
    std::size_t n = p.size();
    double area = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    double sign = area >= 0 ? 1 : -1;
    auto normal = [&](const SDL_FPoint& a, const SDL_FPoint& b) {
        double dx = b.x - a.x, dy = b.y - a.y;
        double len = std::hypot(dx, dy);
        if (len < 1e-9) return Point{0, 0};
        return Point{sign * dy / len, -sign * dx / len};
    };
    std::vector<SDL_FPoint> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        Point n1 = normal(p[(i + n - 1) % n], p[i]);
        Point n2 = normal(p[i], p[(i + 1) % n]);
        double mx = n1.x + n2.x, my = n1.y + n2.y;
        double len = std::hypot(mx, my);
        if (len < 1e-9) {
            out[i] = {static_cast<float>(n1.x), static_cast<float>(n1.y)};
            continue;
        }
        mx /= len;
        my /= len;
        double cosHalf = mx * n1.x + my * n1.y;
        double scale = cosHalf > 0.5 ? 1 / cosHalf : 2;
        out[i] = {static_cast<float>(mx * scale), static_cast<float>(my * scale)};
    }
    return out;
}

SDL_FPoint offset(SDL_FPoint p, SDL_FPoint dir, double d) {
    return {static_cast<float>(p.x + dir.x * d), static_cast<float>(p.y + dir.y * d)};
}

// Triangles joining two closed rings of the same number of points.
void addBand(std::vector<SDL_Vertex>& v, std::vector<int>& idx, const std::vector<SDL_FPoint>& a,
             SDL_Color ca, const std::vector<SDL_FPoint>& b, SDL_Color cb) {
    int base = static_cast<int>(v.size());
    int n = static_cast<int>(a.size());
    for (int i = 0; i < n; ++i) {
        v.push_back(softVertex(a[i], ca));
        v.push_back(softVertex(b[i], cb));
    }
    for (int i = 0; i < n; ++i) {
        int j = (i + 1) % n;
        int a0 = base + 2 * i, b0 = a0 + 1, a1 = base + 2 * j, b1 = a1 + 1;
        idx.insert(idx.end(), {a0, b0, a1, a1, b0, b1});
    }
}
}  // namespace

Affine compose(const Affine& m, const Affine& n) {
    return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b,          m.a * n.c + m.c * n.d,
            m.b * n.c + m.d * n.d, m.a * n.tx + m.c * n.ty + m.tx, m.b * n.tx + m.d * n.ty + m.ty};
}

Affine ownTransform(const DisplayObject& o) {
    double rad = o.rotation * std::numbers::pi / 180.0;
    double c = std::cos(rad), s = std::sin(rad);
    return {c * o.xScale, s * o.xScale, -s * o.yScale, c * o.yScale, o.x, o.y};
}

Bounds ownBox(const DisplayObject& o) {
    double w = o.width(), h = o.height();
    return {-o.anchorX * w, -o.anchorY * h, (1 - o.anchorX) * w, (1 - o.anchorY) * h};
}

Affine parentChain(const DisplayObject& o) {
    Affine m;
    for (const DisplayObject* p = o.parent(); p; p = p->parent()) m = compose(ownTransform(*p), m);
    return m;
}

double parentAlpha(const DisplayObject& o) {
    double a = 1;
    for (const DisplayObject* p = o.parent(); p; p = p->parent()) a *= clamp01(p->alpha);
    return a;
}

std::vector<Point> roundedOutline(const Bounds& box, double radius) {
    double r = std::clamp(radius, 0.0, std::min(box.width(), box.height()) / 2);
    if (r <= 0)
        return {
            {box.xMin, box.yMin}, {box.xMax, box.yMin}, {box.xMax, box.yMax}, {box.xMin, box.yMax}};
    constexpr int kSteps = 8;
    std::vector<Point> pts;
    const Point centres[4] = {{box.xMin + r, box.yMin + r},
                              {box.xMax - r, box.yMin + r},
                              {box.xMax - r, box.yMax - r},
                              {box.xMin + r, box.yMax - r}};
    for (int corner = 0; corner < 4; ++corner) {
        double start = std::numbers::pi * (1.0 + 0.5 * corner);  // 180, 270, 0, 90 degrees
        for (int i = 0; i <= kSteps; ++i) {
            double t = start + (std::numbers::pi / 2) * i / kSteps;
            pts.push_back(
                {centres[corner].x + r * std::cos(t), centres[corner].y + r * std::sin(t)});
        }
    }
    return pts;
}

// ------------------------------------------------------------------ primitives

void Painter::fillConvexPx(const std::vector<SDL_FPoint>& raw, Color c, double a, bool crisp) {
    std::vector<SDL_FPoint> p = distinct(raw);
    if (p.size() < 3 || c.a * a <= 0) return;
    if (crisp) {
        SDL_Color solid = sdlColor(c, a);
        std::vector<SDL_Vertex> v;
        std::vector<int> idx;
        for (const auto& q : p) v.push_back(vertex(q, solid));
        for (int i = 1; i + 1 < static_cast<int>(p.size()); ++i)
            idx.insert(idx.end(), {0, i, i + 1});
        SDL_RenderGeometry(t_.renderer, nullptr, v.data(), static_cast<int>(v.size()), idx.data(),
                           static_cast<int>(idx.size()));
        return;
    }
    auto dir = outwardMiters(p);
    std::vector<SDL_FPoint> inner(p.size()), outer(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        inner[i] = offset(p[i], dir[i], -0.5);
        outer[i] = offset(p[i], dir[i], 0.5);
    }
    SDL_Color solid = sdlColor(c, a), clear = solid;
    clear.a = 0;
    std::vector<SDL_Vertex> v;
    std::vector<int> idx;
    for (const auto& q : inner) v.push_back(softVertex(q, solid));
    for (int i = 1; i + 1 < static_cast<int>(inner.size()); ++i)
        idx.insert(idx.end(), {0, i, i + 1});
    addBand(v, idx, inner, solid, outer, clear);
    SDL_RenderGeometry(t_.renderer, nullptr, v.data(), static_cast<int>(v.size()), idx.data(),
                       static_cast<int>(idx.size()));
}

void Painter::strokeConvexPx(const std::vector<SDL_FPoint>& raw, double widthPx, Color c,
                             double a) {
    std::vector<SDL_FPoint> p = distinct(raw);
    if (p.size() < 2 || widthPx <= 0 || c.a * a <= 0) return;
    auto dir = outwardMiters(p);
    double half = std::max(0.0, widthPx / 2 - 0.5);
    double fade = widthPx < 1 ? widthPx : 1;  // a hairline is drawn lighter, not thinner
    SDL_Color solid = sdlColor(c, a * fade), clear = solid;
    clear.a = 0;
    auto ring = [&](double d) {
        std::vector<SDL_FPoint> r(p.size());
        for (std::size_t i = 0; i < p.size(); ++i) r[i] = offset(p[i], dir[i], d);
        return r;
    };
    std::vector<SDL_Vertex> v;
    std::vector<int> idx;
    auto in = ring(-half), out = ring(half);
    if (half > 0) addBand(v, idx, in, solid, out, solid);
    addBand(v, idx, out, solid, ring(half + 1), clear);
    addBand(v, idx, in, solid, ring(-half - 1), clear);
    SDL_RenderGeometry(t_.renderer, nullptr, v.data(), static_cast<int>(v.size()), idx.data(),
                       static_cast<int>(idx.size()));
}

void Painter::fillShape(const std::vector<Point>& local, const Bounds& box, const Paint& paint,
                        const Affine& m, double a) {
    if (paint.kind == Paint::Kind::None) return;
    std::vector<SDL_FPoint> px;
    px.reserve(local.size());
    for (const auto& p : local) px.push_back(toPx(m, p));
    if (paint.kind == Paint::Kind::Solid) {
        bool alongGrid = local.size() == 4 && m.b == 0 && m.c == 0;
        fillConvexPx(px, paint.color, a, alongGrid);
        return;
    }
    // A radial gradient: painted into a texture of about the shape's pixel size.
    double sx = std::hypot(m.a, m.b) * box.width(), sy = std::hypot(m.c, m.d) * box.height();
    int gw = std::clamp(static_cast<int>(std::ceil(sx)), 1, 512);
    int gh = std::clamp(static_cast<int>(std::ceil(sy)), 1, 512);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, gw, gh, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    double radius = std::max(1e-6, paint.radius * std::max(box.width(), box.height()));
    auto* rows = static_cast<Uint8*>(s->pixels);
    for (int j = 0; j < gh; ++j) {
        for (int i = 0; i < gw; ++i) {
            double lx = (i + 0.5) / gw * box.width(), ly = (j + 0.5) / gh * box.height();
            double d =
                std::hypot(lx - paint.centerX * box.width(), ly - paint.centerY * box.height());
            double t = clamp01(d / radius);
            Uint8* px4 = rows + j * s->pitch + i * 4;
            px4[0] = channel(paint.color.r + (paint.outer.r - paint.color.r) * t);
            px4[1] = channel(paint.color.g + (paint.outer.g - paint.color.g) * t);
            px4[2] = channel(paint.color.b + (paint.outer.b - paint.color.b) * t);
            px4[3] = channel(paint.color.a + (paint.outer.a - paint.color.a) * t);
        }
    }
    SDL_Texture* tex = SDL_CreateTextureFromSurface(t_.renderer, s);
    SDL_FreeSurface(s);
    if (!tex) return;
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    std::vector<SDL_Vertex> v;
    SDL_Color mod = sdlColor({1, 1, 1, 1}, a);
    for (const auto& p : local) {
        float u = static_cast<float>((p.x - box.xMin) / std::max(1e-9, box.width()));
        float w = static_cast<float>((p.y - box.yMin) / std::max(1e-9, box.height()));
        v.push_back(vertex(toPx(m, p), mod, std::clamp(u, 0.f, 1.f), std::clamp(w, 0.f, 1.f)));
    }
    std::vector<int> idx;
    for (int i = 1; i + 1 < static_cast<int>(v.size()); ++i) idx.insert(idx.end(), {0, i, i + 1});
    SDL_RenderGeometry(t_.renderer, tex, v.data(), static_cast<int>(v.size()), idx.data(),
                       static_cast<int>(idx.size()));
    SDL_DestroyTexture(tex);
}

void Painter::texturedQuad(SDL_Texture* tex, const Bounds& b, const Affine& m, Color mod,
                           double a) {
    if (!tex || mod.a * a <= 0) return;
    SDL_Color c = sdlColor(mod, a);
    SDL_Vertex v[4] = {
        vertex(toPx(m, {b.xMin, b.yMin}), c, 0, 0), vertex(toPx(m, {b.xMax, b.yMin}), c, 1, 0),
        vertex(toPx(m, {b.xMax, b.yMax}), c, 1, 1), vertex(toPx(m, {b.xMin, b.yMax}), c, 0, 1)};
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(t_.renderer, tex, v, 4, idx, 6);
}

void Painter::pushClip(const Bounds& local, const Affine& m) {
    SDL_FPoint c[4] = {toPx(m, {local.xMin, local.yMin}), toPx(m, {local.xMax, local.yMin}),
                       toPx(m, {local.xMax, local.yMax}), toPx(m, {local.xMin, local.yMax})};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const auto& p : c) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    SDL_Rect r{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), 0, 0};
    r.w = std::max(0, static_cast<int>(std::ceil(x1)) - r.x);
    r.h = std::max(0, static_cast<int>(std::ceil(y1)) - r.y);
    if (!clips_.empty()) {
        SDL_Rect both{};
        if (!SDL_IntersectRect(&clips_.back(), &r, &both)) both = {0, 0, 0, 0};
        r = both;
    }
    clips_.push_back(r);
    if (r.w <= 0 || r.h <= 0) r = {-10, -10, 1, 1};  // nothing visible: clip everything away
    SDL_RenderSetClipRect(t_.renderer, &r);
}

void Painter::popClip() {
    clips_.pop_back();
    SDL_RenderSetClipRect(t_.renderer, clips_.empty() ? nullptr : &clips_.back());
}

// ------------------------------------------------------------------ textures

SDL_Texture* Painter::imageTexture(const std::string& path) {
    auto it = t_.images.find(path);
    if (it != t_.images.end()) return it->second;
    SDL_Surface* s = g_.image(path);
    SDL_Texture* tex = s ? SDL_CreateTextureFromSurface(t_.renderer, s) : nullptr;
    if (tex) SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    t_.images.emplace(path, tex);
    return tex;
}

SDL_Texture* Painter::textTexture(const std::string& line, const std::string& font, int px) {
    const std::string& path = g_.fontPath(font);
    auto key = std::make_tuple(path, px, line);
    auto it = t_.texts.find(key);
    if (it != t_.texts.end()) return it->second;
    if (t_.texts.size() > 600) t_.dropTexts();
    TTF_Font* f = g_.font(font, px);
    SDL_Texture* tex = nullptr;
    if (f && !line.empty()) {
        SDL_Surface* s = TTF_RenderUTF8_Blended(f, line.c_str(), SDL_Color{255, 255, 255, 255});
        if (s) {
            tex = SDL_CreateTextureFromSurface(t_.renderer, s);
            SDL_FreeSurface(s);
        }
        if (tex) SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    }
    t_.texts.emplace(key, tex);
    return tex;
}

namespace {
// Pixels per content unit of a transform (geometric mean of its two axes).
double pixelScale(const Affine& m) {
    return std::sqrt(std::abs(m.a * m.d - m.b * m.c));
}
}  // namespace

double Painter::drawnWidth(const std::string& line, const std::string& font, double size,
                           const Affine& m) {
    int px = static_cast<int>(std::lround(size * pixelScale(m)));
    if (px < 1 || line.empty()) return 0;
    SDL_Texture* tex = textTexture(line, font, px);
    int w = 0, h = 0;
    if (!tex || SDL_QueryTexture(tex, nullptr, nullptr, &w, &h) != 0) return 0;
    return w * size / px;
}

void Painter::drawLines(const std::vector<std::string>& lines, const std::string& font, double size,
                        double lineHeight, const Bounds& box, TextAlign align, Color c,
                        const Affine& m, double a) {
    int px = static_cast<int>(std::lround(size * pixelScale(m)));
    if (px < 1 || c.a * a <= 0) return;
    double unitsPerPx = size / px;
    double top = box.yMin;
    for (const std::string& line : lines) {
        SDL_Texture* tex = line.empty() ? nullptr : textTexture(line, font, px);
        int w = 0, h = 0;
        if (tex && SDL_QueryTexture(tex, nullptr, nullptr, &w, &h) == 0) {
            double lw = w * unitsPerPx, lh = h * unitsPerPx;
            double left = align == TextAlign::Left     ? box.xMin
                          : align == TextAlign::Center ? box.xMin + (box.width() - lw) / 2
                                                       : box.xMax - lw;
            // Snap the line's top-left corner to a whole pixel when the transform is unrotated,
            // so the glyphs are drawn one texel per pixel.
            Bounds q{left, top, left + lw, top + lh};
            if (m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0) {
                double sx = std::round(m.a * left + m.tx), sy = std::round(m.d * top + m.ty);
                q = {(sx - m.tx) / m.a, (sy - m.ty) / m.d, (sx - m.tx + w) / m.a,
                     (sy - m.ty + h) / m.d};
            }
            texturedQuad(tex, q, m, c, a);
        }
        top += lineHeight;
    }
}

// ------------------------------------------------------------------ display objects

void Painter::drawTree(const DisplayObject& o, const Affine& parentToPixels, double parentAlpha) {
    if (!o.isVisible) return;
    double a = parentAlpha * clamp01(o.alpha);
    if (a <= 0) return;
    Affine m = compose(parentToPixels, ownTransform(o));
    switch (o.type()) {
        case ObjectType::Group:
            for (const auto& child : static_cast<const Group&>(o).children())
                drawTree(*child, m, a);
            break;
        case ObjectType::Rect:
        case ObjectType::RoundedRect:
            drawRect(static_cast<const Rect&>(o), m, a);
            break;
        case ObjectType::Image:
            drawImage(static_cast<const Image&>(o), m, a);
            break;
        case ObjectType::Text:
            drawText(static_cast<const Text&>(o), m, a);
            break;
        case ObjectType::Line:
            drawLine(static_cast<const Line&>(o), m, a);
            break;
        case ObjectType::TextField:
        case ObjectType::TextBox:
            drawField(static_cast<const TextField&>(o), m, a);
            break;
        case ObjectType::Spinner:
            drawSpinner(static_cast<const Spinner&>(o), m, a);
            break;
        case ObjectType::ProgressView:
            drawProgress(static_cast<const ProgressView&>(o), m, a);
            break;
        case ObjectType::TableView:
            drawTable(static_cast<const TableView&>(o), m, a);
            break;
        case ObjectType::WebView:
            drawWeb(static_cast<const WebView&>(o), m, a);
            break;
    }
}

void Painter::drawRect(const Rect& r, const Affine& m, double a) {
    Bounds box = ownBox(r);
    double radius =
        r.type() == ObjectType::RoundedRect ? static_cast<const RoundedRect&>(r).cornerRadius : 0;
    auto outline = roundedOutline(box, radius);
    fillShape(outline, box, r.fill, m, a);
    if (r.strokeWidth > 0 && r.strokeColor.a > 0) {
        std::vector<SDL_FPoint> px;
        for (const auto& p : outline) px.push_back(toPx(m, p));
        strokeConvexPx(px, r.strokeWidth * pixelScale(m), r.strokeColor, a);
    }
}

void Painter::drawImage(const Image& img, const Affine& m, double a) {
    Bounds box = ownBox(img);
    SDL_Texture* tex = img.isLoaded() ? imageTexture(img.resolvedPath()) : nullptr;
    if (!tex) {  // a missing file shows as a grey box
        fillShape(roundedOutline(box, 0), box, Paint::solid({0.6f, 0.6f, 0.6f, 1}), m, a);
        return;
    }
    texturedQuad(tex, box, m, img.tint, a);
}

void Painter::drawText(const Text& t, const Affine& m, double a) {
    const TextStyle& st = t.style();
    drawLines(t.lines(), st.font, st.fontSize, t.lineHeight(), ownBox(t), st.align, t.color, m, a);
}

void Painter::drawLine(const Line& l, const Affine& m, double a) {
    if (l.points.size() < 2) return;
    double half = std::max(0.5, l.strokeWidth * pixelScale(m) / 2);
    double fade = l.strokeWidth * pixelScale(m) < 1 ? l.strokeWidth * pixelScale(m) : 1;
    for (std::size_t i = 0; i + 1 < l.points.size(); ++i) {
        SDL_FPoint p = toPx(m, l.points[i]), q = toPx(m, l.points[i + 1]);
        double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
        if (len < 1e-6) continue;
        // A quad along the segment, extended by half the width at both ends (square caps)
        // so that consecutive segments meet without a notch.
        double ux = dx / len * half, uy = dy / len * half;
        float nx = static_cast<float>(-uy), ny = static_cast<float>(ux);
        float ex = static_cast<float>(ux), ey = static_cast<float>(uy);
        std::vector<SDL_FPoint> quad = {{p.x - ex + nx, p.y - ey + ny},
                                        {q.x + ex + nx, q.y + ey + ny},
                                        {q.x + ex - nx, q.y + ey - ny},
                                        {p.x - ex - nx, p.y - ey - ny}};
        fillConvexPx(quad, l.strokeColor, a * std::max(0.0, fade));
    }
}

}  // namespace engine
