// The software rasteriser the renderer draws with: an RGBA picture (straight alpha, bytes
// R, G, B, A) and the few operations display objects need — solid spans, convex polygons with
// a one-pixel soft edge, strokes of convex outlines, and pictures copied, scaled or mapped
// under any transform — each clipped to a rectangle and blended over what lies below.
// Not part of the engine's interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/graphics.h"

namespace engine {

/// Four bytes R, G, B, A read as one little-endian word (R in the low byte).
using Rgba32 = std::uint32_t;

/// A point in pixel coordinates (of the picture being drawn).
struct PxPoint {
    float x = 0, y = 0;
};
/// A rectangle of whole pixels.
struct PxRect {
    int x = 0, y = 0, w = 0, h = 0;
};

/// A picture owned by a cache: RGBA words, or a coverage mask (one byte a pixel, for texts
/// drawn in one colour).
struct Bitmap {
    int width = 0, height = 0;
    std::vector<Rgba32> rgba;         // empty for a mask
    std::vector<std::uint8_t> alpha;  // empty for a colour picture
    bool opaque = false;              // every pixel has alpha 255 (colour pictures only)
    std::uint64_t id = 0;             // names these pixels (see BitmapView::id)
    std::size_t bytes() const { return rgba.size() * 4 + alpha.size() + sizeof(Bitmap); }
};

/// A picture borrowed for drawing: a bitmap, or a decoded image file.
struct BitmapView {
    const Rgba32* rgba = nullptr;
    const std::uint8_t* alpha = nullptr;
    int width = 0, height = 0;
    int pitch = 0;  // elements per row
    bool opaque = false;
    /// Names the pixels for a frame's record of what it drew (0: unnamed, never taken as
    /// unchanged).
    std::uint64_t id = 0;
    bool empty() const { return width <= 0 || height <= 0 || (!rgba && !alpha); }
    static BitmapView of(const Bitmap& b);
};

/// A colour in bytes, alpha included, and the opacity to draw it with.
struct Paint8 {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

/// The affine map from pixel coordinates to texel coordinates of a picture.
struct TexelMap {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;  // u = a x + c y + tx, v = b x + d y + ty
};

/// One drawing operation as a frame records it: what it drew (a hash of the operation, its
/// parameters, its pictures and its clip) and a rectangle holding every pixel it may change.
struct DrawnPart {
    std::uint64_t key = 0;
    PxRect rect;
};

class Canvas {
  public:
    /// Draws into `pixels` (which must hold width x height RGBA pixels).
    explicit Canvas(Pixels& pixels);
    /// Draws nothing: only records each operation (a frame's plan, made before it is drawn).
    Canvas(int width, int height, std::vector<DrawnPart>& record);
    /// Draws a band of a width x height picture: `rows` holds its rows [firstRow, firstRow +
    /// count), `width` pixels each; drawing is limited to them (and to `setBase`).
    Canvas(Rgba32* rows, int firstRow, int count, int width, int height);

    /// Limits everything, the clear included, to a part of the picture (the part of a frame
    /// being redrawn). Operations give the same pixels there as when drawn whole.
    void setBase(const PxRect& r);

    /// Every pixel set to the colour (done with the first drawing that does not replace every
    /// pixel itself, or by `finish`).
    void clear(Paint8 c);
    /// Completes the picture (a clear that nothing drew over yet).
    void finish() { settle(); }
    /// Later drawing is limited to a rectangle of pixels (intersected with the picture);
    /// an empty rectangle hides everything.
    void setClip(const PxRect& r);
    void resetClip();

    /// Fills the pixels whose centres lie in [x0, x1) x [y0, y1) (pixel coordinates).
    void fillRect(double x0, double y0, double x1, double y1, Paint8 c);
    /// Fills a convex polygon with a one-pixel soft edge: full colour half a pixel inside the
    /// outline, fading to nothing half a pixel outside.
    void fillConvex(const std::vector<PxPoint>& p, Paint8 c);
    /// Strokes a convex outline: full colour within `half` pixels of it, fading out over one
    /// more pixel on both sides.
    void strokeConvex(const std::vector<PxPoint>& p, double half, Paint8 c);
    /// Copies a picture with its top-left corner at a pixel, colours multiplied by `mod` (a mask
    /// is drawn in the colour of `mod`).
    void blit(const BitmapView& src, int x, int y, Paint8 mod);
    /// Copies a picture scaled to a rectangle of pixels (nearest texel at each pixel's centre).
    void blitScaled(const BitmapView& src, int x, int y, int w, int h, Paint8 mod);
    /// Draws the pixels whose centres lie inside a convex polygon with the texel that `map`
    /// gives for each centre (clamped to the picture's edges).
    void mapConvex(const std::vector<PxPoint>& p, const BitmapView& src, const TexelMap& map,
                   Paint8 mod);

  private:
    Rgba32* row(int y) {
        return data_ + static_cast<std::size_t>(y - firstRow_) * static_cast<std::size_t>(w_);
    }

    void settle();
    bool coversAll(int xs, int ys, int xe, int ye) const;
    void applyClip();
    /// Records an operation touching at most [xs, xe) x [ys, ye) (already within the clip);
    /// true when it is to be drawn too.
    bool note(std::uint64_t key, int xs, int ys, int xe, int ye);

    Rgba32* data_;
    int w_, h_;
    int firstRow_ = 0, rowCount_;               // the rows `data_` holds
    std::vector<DrawnPart>* record_ = nullptr;  // set for a plan: nothing is drawn
    bool pendingClear_ = false;
    Rgba32 clearValue_ = 0;
    PxRect clip_;                                // the clip asked for, within the picture
    int bx0_ = 0, by0_ = 0, bx1_ = 0, by1_ = 0;  // the base, half-open
    int cx0_ = 0, cy0_ = 0, cx1_ = 0, cy1_ = 0;  // clip within the base, half-open
};

/// A pixel coordinate as an int within [lo, hi]: far-away (or not-a-number) positions of
/// objects flown off the screen become the nearest bound instead of overflowing.
inline int clampToInt(double v, int lo, int hi) {
    if (!(v > lo)) return lo;
    if (!(v < hi)) return hi;
    return static_cast<int>(v);
}
/// The bound used for coordinates far outside any picture.
constexpr int kFarPixels = 1 << 28;

/// Nearest-texel copy of a picture at another size (the cached form of a scaled image).
Bitmap scaledCopy(const BitmapView& src, int w, int h);

}  // namespace engine
