// The draw signature: one FNV-1a pass over every visible object's drawn state. Walking the
// tree is far cheaper than drawing it, so devices compare signatures every frame and draw
// only when something that shows has changed.
#include "engine/draw_signature.h"

#include <cstring>
#include <string>

#include "engine/display.h"
#include "engine/native_ui.h"

namespace engine {

namespace {

// Folds what is drawn into one 64-bit number, so that two frames in the same state give the same
// result. drawSignature passes a single Hasher through the roots in order; visit feeds it an
// object's common fields, then those of its type, then its children and embedded content, depth
// first. The running value depends on the order of its input, so swapping two differing siblings
// changes the result as well.
struct Hasher {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    // Hashes the bit pattern, so 0.0 and -0.0 differ although they compare equal. Integers, flags
    // and enums need a cast to std::uint64_t, as an int would fit both overloads equally badly and
    // not compile.
    void num(double v) { bytes(&v, sizeof v); }
    void num(std::uint64_t v) { bytes(&v, sizeof v); }
    void text(const std::string& s) {
        // The length goes first so that neighbouring texts cannot run together: "ab" then "c"
        // would otherwise feed the same bytes as "a" then "bc".
        num(static_cast<std::uint64_t>(s.size()));
        bytes(s.data(), s.size());
    }
    void color(const Color& c) {
        float f[4] = {c.r, c.g, c.b, c.a};
        bytes(f, sizeof f);
    }
    void paint(const Paint& p) {
        num(static_cast<std::uint64_t>(p.kind));
        color(p.color);
        color(p.outer);
        num(p.centerX);
        num(p.centerY);
        num(p.radius);
    }
};

void visit(Hasher& h, const DisplayObject& o) {
    h.num(static_cast<std::uint64_t>(o.type()));
    // Hashed before the early return, so hiding or showing an object changes the signature while
    // changes below a hidden one do not.
    h.num(static_cast<std::uint64_t>(o.isVisible));
    if (!o.isVisible) return;  // nothing under it is drawn
    h.num(o.x);
    h.num(o.y);
    h.num(o.anchorX);
    h.num(o.anchorY);
    h.num(o.xScale);
    h.num(o.yScale);
    h.num(o.rotation);
    h.num(o.alpha);
    h.num(o.width());
    h.num(o.height());
    h.text(o.displayedText());
    h.text(o.imageFile());
    h.paint(o.fillPaint());
    // A property that shows on screen has to be fed in here or above; otherwise a change to it
    // alone leaves the signature as it was and nothing is redrawn.
    if (const auto* r = dynamic_cast<const Rect*>(&o)) {
        h.color(r->strokeColor);
        h.num(r->strokeWidth);
    } else if (const auto* im = dynamic_cast<const Image*>(&o)) {
        h.color(im->tint);
        h.num(im->slice.left);
        h.num(im->slice.top);
        h.num(im->slice.right);
        h.num(im->slice.bottom);
    } else if (const auto* l = dynamic_cast<const Line*>(&o)) {
        h.color(l->strokeColor);
        h.num(l->strokeWidth);
        for (const auto& p : l->points) {
            h.num(p.x);
            h.num(p.y);
        }
    } else if (const auto* s = dynamic_cast<const Spinner*>(&o)) {
        h.num(s->angleDegrees());
    } else if (const auto* pv = dynamic_cast<const ProgressView*>(&o)) {
        h.num(pv->progress());
    } else if (const auto* f = dynamic_cast<const TextField*>(&o)) {
        h.num(static_cast<std::uint64_t>(f->hasKeyboardFocus()));
        h.num(static_cast<std::uint64_t>(f->caretPosition()));
        h.color(f->textColor);
        h.num(f->fontSize);
    } else if (const auto* t = dynamic_cast<const TableView*>(&o)) {
        h.num(t->scrollY());
    }
    // Kept out of the chain above, so an object matched there still has its children walked if it
    // is a Group too.
    if (const auto* g = dynamic_cast<const Group*>(&o)) {
        h.num(static_cast<std::uint64_t>(g->numChildren()));
        for (const auto& c : g->children()) visit(h, *c);
    }
    if (const Group* embedded = o.embeddedContent()) visit(h, *embedded);
}

}  // namespace

std::uint64_t drawSignature(const std::vector<const DisplayObject*>& roots) {
    Hasher h;
    for (const auto* r : roots)
        if (r) visit(h, *r);
    return h.h;
}

}  // namespace engine
