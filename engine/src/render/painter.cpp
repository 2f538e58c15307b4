// Draws display objects on the canvas: shapes become convex polygons with a one-pixel soft
// edge (rectangles along the pixel grid are filled crisply), images and text lines are copied
// one pixel per texel when they are unrotated and at their size, scaled or mapped otherwise,
// and opacity is multiplied down the tree. The native objects are drawn in native_painter.cpp.
#include "render/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace engine {

namespace {
Point apply(const Affine& m, double x, double y) {
    return {m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty};
}

PxPoint toPx(const Affine& m, const Point& p) {
    Point q = apply(m, p.x, p.y);
    return {static_cast<float>(q.x), static_cast<float>(q.y)};
}

std::uint8_t channel(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

Paint8 paint8(Color c, double a) {
    return {channel(c.r), channel(c.g), channel(c.b), channel(c.a * a)};
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// Drops points that repeat the previous one (degenerate corners), so edges have a direction.
std::vector<PxPoint> distinct(const std::vector<PxPoint>& pts) {
    std::vector<PxPoint> out;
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

// Pixels per content unit of a transform (geometric mean of its two axes).
double pixelScale(const Affine& m) {
    return std::sqrt(std::abs(m.a * m.d - m.b * m.c));
}

// The map from pixels to the texels of a w x h picture stretched over `box` under `m`;
// false when the transform flattens the box.
bool texelMap(const Affine& m, const Bounds& box, int w, int h, TexelMap& out) {
    double det = m.a * m.d - m.b * m.c;
    if (std::abs(det) < 1e-12 || box.width() <= 0 || box.height() <= 0) return false;
    double su = w / box.width(), sv = h / box.height();
    out.a = su * m.d / det;
    out.c = su * -m.c / det;
    out.tx = su * ((m.c * m.ty - m.d * m.tx) / det - box.xMin);
    out.b = sv * -m.b / det;
    out.d = sv * m.a / det;
    out.ty = sv * ((m.b * m.tx - m.a * m.ty) / det - box.yMin);
    return true;
}

int pixelEdge(double v) {
    return clampToInt(std::ceil(v - 0.5), -kFarPixels, kFarPixels);
}

// Widens [lo, hi] to the pixel holding its middle when it is at least a quarter of a pixel
// wide but covers no pixel centre.
void keepOnePixel(float& lo, float& hi) {
    if (hi - lo < 0.25f || std::ceil(lo - 0.5f) != std::ceil(hi - 0.5f)) return;
    lo = std::floor((lo + hi) / 2);
    hi = lo + 1;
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

void Painter::fillConvexPx(const std::vector<PxPoint>& raw, Color c, double a, bool crisp) {
    if (c.a * a <= 0) return;
    if (crisp) {
        if (raw.size() < 3) return;
        float x0 = raw[0].x, x1 = raw[0].x, y0 = raw[0].y, y1 = raw[0].y;
        for (const auto& q : raw) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        // A separator thinner than a pixel would fall between two pixel centres and vanish at
        // some scales: from a quarter of a pixel on it keeps the whole pixel that holds its
        // middle, as a native list's hairline does (a bar squashed flat stays unseen).
        keepOnePixel(x0, x1);
        keepOnePixel(y0, y1);
        c_.fillRect(x0, y0, x1, y1, paint8(c, a));
        return;
    }
    std::vector<PxPoint> p = distinct(raw);
    if (p.size() < 3) return;
    c_.fillConvex(p, paint8(c, a));
}

void Painter::strokeConvexPx(const std::vector<PxPoint>& raw, double widthPx, Color c, double a) {
    std::vector<PxPoint> p = distinct(raw);
    if (p.size() < 3 || widthPx <= 0 || c.a * a <= 0) return;
    double half = std::max(0.0, widthPx / 2 - 0.5);
    double fade = widthPx < 1 ? widthPx : 1;  // a hairline is drawn lighter, not thinner
    c_.strokeConvex(p, half, paint8(c, a * fade));
}

void Painter::fillShape(const std::vector<Point>& local, const Bounds& box, const Paint& paint,
                        const Affine& m, double a) {
    if (paint.kind == Paint::Kind::None) return;
    std::vector<PxPoint> px;
    px.reserve(local.size());
    for (const auto& p : local) px.push_back(toPx(m, p));
    if (paint.kind == Paint::Kind::Solid) {
        bool alongGrid = local.size() == 4 && m.b == 0 && m.c == 0;
        fillConvexPx(px, paint.color, a, alongGrid);
        return;
    }
    // A radial gradient: painted once into a picture of about the shape's pixel size, kept in
    // the cache while it is drawn.
    double sx = std::hypot(m.a, m.b) * box.width(), sy = std::hypot(m.c, m.d) * box.height();
    int gw = clampToInt(std::ceil(sx), 1, 512);
    int gh = clampToInt(std::ceil(sy), 1, 512);
    char name[256];
    std::snprintf(name, sizeof name,
                  "radial %.9g %.9g %.9g %.9g  %.9g %.9g %.9g %.9g  %.9g %.9g %.9g  %.9g %.9g",
                  paint.color.r, paint.color.g, paint.color.b, paint.color.a, paint.outer.r,
                  paint.outer.g, paint.outer.b, paint.outer.a, paint.centerX, paint.centerY,
                  paint.radius, box.width(), box.height());
    GraphicsCore::PictureKey key{name, gw, gh};
    const Bitmap* grad = g_.pictures.find(key);
    if (!grad) {
        Bitmap b;
        b.width = gw;
        b.height = gh;
        b.rgba.resize(static_cast<std::size_t>(gw) * static_cast<std::size_t>(gh));
        double radius = std::max(1e-6, paint.radius * std::max(box.width(), box.height()));
        b.opaque = true;
        for (int j = 0; j < gh; ++j) {
            for (int i = 0; i < gw; ++i) {
                double lx = (i + 0.5) / gw * box.width(), ly = (j + 0.5) / gh * box.height();
                double d =
                    std::hypot(lx - paint.centerX * box.width(), ly - paint.centerY * box.height());
                double t = clamp01(d / radius);
                Rgba32 r = channel(paint.color.r + (paint.outer.r - paint.color.r) * t);
                Rgba32 g = channel(paint.color.g + (paint.outer.g - paint.color.g) * t);
                Rgba32 bl = channel(paint.color.b + (paint.outer.b - paint.color.b) * t);
                Rgba32 al = channel(paint.color.a + (paint.outer.a - paint.color.a) * t);
                if (al != 255) b.opaque = false;
                b.rgba[static_cast<std::size_t>(j) * static_cast<std::size_t>(gw) +
                       static_cast<std::size_t>(i)] = r | (g << 8) | (bl << 16) | (al << 24);
            }
        }
        b.id = g_.newPictureId();
        grad = &g_.pictures.put(key, std::move(b));
    }
    TexelMap map;
    std::vector<PxPoint> p = distinct(px);
    if (p.size() < 3 || !texelMap(m, box, gw, gh, map)) return;
    c_.mapConvex(p, BitmapView::of(*grad), map, paint8({1, 1, 1, 1}, a));
}

const Bitmap* Painter::scaledPicture(const std::string& key, const BitmapView& pic, int w, int h) {
    if (key.empty()) return nullptr;
    // A picture scaled to most of a large window (a background: 11 MB at 1360 x 2040) is
    // drawn scaled where it is repainted instead: frames repaint small parts, and a copy that
    // size would double what its file already holds.
    constexpr std::size_t kMaxScaledCopyBytes = 4u << 20;
    std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (bytes > std::min(kMaxScaledCopyBytes, g_.pictures.budget() / 2)) return nullptr;
    GraphicsCore::PictureKey k{key, w, h};
    if (const Bitmap* b = g_.pictures.find(k)) return b;
    auto seen = g_.scaleSeen.find(k);
    bool again = seen != g_.scaleSeen.end() && seen->second + 1 >= g_.frame;
    if (!again) {
        if (g_.scaleSeen.size() > 512) g_.scaleSeen.clear();
        g_.scaleSeen[k] = g_.frame;
        return nullptr;
    }
    g_.scaleSeen.erase(k);
    Bitmap scaled = scaledCopy(pic, w, h);
    scaled.id = g_.newPictureId();
    return &g_.pictures.put(k, std::move(scaled));
}

void Painter::drawPicture(const BitmapView& pic, const Bounds& b, const Affine& m, Color mod,
                          double a, const std::string& scaledKey) {
    if (pic.empty() || mod.a * a <= 0) return;
    Paint8 p8 = paint8(mod, a);
    if (m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0) {
        int x0 = pixelEdge(m.a * b.xMin + m.tx), x1 = pixelEdge(m.a * b.xMax + m.tx);
        int y0 = pixelEdge(m.d * b.yMin + m.ty), y1 = pixelEdge(m.d * b.yMax + m.ty);
        int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) return;
        if (w == pic.width && h == pic.height) return c_.blit(pic, x0, y0, p8);
        if (const Bitmap* s = scaledPicture(scaledKey, pic, w, h))
            return c_.blit(BitmapView::of(*s), x0, y0, p8);
        return c_.blitScaled(pic, x0, y0, w, h, p8);
    }
    TexelMap map;
    if (!texelMap(m, b, pic.width, pic.height, map)) return;
    std::vector<PxPoint> quad = {toPx(m, {b.xMin, b.yMin}), toPx(m, {b.xMax, b.yMin}),
                                 toPx(m, {b.xMax, b.yMax}), toPx(m, {b.xMin, b.yMax})};
    c_.mapConvex(quad, pic, map, p8);
}

void Painter::pushClip(const Bounds& local, const Affine& m) {
    PxPoint c[4] = {toPx(m, {local.xMin, local.yMin}), toPx(m, {local.xMax, local.yMin}),
                    toPx(m, {local.xMax, local.yMax}), toPx(m, {local.xMin, local.yMax})};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const auto& p : c) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    PxRect r{clampToInt(std::floor(x0), -kFarPixels, kFarPixels),
             clampToInt(std::floor(y0), -kFarPixels, kFarPixels), 0, 0};
    r.w = std::max(0, clampToInt(std::ceil(x1), -kFarPixels, kFarPixels) - r.x);
    r.h = std::max(0, clampToInt(std::ceil(y1), -kFarPixels, kFarPixels) - r.y);
    if (!clips_.empty()) {
        const PxRect& o = clips_.back();
        int ix0 = std::max(o.x, r.x), iy0 = std::max(o.y, r.y);
        int ix1 = std::min(o.x + o.w, r.x + r.w), iy1 = std::min(o.y + o.h, r.y + r.h);
        r = ix1 > ix0 && iy1 > iy0 ? PxRect{ix0, iy0, ix1 - ix0, iy1 - iy0} : PxRect{0, 0, 0, 0};
    }
    clips_.push_back(r);
    c_.setClip(r);  // an empty rectangle hides everything
}

void Painter::popClip() {
    clips_.pop_back();
    if (clips_.empty())
        c_.resetClip();
    else
        c_.setClip(clips_.back());
}

// ------------------------------------------------------------------ texts

const Bitmap* Painter::textMask(const std::string& line, const std::string& font, int px) {
    if (line.empty()) return nullptr;
    const std::string& path = g_.fontPath(font);
    GraphicsCore::TextKey key{path, px, line};
    if (const Bitmap* b = g_.texts.find(key)) return b->width > 0 ? b : nullptr;
    FontFace* f = g_.font(font);
    Bitmap mask = f ? f->renderLine(line, px) : Bitmap{};
    mask.id = g_.newPictureId();
    const Bitmap& stored = g_.texts.put(key, std::move(mask));  // an empty one: draws nothing
    return stored.width > 0 ? &stored : nullptr;
}

double Painter::drawnWidth(const std::string& line, const std::string& font, double size,
                           const Affine& m) {
    int px = static_cast<int>(std::lround(size * pixelScale(m)));
    if (px < 1 || line.empty()) return 0;
    const Bitmap* mask = textMask(line, font, px);
    return mask ? mask->width * size / px : 0;
}

void Painter::drawLines(const std::vector<std::string>& lines, const std::string& font, double size,
                        double lineHeight, const Bounds& box, TextAlign align, Color c,
                        const Affine& m, double a) {
    int px = static_cast<int>(std::lround(size * pixelScale(m)));
    if (px < 1 || c.a * a <= 0) return;
    double unitsPerPx = size / px;
    double top = box.yMin;
    for (const std::string& line : lines) {
        const Bitmap* mask = textMask(line, font, px);
        if (mask) {
            int w = mask->width, h = mask->height;
            double lw = w * unitsPerPx, lh = h * unitsPerPx;
            double left = align == TextAlign::Left     ? box.xMin
                          : align == TextAlign::Center ? box.xMin + (box.width() - lw) / 2
                                                       : box.xMax - lw;
            BitmapView view = BitmapView::of(*mask);
            // Snap the line's top-left corner to a whole pixel when the transform is unrotated,
            // so the glyphs are drawn one texel per pixel.
            if (m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0) {
                int sx = clampToInt(std::round(m.a * left + m.tx), -kFarPixels, kFarPixels);
                int sy = clampToInt(std::round(m.d * top + m.ty), -kFarPixels, kFarPixels);
                c_.blit(view, sx, sy, paint8(c, a));
            } else {
                drawPicture(view, {left, top, left + lw, top + lh}, m, c, a);
            }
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
        std::vector<PxPoint> px;
        for (const auto& p : outline) px.push_back(toPx(m, p));
        strokeConvexPx(px, r.strokeWidth * pixelScale(m), r.strokeColor, a);
    }
}

void Painter::drawImage(const Image& img, const Affine& m, double a) {
    Bounds box = ownBox(img);
    BitmapView pic = img.isLoaded() ? g_.imageView(img.resolvedPath()) : BitmapView{};
    if (pic.empty()) {  // a missing file shows as a grey box
        fillShape(roundedOutline(box, 0), box, Paint::solid({0.6f, 0.6f, 0.6f, 1}), m, a);
        return;
    }
    if (img.slice.any()) return drawSliced(img, pic, box, m, a);
    drawPicture(pic, box, m, img.tint, a, img.resolvedPath());
}

void Painter::drawSliced(const Image& img, const BitmapView& pic, const Bounds& box,
                         const Affine& m, double a) {
    const Image::Slice& s = img.slice;
    // Where the box is smaller than two insets, both shrink alike so that they still meet.
    double fitX = std::min(1.0, box.width() / std::max(1e-9, s.left + s.right));
    double fitY = std::min(1.0, box.height() / std::max(1e-9, s.top + s.bottom));
    const double xs[4] = {box.xMin, box.xMin + s.left * fitX, box.xMax - s.right * fitX, box.xMax};
    const double ys[4] = {box.yMin, box.yMin + s.top * fitY, box.yMax - s.bottom * fitY, box.yMax};
    // The same cuts in the file's pixels.
    auto cut = [&](double units, int size) {
        return std::clamp(static_cast<int>(std::lround(units * img.pixelsPerUnit)), 0, size);
    };
    const int us[4] = {0, cut(s.left, pic.width), pic.width - cut(s.right, pic.width), pic.width};
    const int vs[4] = {0, cut(s.top, pic.height), pic.height - cut(s.bottom, pic.height),
                       pic.height};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            if (us[i + 1] <= us[i] || vs[j + 1] <= vs[j]) continue;
            if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j]) continue;
            BitmapView part = pic;
            std::size_t offset =
                static_cast<std::size_t>(vs[j]) * static_cast<std::size_t>(pic.pitch) +
                static_cast<std::size_t>(us[i]);
            if (part.rgba) part.rgba += offset;
            if (part.alpha) part.alpha += offset;
            // A part of the file's pixels is named by the file and where the part starts.
            if (pic.id) part.id = (pic.id * 0x9E3779B97F4A7C15ull) ^ (offset + 1);
            part.width = us[i + 1] - us[i];
            part.height = vs[j + 1] - vs[j];
            // The part's place in the file names its scaled copy: two images of one file
            // with other insets never share one.
            char key[64];
            std::snprintf(key, sizeof key, "#slice %d %d %d %d", us[i], vs[j], part.width,
                          part.height);
            drawPicture(part, {xs[i], ys[j], xs[i + 1], ys[j + 1]}, m, img.tint, a,
                        img.resolvedPath() + key);
        }
    }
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
        PxPoint p = toPx(m, l.points[i]), q = toPx(m, l.points[i + 1]);
        double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
        if (len < 1e-6) continue;
        // A quad along the segment, extended by half the width at both ends (square caps)
        // so that consecutive segments meet without a notch.
        double ux = dx / len * half, uy = dy / len * half;
        float nx = static_cast<float>(-uy), ny = static_cast<float>(ux);
        float ex = static_cast<float>(ux), ey = static_cast<float>(uy);
        std::vector<PxPoint> quad = {{p.x - ex + nx, p.y - ey + ny},
                                     {q.x + ex + nx, q.y + ey + ny},
                                     {q.x + ex - nx, q.y + ey - ny},
                                     {p.x - ex - nx, p.y - ey - ny}};
        fillConvexPx(quad, l.strokeColor, a * std::max(0.0, fade));
    }
}

}  // namespace engine
