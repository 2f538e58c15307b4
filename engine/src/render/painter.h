// The drawing of a display tree onto a canvas: shapes as convex polygons with a soft edge,
// images and text lines as pictures under the object's full transform, native objects drawn
// the way a phone shows them. Used by Graphics::render and Graphics::saveJpeg; not part of the
// engine's interface.
#pragma once
#include <vector>

#include "engine/native_ui.h"
#include "render/canvas.h"
#include "render/graphics_impl.h"

namespace engine {

using Affine = DisplayObject::Affine;

/// m * n: n applied first, then m.
Affine compose(const Affine& m, const Affine& n);
/// The transform of an object inside its parent (position, rotation, scale).
Affine ownTransform(const DisplayObject& o);
/// The object's own box before its transform, from its size and anchors.
Bounds ownBox(const DisplayObject& o);
/// The stage transform of an object's parent chain (identity when it has no parent).
Affine parentChain(const DisplayObject& o);
/// The stage opacity of an object's ancestors (1 when it has none).
double parentAlpha(const DisplayObject& o);

/// Clears `out` to w x h pixels of `clear` and draws the roots over it (a root inside an
/// earlier root's tree is drawn once); false (logged, `out` emptied) for an impossible size.
bool drawRoots(GraphicsCore& g, Pixels& out, const std::vector<const DisplayObject*>& roots,
               const Affine& base, Color clear, int w, int h);

class Painter {
  public:
    Painter(GraphicsCore& g, Canvas& c) : g_(g), c_(c) {}
    /// Draws an object and its children with the given parent transform (content units to
    /// pixels) and parent opacity.
    void drawTree(const DisplayObject& o, const Affine& parentToPixels, double parentAlpha);

  private:
    void drawRect(const Rect& r, const Affine& m, double a);
    void drawImage(const Image& img, const Affine& m, double a);
    void drawSliced(const Image& img, const BitmapView& pic, const Bounds& box, const Affine& m,
                    double a);
    void drawText(const Text& t, const Affine& m, double a);
    void drawLine(const Line& l, const Affine& m, double a);
    void drawField(const TextField& f, const Affine& m, double a);
    void drawSpinner(const Spinner& s, const Affine& m, double a);
    void drawProgress(const ProgressView& p, const Affine& m, double a);
    void drawTable(const TableView& t, const Affine& m, double a);
    void drawWeb(const WebView& w, const Affine& m, double a);

    /// Fills a convex polygon (local points) with a paint inside `box`.
    void fillShape(const std::vector<Point>& local, const Bounds& box, const Paint& paint,
                   const Affine& m, double a);
    /// Fills a convex polygon given in pixels, with one-pixel soft edges unless `crisp` (for
    /// rectangles that lie along the pixel grid).
    void fillConvexPx(const std::vector<PxPoint>& px, Color c, double a, bool crisp = false);
    /// Strokes the outline of a convex polygon given in pixels.
    void strokeConvexPx(const std::vector<PxPoint>& px, double widthPx, Color c, double a);
    /// Draws a picture over a local box under a transform; `scaledKey` names a colour picture
    /// whose scaled copies may be cached ("" for none).
    void drawPicture(const BitmapView& pic, const Bounds& local, const Affine& m, Color mod,
                     double a, const std::string& scaledKey = {});
    /// Draws laid-out lines of text from the top of `box`, aligned within its width.
    void drawLines(const std::vector<std::string>& lines, const std::string& font, double size,
                   double lineHeight, const Bounds& box, TextAlign align, Color c, const Affine& m,
                   double a);
    /// Width in content units of one line as drawn (0 when it draws nothing).
    double drawnWidth(const std::string& line, const std::string& font, double size,
                      const Affine& m);
    /// The coverage mask of a line of text at a pixel size (null when it draws nothing).
    const Bitmap* textMask(const std::string& line, const std::string& font, int px);
    /// A scaled copy of a picture kept in the cache, null when it is drawn scaled directly.
    const Bitmap* scaledPicture(const std::string& key, const BitmapView& pic, int w, int h);
    void pushClip(const Bounds& local, const Affine& m);
    void popClip();

    GraphicsCore& g_;
    Canvas& c_;
    std::vector<PxRect> clips_;
};

/// The points of a rounded rectangle's outline, clockwise from the top-left corner.
std::vector<Point> roundedOutline(const Bounds& box, double radius);

}  // namespace engine
