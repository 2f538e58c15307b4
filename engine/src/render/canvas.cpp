// The rasteriser: spans of pixels blended two channels at a time (R with B, G with A) in
// integer arithmetic; convex polygons walked row by row, each row split into the run that is
// fully inside (filled without per-pixel work) and its soft ends (coverage from the distance
// to the nearest edge at the pixel's centre).
#include "render/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

namespace {

// Picks bytes 0 and 2 of a pixel and leaves eight free bits above each, so both can be multiplied
// by 0..255 in one 32-bit word without running into each other. Bytes 1 and 3 get the same
// treatment after a shift by 8.
constexpr Rgba32 kLow = 0x00FF00FFu;
constexpr Rgba32 kAlpha = 0xFF000000u;

// x / 255 rounded, in both 16-bit lanes at once (each lane at most 255 * 255).
inline Rgba32 div255Lanes(Rgba32 x) {
    // The largest lane, 65025, grows to 65153 with the rounding term and to 65407 with its own
    // high byte added, still below 65536, so nothing carries into the upper lane. The inner mask
    // drops the upper lane's bits that the shift moves into the lower one.
    x += 0x00800080u;
    return ((x + ((x >> 8) & kLow)) >> 8) & kLow;
}

// Holds for x up to 255 * 255, the product of two bytes. 200 * 100 = 20000 becomes 20128, plus 78
// is 20206, and the shift gives 78 (20000 / 255 is 78.4).
inline unsigned div255(unsigned x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// `s` (its alpha byte 255) over `d` at opacity `a` (0..255): colours mix by a, the result's
// alpha is a + d.alpha * (1 - a).
inline Rgba32 over(Rgba32 d, Rgba32 s, unsigned a) {
    // Since a + inv is 255, each lane's weighted sum stays within 255 * 255, as div255Lanes needs.
    // The source's alpha lane holds 255, so that lane works out to a plus the rest of d's alpha;
    // an s without its 255 would lower the result's alpha.
    unsigned inv = 255 - a;
    Rgba32 rb = div255Lanes((s & kLow) * a + (d & kLow) * inv);
    Rgba32 ag = div255Lanes(((s >> 8) & kLow) * a + ((d >> 8) & kLow) * inv);
    return rb | (ag << 8);
}

// Leaves c.a out on purpose: the drawing functions pass it separately as the opacity, and the
// blends need 255 in the alpha byte.
inline Rgba32 pack(Paint8 c) {
    return Rgba32{c.r} | (Rgba32{c.g} << 8) | (Rgba32{c.b} << 16) | kAlpha;
}

// Multiplies a texel's colour channels by a colour (alpha byte set to 255).
inline Rgba32 tint(Rgba32 t, Paint8 m) {
    // The texel's own alpha is lost here, so texelOver reads it before calling.
    unsigned r = div255((t & 0xFF) * m.r), g = div255(((t >> 8) & 0xFF) * m.g),
             b = div255(((t >> 16) & 0xFF) * m.b);
    return Rgba32{r} | (Rgba32{g} << 8) | (Rgba32{b} << 16) | kAlpha;
}

#if defined(__SSE2__)
// Declared ahead because spanOver uses it, while its body stands in the second unnamed namespace
// below; within one source file both are the same namespace.
inline __m128i div255x8(__m128i x);
#endif

// One solid colour over a run of pixels. A translucent panel over a large window is the
// costliest thing a frame draws (a third of a 1360 x 2040 countdown frame, scalar): four pixels
// at a time where SSE2 is there, with the same rounding as the scalar lanes.
void spanOver(Rgba32* d, int n, Rgba32 s, unsigned a) {
    // Full opacity replaces the pixels without reading them. This relies on s carrying alpha 255,
    // as pack gives it.
    if (a >= 255) {
        std::fill(d, d + n, s);
        return;
    }
    if (a == 0) return;
    // The colour's share is the same for the whole run, so it is multiplied once here and only the
    // pixel's share is worked out in the loop.
    Rgba32 srb = (s & kLow) * a, sag = ((s >> 8) & kLow) * a;
    unsigned inv = 255 - a;
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Widening bytes to 16-bit lanes gives two pixels a register. The low 16 bits of each product
    // are enough, because 255 * 255 fits an unsigned lane.
    const __m128i sa = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(s)), zero),
                                       _mm_set1_epi16(static_cast<short>(a)));
    const __m128i inv16 = _mm_set1_epi16(static_cast<short>(inv));
    for (; i + 4 <= n; i += 4) {
        // The load and store are the unaligned kind because a run may start at any pixel.
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i lo =
            div255x8(_mm_add_epi16(sa, _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), inv16)));
        __m128i hi =
            div255x8(_mm_add_epi16(sa, _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), inv16)));
        // Each lane is at most 255 after the division, so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Handles the last one to three pixels, or the whole run where SSE2 is absent. Both paths must
    // round alike, or the same colour would show a seam where they meet.
    for (; i < n; ++i) {
        Rgba32 p = d[i];
        d[i] =
            div255Lanes(srb + (p & kLow) * inv) | (div255Lanes(sag + ((p >> 8) & kLow) * inv) << 8);
    }
}

// The key of a drawing operation: its parameters mixed into 64 bits. Only equality matters
// (the same operation at the same place gives the same pixels), and 0 is kept for
// "unnamed, never equal".
struct KeyHash {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    // Each word is mixed into the state left by the earlier ones, so order counts: (1, 2) and (2,
    // 1) give different keys.
    void word(std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
    }
    // Hashes the bits, not the value: 0.0 and -0.0 give different keys although they compare
    // equal.
    void num(double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        word(b);
    }
    void paint(Paint8 c) {
        word(std::uint64_t{c.r} | std::uint64_t{c.g} << 8 | std::uint64_t{c.b} << 16 |
             std::uint64_t{c.a} << 24);
    }
    void points(const std::vector<PxPoint>& p) {
        // The count goes first so that the points cannot run together with the words that follow
        // them in another operation's key.
        word(p.size());
        for (const auto& q : p) {
            std::uint32_t x, y;
            std::memcpy(&x, &q.x, 4);
            std::memcpy(&y, &q.y, 4);
            word(std::uint64_t{x} << 32 | y);
        }
    }
    // A picture by its name; false when it has none.
    bool picture(const BitmapView& v) {
        // Nothing is mixed in for an unnamed picture, so the caller must look at the result and
        // record key 0 instead of the hash.
        if (v.id == 0) return false;
        word(v.id);
        word(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.width)) << 32 |
             static_cast<std::uint32_t>(v.height));
        // The pitch is moved up two bits to make room for the flags: an opaque colour picture of
        // pitch 100 gives 401. The pixels themselves are not hashed, so an id must stand for one
        // fixed content.
        word(static_cast<std::uint64_t>(v.pitch) << 2 | (v.alpha ? 2u : 0u) | (v.opaque ? 1u : 0u));
        return true;
    }
    std::uint64_t done() const {
        std::uint64_t x = h ^ (h >> 31);
        x *= 0x94D049BB133111EBull;
        x ^= x >> 29;
        // Setting the low bit keeps 0 free for unnamed operations, at the price of one bit of the
        // hash.
        return x | 1;  // never 0
    }
};

// The columns [xs, xe) holding a polygon's points grown by `grow` pixels, within [lo, hi).
void columnRange(const std::vector<PxPoint>& p, double grow, int lo, int hi, int& xs, int& xe) {
    // Reads p[0], so the list must not be empty; callers first check that edgeLines found edges.
    // Points from 10.2 to 20.7 grown by 0.5 give [8, 23), which includes a pixel of margin on each
    // side.
    float l = p[0].x, r = p[0].x;
    for (const auto& q : p) l = std::min(l, q.x), r = std::max(r, q.x);
    xs = clampToInt(std::floor(l - grow - 1), lo, hi);
    xe = clampToInt(std::ceil(r + grow + 1), lo, hi);
}

// Soft edges are worked out in runs of this many pixels, each with only the edges near it.
constexpr int kChunk = 32;

// The lines of a convex polygon's edges: d(x, y) = nx x + ny y + c, the distance from the
// edge's line, positive inside.
struct EdgeLine {
    double nx, ny, c;
};

// An empty result means there is nothing to draw: too few points, a point that is not finite, or
// fewer than three edges of real length. Callers test for that before they use the points any
// further.
std::vector<EdgeLine> edgeLines(const std::vector<PxPoint>& p) {
    std::vector<EdgeLine> out;
    if (p.size() < 3) return out;
    for (const auto& q : p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return out;  // no position: nothing
    // The mean of the corners lies inside a convex polygon, so it can tell which side of each edge
    // is the inner one.
    double cx = 0, cy = 0;
    for (const auto& q : p) cx += q.x, cy += q.y;
    cx /= static_cast<double>(p.size());
    cy /= static_cast<double>(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const PxPoint& a = p[i];
        const PxPoint& b = p[(i + 1) % p.size()];
        double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
        double len = std::hypot(dx, dy);
        // A repeated point makes an edge without direction, and dividing by its length would give
        // no usable normal.
        if (len < 1e-9) continue;
        // Dividing by the length makes the normal a unit vector, so that d comes out in pixels.
        // The edge (0,0) to (10,0) gives normal (0,1) and c 0; a centre at (5,5) is then at
        // distance 5.
        EdgeLine e{-dy / len, dx / len, 0};
        e.c = -(e.nx * a.x + e.ny * a.y);
        // Flips the line when the centre falls on its negative side, so points may be listed
        // clockwise or anticlockwise.
        if (e.nx * cx + e.ny * cy + e.c < 0) e = {-e.nx, -e.ny, -e.c};
        out.push_back(e);
    }
    if (out.size() < 3) out.clear();
    return out;
}

// The pixel rows that a polygon grown by `grow` pixels may touch.
void rowRange(const std::vector<PxPoint>& p, double grow, int& y0, int& y1) {
    float lo = p[0].y, hi = p[0].y;
    for (const auto& q : p) lo = std::min(lo, q.y), hi = std::max(hi, q.y);
    // Bounding by kFarPixels lets huge coordinates convert to int; the callers then cut the rows
    // down to the clip. Like columnRange, it needs at least one point.
    y0 = clampToInt(std::floor(lo - grow - 1), -kFarPixels, kFarPixels);
    y1 = clampToInt(std::ceil(hi + grow + 1), -kFarPixels, kFarPixels);
}

// On one row (pixel centres at height yc, d_i(x) = A_i + B_i x), the pixels whose centres
// have every d_i >= t: [xs, xe) in pixel columns (empty when xs >= xe).
struct RowLines {
    std::vector<double> A, B;
    // Fixes y for one row, so that each distance depends on x alone. The vectors keep their
    // storage from row to row, which avoids an allocation on each.
    void set(const std::vector<EdgeLine>& e, double yc) {
        A.resize(e.size());
        B.resize(e.size());
        for (std::size_t i = 0; i < e.size(); ++i) {
            A[i] = e[i].ny * yc + e[i].c;
            B[i] = e[i].nx;
        }
    }
    // Each edge's A + B x >= t bounds x on one side, and the run is what all the bounds leave. A
    // negative t widens the polygon by that many pixels, a positive one shrinks it.
    void span(double t, int& xs, int& xe) const {
        double lo = -std::numeric_limits<double>::infinity();
        double hi = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < A.size(); ++i) {
            // An edge parallel to the row has the same distance all along it, so it either rules
            // out the whole row or sets no limit. Dividing by its B would blow up.
            if (std::abs(B[i]) < 1e-12) {
                if (A[i] < t) {
                    xs = xe = 0;
                    return;
                }
                continue;
            }
            double x = (t - A[i]) / B[i];
            if (B[i] > 0)
                lo = std::max(lo, x);
            else
                hi = std::min(hi, x);
        }
        // Written as a negation so that a bound that is not a number also gives an empty run.
        if (!(lo <= hi)) {
            xs = xe = 0;
            return;
        }
        // Centre x + 0.5 within [lo, hi].
        double s = std::ceil(lo - 0.5), e = std::floor(hi - 0.5) + 1;
        // With lo 2.3 and hi 5.5 the run is [2, 6), centres 2.5 to 5.5. A bound still infinite
        // becomes kFarPixels here, which an int can hold.
        xs = clampToInt(s, -kFarPixels, kFarPixels);
        xe = clampToInt(e, -kFarPixels, kFarPixels);
    }
    // The edges that may be the nearest one somewhere in [xs, xe) while closer than `t`.
    void active(int xs, int xe, double t, std::vector<int>& out) const {
        out.clear();
        // Distance is linear in x, so its smallest value over the run is at the first or last
        // centre. An edge at least t away at both can be left out, because coverage no longer
        // changes beyond t.
        double a = xs + 0.5, b = xe - 0.5;
        for (std::size_t i = 0; i < A.size(); ++i)
            if (std::min(A[i] + B[i] * a, A[i] + B[i] * b) < t) out.push_back(static_cast<int>(i));
    }
    // With no edge listed the distance is infinite, which the coverage formulas turn into full for
    // a fill and zero for a stroke.
    double nearest(const std::vector<int>& which, double xc) const {
        double d = std::numeric_limits<double>::infinity();
        for (int i : which) d = std::min(d, A[i] + B[i] * xc);
        return d;
    }
};

}  // namespace

// Only borrows: the bitmap must outlive the view and its vectors must not be resized meanwhile.
// The pitch equals the width because a Bitmap's rows are packed.
BitmapView BitmapView::of(const Bitmap& b) {
    BitmapView v;
    v.width = b.width;
    v.height = b.height;
    v.pitch = b.width;
    v.opaque = b.opaque;
    v.id = b.id;
    // An empty vector leaves the pointer null, which is how empty() and the drawing code tell a
    // mask from a colour picture.
    if (!b.rgba.empty()) v.rgba = b.rgba.data();
    if (!b.alpha.empty()) v.alpha = b.alpha.data();
    return v;
}

// Keeps a pointer into the pixel storage, which must therefore stay alive and unmoved while the
// canvas is used.
Canvas::Canvas(Pixels& pixels)
    : data_(reinterpret_cast<Rgba32*>(pixels.rgba.data())),
      w_(pixels.width),
      h_(pixels.height),
      rowCount_(pixels.height) {
    setBase({0, 0, w_, h_});
}

// The list is kept by address and appended to, so it must outlive the canvas. With data_ null no
// pixel may be touched, and each operation has to return after note.
Canvas::Canvas(int width, int height, std::vector<DrawnPart>& record)
    : data_(nullptr), w_(width), h_(height), rowCount_(height), record_(&record) {
    setBase({0, 0, w_, h_});
}

// Coordinates remain those of the whole picture; row() subtracts firstRow. With firstRow 100, row
// 100 is the first one in `rows`.
Canvas::Canvas(Rgba32* rows, int firstRow, int count, int width, int height)
    : data_(rows), w_(width), h_(height), firstRow_(firstRow), rowCount_(count) {
    setBase({0, 0, w_, h_});
}

void Canvas::setBase(const PxRect& r) {
    bx0_ = std::clamp(r.x, 0, w_);
    // Rows are held to the band as well as to the picture, because row() would point outside
    // `rows` for others. A band of rows [100, 150) with a base of the full height ends up with 100
    // to 150.
    by0_ = std::clamp(r.y, std::clamp(firstRow_, 0, h_), std::clamp(firstRow_ + rowCount_, 0, h_));
    bx1_ = std::clamp(r.x + std::max(0, r.w), bx0_, w_);
    by1_ = std::clamp(r.y + std::max(0, r.h), by0_, std::clamp(firstRow_ + rowCount_, 0, h_));
    // The cx and cy bounds derive from the base, so they must be worked out again; any clip set
    // earlier is dropped, so setClip has to come after setBase.
    resetClip();
}

void Canvas::resetClip() {
    clip_ = {0, 0, w_, h_};
    applyClip();
}

void Canvas::setClip(const PxRect& r) {
    int x0 = std::clamp(r.x, 0, w_), y0 = std::clamp(r.y, 0, h_);
    int x1 = std::clamp(r.x + std::max(0, r.w), x0, w_);
    int y1 = std::clamp(r.y + std::max(0, r.h), y0, h_);
    // Stored before the base is applied, so the clip that note hashes does not depend on which
    // part is being redrawn. A negative size counts as zero.
    clip_ = {x0, y0, x1 - x0, y1 - y0};
    applyClip();
}

void Canvas::applyClip() {
    // The upper bounds are clamped from the lower ones, so a clip outside the base becomes empty
    // and never reversed: rows 0 to 50 against a base of 100 to 150 give 100 to 100.
    cx0_ = std::clamp(clip_.x, bx0_, bx1_);
    cy0_ = std::clamp(clip_.y, by0_, by1_);
    cx1_ = std::clamp(clip_.x + clip_.w, cx0_, bx1_);
    cy1_ = std::clamp(clip_.y + clip_.h, cy0_, by1_);
}

// Only remembers the colour, its alpha included, unlike pack. The fill waits for settle, which
// covers the base and ignores the clip.
void Canvas::clear(Paint8 c) {
    clearValue_ = Rgba32{c.r} | (Rgba32{c.g} << 8) | (Rgba32{c.b} << 16) | (Rgba32{c.a} << 24);
    pendingClear_ = true;
}

// Must run before a pixel is blended, since blending reads what lies below; run later, it would
// wipe what was drawn. The flag makes it act once per clear, and a recording canvas has nothing to
// fill.
void Canvas::settle() {
    if (!pendingClear_ || !data_) return;
    pendingClear_ = false;
    // With full-width rows the base is one unbroken stretch of memory, so a single fill serves for
    // all of them.
    if (bx0_ == 0 && bx1_ == w_) {  // whole rows: one run
        std::size_t n = static_cast<std::size_t>(w_) * static_cast<std::size_t>(by1_ - by0_);
        if (n == 0) return;
        if (clearValue_ == 0)
            std::memset(row(by0_), 0, n * 4);
        else
            std::fill(row(by0_), row(by0_) + n, clearValue_);
        return;
    }
    for (int y = by0_; y < by1_; ++y) std::fill(row(y) + bx0_, row(y) + bx1_, clearValue_);
}

// Compares with the base and not the clip, because the pending clear reaches the whole base: a
// picture that fills only a smaller clip must not cancel it.
bool Canvas::coversAll(int xs, int ys, int xe, int ye) const {
    return xs <= bx0_ && ys <= by0_ && xe >= bx1_ && ye >= by1_;
}

bool Canvas::note(std::uint64_t key, int xs, int ys, int xe, int ye) {
    // True tells the caller to draw. When recording, an operation with no visible pixel adds no
    // entry, and the result is false.
    if (!record_) return true;
    if (xs < xe && ys < ye) {
        // The clip is part of what was drawn: the same operation clipped otherwise differs.
        KeyHash h;
        h.word(key);
        h.word(static_cast<std::uint64_t>(static_cast<std::uint32_t>(clip_.x)) << 32 |
               static_cast<std::uint32_t>(clip_.y));
        h.word(static_cast<std::uint64_t>(static_cast<std::uint32_t>(clip_.w)) << 32 |
               static_cast<std::uint32_t>(clip_.h));
        // Key 0 is passed on unhashed; hashed with the clip it would look like a named operation
        // and could match another frame's.
        record_->push_back({key == 0 ? 0 : h.done(), {xs, ys, xe - xs, ye - ys}});
    }
    return false;
}

void Canvas::fillRect(double x0, double y0, double x1, double y1, Paint8 c) {
    if (c.a == 0) return;
    // The first pixel whose centre is at or after v: 2.5 gives 2 and 2.6 gives 3. Using it for
    // both ends makes the range half-open, so two rectangles sharing an edge neither overlap nor
    // leave a gap.
    auto first = [](double v, int lo, int hi) { return clampToInt(std::ceil(v - 0.5), lo, hi); };
    int xs = first(x0, cx0_, cx1_), xe = first(x1, cx0_, cx1_);
    int ys = first(y0, cy0_, cy1_), ye = first(y1, cy0_, cy1_);
    if (record_) {
        KeyHash k;
        // Each kind of operation starts its key with its own number, 1 to 6, so equal parameters
        // do not make a fill look like a stroke.
        k.word(1);
        k.num(x0), k.num(y0), k.num(x1), k.num(y1);
        k.paint(c);
        note(k.done(), xs, ys, xe, ye);
        return;
    }
    settle();
    if (xs >= xe) return;
    Rgba32 s = pack(c);
    for (int y = ys; y < ye; ++y) spanOver(row(y) + xs, xe - xs, s, c.a);
}

void Canvas::fillConvex(const std::vector<PxPoint>& p, Paint8 c) {
    if (c.a == 0) return;
    settle();
    std::vector<EdgeLine> edges = edgeLines(p);
    if (edges.empty()) return;
    int y0, y1;
    rowRange(p, 0.5, y0, y1);
    y0 = std::max(y0, cy0_);
    y1 = std::min(y1, cy1_);
    if (record_) {
        int xs, xe;
        columnRange(p, 0.5, cx0_, cx1_, xs, xe);
        KeyHash k;
        k.word(2);
        k.points(p);
        k.paint(c);
        note(k.done(), xs, y0, xe, y1);
        return;
    }
    Rgba32 s = pack(c);
    RowLines rl;
    std::vector<int> act;
    for (int y = y0; y < y1; ++y) {
        rl.set(edges, y + 0.5);
        int xs, xe, is, ie;
        // The outer run holds centres up to half a pixel outside the edges, the only ones with
        // coverage; the inner run taken below at 0.5 is fully covered.
        rl.span(-0.5, xs, xe);
        xs = std::max(xs, cx0_);
        xe = std::min(xe, cx1_);
        if (xs >= xe) continue;
        rl.span(0.5, is, ie);
        is = std::clamp(is, xs, xe);
        // Keeping the inner run inside the outer, clipped one makes the three parts of the row
        // meet exactly, so no pixel is blended twice.
        ie = std::clamp(ie, is, xe);
        Rgba32* r = row(y);
        auto soft = [&](int from, int to) {
            for (int x0 = from; x0 < to; x0 += kChunk) {
                int x1 = std::min(to, x0 + kChunk);
                rl.active(x0, x1, 0.5, act);
                for (int x = x0; x < x1; ++x) {
                    // A centre 0.25 inside the nearest edge has coverage 0.75; with c.a 200 the
                    // opacity is 150 after rounding.
                    double cov = std::clamp(rl.nearest(act, x + 0.5) + 0.5, 0.0, 1.0);
                    unsigned a = static_cast<unsigned>(cov * c.a + 0.5);
                    if (a) r[x] = over(r[x], s, a);
                }
            }
        };
        // Thin shapes and the rows near a tip have no fully covered pixel, so the whole run is
        // soft.
        if (is >= ie) {
            soft(xs, xe);
            continue;
        }
        soft(xs, is);
        spanOver(r + is, ie - is, s, c.a);
        soft(ie, xe);
    }
}

void Canvas::strokeConvex(const std::vector<PxPoint>& p, double half, Paint8 c) {
    if (c.a == 0) return;
    settle();
    std::vector<EdgeLine> edges = edgeLines(p);
    if (edges.empty()) return;
    // The distance from the outline at which coverage reaches zero: `half` at full colour plus one
    // pixel of fading.
    const double reach = half + 1;
    int y0, y1;
    rowRange(p, reach, y0, y1);
    y0 = std::max(y0, cy0_);
    y1 = std::min(y1, cy1_);
    if (record_) {
        int xs, xe;
        columnRange(p, reach, cx0_, cx1_, xs, xe);
        KeyHash k;
        k.word(3);
        k.points(p);
        k.num(half);
        k.paint(c);
        note(k.done(), xs, y0, xe, y1);
        return;
    }
    Rgba32 s = pack(c);
    RowLines rl;
    std::vector<int> act;
    for (int y = y0; y < y1; ++y) {
        rl.set(edges, y + 0.5);
        int xs, xe, hs, he;
        rl.span(-reach, xs, xe);
        xs = std::max(xs, cx0_);
        xe = std::min(xe, cx1_);
        if (xs >= xe) continue;
        rl.span(reach, hs, he);  // the hole inside the stroke
        hs = std::clamp(hs, xs, xe);
        he = std::clamp(he, hs, xe);
        // Without a hole the first band must take the whole run; moving both ends to xe does that
        // and leaves the second band empty.
        if (hs >= he) hs = he = xe;
        Rgba32* r = row(y);
        auto band = [&](int from, int to) {
            for (int x0 = from; x0 < to; x0 += kChunk) {
                int x1 = std::min(to, x0 + kChunk);
                rl.active(x0, x1, reach, act);
                for (int x = x0; x < x1; ++x) {
                    // The sign is dropped because the stroke lies on both sides of the outline.
                    // For half 2, reach is 3, and a centre 2.25 away gets coverage 0.75.
                    double cov = std::clamp(reach - std::abs(rl.nearest(act, x + 0.5)), 0.0, 1.0);
                    unsigned a = static_cast<unsigned>(cov * c.a + 0.5);
                    if (a) r[x] = over(r[x], s, a);
                }
            }
        };
        band(xs, hs);
        band(he, xe);
    }
}

namespace {

// One texel over a pixel, with the colour and opacity of `mod`.
inline void texelOver(Rgba32& d, Rgba32 t, Paint8 mod, bool plain) {
    // The opacity is the texel's alpha times mod.a. At 255 the pixel is simply replaced, which is
    // what the blend would give.
    unsigned a = t >> 24;
    if (mod.a != 255) a = div255(a * mod.a);
    if (a == 0) return;
    Rgba32 s = plain ? (t | kAlpha) : tint(t, mod);
    d = a == 255 ? s : over(d, s, a);
}

// The mask byte acts as the opacity of one colour; s must come from pack so that its alpha is 255.
inline void maskOver(Rgba32& d, std::uint8_t m, Rgba32 s, unsigned alpha) {
    if (m == 0) return;
    unsigned a = alpha == 255 ? m : div255(m * alpha);
    d = a == 255 ? s : over(d, s, a);
}

#if defined(__SSE2__)
// (x + 128 + ((x + 128) >> 8)) >> 8 in each 16-bit lane: x / 255 rounded, for x <= 255 * 255.
inline __m128i div255x8(__m128i x) {
    // The shifts are logical because lanes above 32767 would count as negative in an arithmetic
    // one. The sums stay below 65536, as in div255Lanes.
    x = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

// Two pixels (8 lanes) of S over D at the per-lane opacity A: (S A + D (255 - A)) / 255.
inline __m128i over8(__m128i d, __m128i s, __m128i a) {
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a);
    return div255x8(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, inv)));
}

// Four pixels of S over D with the opacities of `a16` (one lane a pixel, in lanes 0..3).
inline __m128i over4(__m128i d, __m128i slo, __m128i shi, __m128i a16) {
    const __m128i zero = _mm_setzero_si128();
    // Doubling twice spreads each pixel's opacity over its four channels, the first two pixels in
    // alo and the last two in ahi, to match the widened bytes.
    __m128i pairs = _mm_unpacklo_epi16(a16, a16);  // a0 a0 a1 a1 a2 a2 a3 a3
    __m128i alo = _mm_unpacklo_epi32(pairs, pairs), ahi = _mm_unpackhi_epi32(pairs, pairs);
    __m128i lo = over8(_mm_unpacklo_epi8(d, zero), slo, alo);
    __m128i hi = over8(_mm_unpackhi_epi8(d, zero), shi, ahi);
    return _mm_packus_epi16(lo, hi);
}
#endif

// A row of a coverage mask in one colour: runs of 8 empty texels are skipped and runs of 8
// full ones filled; the rest is blended without branches (coverage 0 leaves a pixel as it is).
void maskRow(Rgba32* d, const std::uint8_t* m, int n, Rgba32 s, unsigned alpha) {
    const Rgba32 srb = s & kLow, sag = (s >> 8) & kLow;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i s8 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(s)), zero);
    const __m128i alpha8 = _mm_set1_epi16(static_cast<short>(alpha));
#endif
    int i = 0;
    while (i < n) {
        int end = std::min(n, i + 8);
        if (end - i == 8) {
            std::uint64_t eight;
            // Copying the bytes out allows a mask address of any alignment, and one comparison
            // then settles eight pixels.
            std::memcpy(&eight, m + i, 8);
            if (eight == 0) {
                i = end;
                continue;
            }
            // Full coverage can replace the pixels only at full opacity; at a lower one they still
            // show through and must be blended.
            if (alpha == 255 && eight == ~std::uint64_t{0}) {
                std::fill(d + i, d + end, s);
                i = end;
                continue;
            }
#if defined(__SSE2__)
            // Two steps of four finish the group and leave i at its end, so the scalar loop below
            // sees only a last group shorter than eight.
            for (; i < end; i += 4) {
                int four;
                std::memcpy(&four, m + i, 4);
                __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
                if (alpha != 255) a = div255x8(_mm_mullo_epi16(a, alpha8));
                __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), over4(px, s8, s8, a));
            }
            continue;
#endif
        }
        for (; i < end; ++i) {
            // Coverage 0 gives a = 0 and inv = 255, and a byte times 255 divided by 255 is the
            // byte itself, so empty texels need no test.
            unsigned a = div255(m[i] * alpha), inv = 255 - a;
            Rgba32 p = d[i];
            d[i] = div255Lanes(srb * a + (p & kLow) * inv) |
                   (div255Lanes(sag * a + ((p >> 8) & kLow) * inv) << 8);
        }
    }
}

// A row of texels over pixels at an opacity, colours as they are, without branches.
void texelRow(Rgba32* d, const Rgba32* t, int n, unsigned alpha) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Puts 255 into the alpha lanes (3 and 7) of the source. The texel's alpha is already the
    // weight, and leaving it there as well would count it twice.
    const __m128i alphaLane = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i alpha8 = _mm_set1_epi16(static_cast<short>(alpha));
    for (; i + 4 <= n; i += 4) {
        __m128i tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        __m128i tlo = _mm_unpacklo_epi8(tx, zero), thi = _mm_unpackhi_epi8(tx, zero);
        // Each texel's alpha in its four lanes, times the opacity.
        __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(tlo, 0xFF), 0xFF);
        // 0xFF selects lane 3 in each half, the alpha of that pixel, for all four of its lanes.
        __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(thi, 0xFF), 0xFF);
        if (alpha != 255) {
            alo = div255x8(_mm_mullo_epi16(alo, alpha8));
            ahi = div255x8(_mm_mullo_epi16(ahi, alpha8));
        }
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i lo = over8(_mm_unpacklo_epi8(px, zero), _mm_or_si128(tlo, alphaLane), alo);
        __m128i hi = over8(_mm_unpackhi_epi8(px, zero), _mm_or_si128(thi, alphaLane), ahi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        Rgba32 v = t[i], p = d[i];
        unsigned a = div255((v >> 24) * alpha), inv = 255 - a;
        d[i] = div255Lanes((v & kLow) * a + (p & kLow) * inv) |
               (div255Lanes((((v >> 8) & 0xFFu) | 0x00FF0000u) * a + ((p >> 8) & kLow) * inv) << 8);
    }
}

}  // namespace

void Canvas::blit(const BitmapView& src, int x, int y, Paint8 mod) {
    if (src.empty() || mod.a == 0) return;
    int xs = std::max(x, cx0_), xe = std::min(x + src.width, cx1_);
    int ys = std::max(y, cy0_), ye = std::min(y + src.height, cy1_);
    // Leaves before recording or settling, so a hidden picture adds no entry and a pending clear
    // can still be cancelled by a later one.
    if (xs >= xe || ys >= ye) return;
    if (record_) {
        KeyHash k;
        k.word(4);
        const bool named = k.picture(src);
        k.word(static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32 |
               static_cast<std::uint32_t>(y));
        k.paint(mod);
        note(named ? k.done() : 0, xs, ys, xe, ye);
        return;
    }
    const bool plain = mod.r == 255 && mod.g == 255 && mod.b == 255;
    // Rows can be copied outright only when no texel is translucent, tinted or faded, and the
    // source holds colours and not a mask.
    const bool copy = src.opaque && plain && mod.a == 255 && src.rgba;
    if (copy && coversAll(xs, ys, xe, ye))
        pendingClear_ = false;  // every pixel is replaced: no need to clear first
    settle();
    const int n = xe - xs;
    for (int py = ys; py < ye; ++py) {
        Rgba32* d = row(py) + xs;
        // Skips the part of the source that the clip cuts off: drawn at x = -3 from column 0, scol
        // is 3. Rows step by the pitch, which need not equal the width.
        std::size_t srow = static_cast<std::size_t>(py - y) * static_cast<std::size_t>(src.pitch);
        std::size_t scol = static_cast<std::size_t>(xs - x);
        if (src.alpha) {
            maskRow(d, src.alpha + srow + scol, n, pack(mod), mod.a);
            continue;
        }
        const Rgba32* t = src.rgba + srow + scol;
        if (copy) {
            std::memcpy(d, t, static_cast<std::size_t>(n) * 4);
            continue;
        }
        if (plain) {
            texelRow(d, t, n, mod.a);
            continue;
        }
        for (int i = 0; i < n; ++i) texelOver(d[i], t[i], mod, plain);
    }
}

void Canvas::blitScaled(const BitmapView& src, int x, int y, int w, int h, Paint8 mod) {
    if (src.empty() || mod.a == 0 || w <= 0 || h <= 0) return;
    // At equal size each pixel meets its own texel, so blit gives the same picture by whole rows,
    // and its record carries blit's key.
    if (w == src.width && h == src.height) return blit(src, x, y, mod);
    int xs = std::max(x, cx0_), xe = std::min(x + w, cx1_);
    int ys = std::max(y, cy0_), ye = std::min(y + h, cy1_);
    if (xs >= xe || ys >= ye) return;
    if (record_) {
        KeyHash k;
        k.word(5);
        const bool named = k.picture(src);
        k.word(static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32 |
               static_cast<std::uint32_t>(y));
        k.word(static_cast<std::uint64_t>(static_cast<std::uint32_t>(w)) << 32 |
               static_cast<std::uint32_t>(h));
        k.paint(mod);
        note(named ? k.done() : 0, xs, ys, xe, ye);
        return;
    }
    // The texel column of each pixel column, taken at the pixel's centre.
    std::vector<int> cols(static_cast<std::size_t>(xe - xs));
    for (int px = xs; px < xe; ++px) {
        // Floor of (px - x + 0.5) * src.width / w in whole numbers, with both sides doubled to
        // avoid the half. Two texels over four pixels give columns 0, 0, 1, 1. The 64-bit type
        // keeps the product from overflowing.
        long long k = ((2LL * (px - x) + 1) * src.width) / (2LL * w);
        cols[static_cast<std::size_t>(px - xs)] =
            static_cast<int>(std::min<long long>(k, src.width - 1));
    }
    const bool plain = mod.r == 255 && mod.g == 255 && mod.b == 255;
    const bool copy = src.opaque && plain && mod.a == 255 && src.rgba;
    if (copy && coversAll(xs, ys, xe, ye)) pendingClear_ = false;
    settle();
    Rgba32 s = pack(mod);
    const int n = xe - xs;
    for (int py = ys; py < ye; ++py) {
        // The same centre rule for rows; one source row serves every pixel of the row, with its
        // columns looked up in cols.
        long long k = ((2LL * (py - y) + 1) * src.height) / (2LL * h);
        std::size_t srow = static_cast<std::size_t>(std::min<long long>(k, src.height - 1)) *
                           static_cast<std::size_t>(src.pitch);
        Rgba32* d = row(py) + xs;
        if (src.alpha) {
            const std::uint8_t* m = src.alpha + srow;
            for (int i = 0; i < n; ++i)
                maskOver(d[i], m[cols[static_cast<std::size_t>(i)]], s, mod.a);
            continue;
        }
        const Rgba32* t = src.rgba + srow;
        if (copy) {
            for (int i = 0; i < n; ++i) d[i] = t[cols[static_cast<std::size_t>(i)]];
            continue;
        }
        for (int i = 0; i < n; ++i)
            texelOver(d[i], t[cols[static_cast<std::size_t>(i)]], mod, plain);
    }
}

void Canvas::mapConvex(const std::vector<PxPoint>& p, const BitmapView& src, const TexelMap& map,
                       Paint8 mod) {
    if (src.empty() || mod.a == 0) return;
    std::vector<EdgeLine> edges = edgeLines(p);
    if (edges.empty()) return;
    int y0, y1;
    // No growth here: the outline is hard, and a pixel is drawn whole or not at all.
    rowRange(p, 0, y0, y1);
    y0 = std::max(y0, cy0_);
    y1 = std::min(y1, cy1_);
    if (record_) {
        int xs, xe;
        columnRange(p, 0, cx0_, cx1_, xs, xe);
        KeyHash k;
        k.word(6);
        const bool named = k.picture(src);
        k.points(p);
        k.num(map.a), k.num(map.b), k.num(map.c), k.num(map.d), k.num(map.tx), k.num(map.ty);
        k.paint(mod);
        note(named ? k.done() : 0, xs, y0, xe, y1);
        return;
    }
    const bool plain = mod.r == 255 && mod.g == 255 && mod.b == 255;
    const bool copy = src.opaque && plain && mod.a == 255 && src.rgba;
    // The clear is carried out even for a plain copy, since a polygon is not tested for covering
    // the base.
    settle();
    Rgba32 s = pack(mod);
    RowLines rl;
    for (int y = y0; y < y1; ++y) {
        rl.set(edges, y + 0.5);
        int xs, xe;
        // A centre lying exactly on an edge counts as inside, so two polygons sharing that edge
        // both draw it.
        rl.span(0, xs, xe);
        xs = std::max(xs, cx0_);
        xe = std::min(xe, cx1_);
        if (xs >= xe) continue;
        Rgba32* r = row(y);
        double yc = y + 0.5;
        for (int x = xs; x < xe; ++x) {
            double xc = x + 0.5;
            double u = map.a * xc + map.c * yc + map.tx, v = map.b * xc + map.d * yc + map.ty;
            // Rounding, or a map reaching past the picture, can give a texel outside it; clamping
            // repeats the border texel and keeps the index in range. A value that is not a number
            // becomes 0.
            int tu = clampToInt(std::floor(u), 0, src.width - 1);
            int tv = clampToInt(std::floor(v), 0, src.height - 1);
            std::size_t i = static_cast<std::size_t>(tv) * static_cast<std::size_t>(src.pitch) +
                            static_cast<std::size_t>(tu);
            if (src.alpha)
                maskOver(r[x], src.alpha[i], s, mod.a);
            else if (copy)
                r[x] = src.rgba[i];
            else
                texelOver(r[x], src.rgba[i], mod, plain);
        }
    }
}

// Uses blitScaled's centre rule, so blitting the copy picks the same texels as scaling at each
// draw. Bad sizes or an empty source give an empty bitmap. The id stays 0, so the copy counts as
// unnamed until the caller sets one.
Bitmap scaledCopy(const BitmapView& src, int w, int h) {
    Bitmap out;
    if (src.empty() || w <= 0 || h <= 0) return out;
    out.width = w;
    out.height = h;
    // Carries over unchanged because texels are picked and never mixed, so no new alpha value can
    // appear.
    out.opaque = src.opaque;
    std::vector<int> cols(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        cols[static_cast<std::size_t>(x)] = static_cast<int>(
            std::min<long long>(((2LL * x + 1) * src.width) / (2LL * w), src.width - 1));
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (src.alpha)
        out.alpha.resize(n);
    else
        out.rgba.resize(n);
    for (int y = 0; y < h; ++y) {
        std::size_t srow = static_cast<std::size_t>(std::min<long long>(
                               ((2LL * y + 1) * src.height) / (2LL * h), src.height - 1)) *
                           static_cast<std::size_t>(src.pitch);
        // The copy's rows are packed at w elements, whatever the source's pitch, as BitmapView::of
        // expects.
        std::size_t drow = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) {
            std::size_t k = srow + static_cast<std::size_t>(cols[static_cast<std::size_t>(x)]);
            if (src.alpha)
                out.alpha[drow + static_cast<std::size_t>(x)] = src.alpha[k];
            else
                out.rgba[drow + static_cast<std::size_t>(x)] = src.rgba[k];
        }
    }
    return out;
}

}  // namespace engine
