// Draws the native objects the way a phone shows them: text fields with their text, bullets,
// placeholder and caret; the spinner's twelve spokes; the progress bar; the table view's rows
// clipped to its box; and the web view as a frame showing the page's address.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/painter.h"

namespace engine {

namespace {
constexpr Color kFieldBorder{0.78f, 0.78f, 0.80f, 1};
constexpr Color kPlaceholder{0.70f, 0.70f, 0.73f, 1};
constexpr Color kCaret{0.0f, 0.478f, 1.0f, 1};
// In content units, so the padding scales with the transform.
constexpr double kFieldPadding = 6;

Affine translate(double x, double y) {
    return {1, 0, 0, 1, x, y};
}
// Pixels per content unit, as the root of the area scale: axes scaled by 2 and 3 give about 2.45.
// The absolute value covers mirrored transforms, whose determinant is negative.
double pixelScale(const Affine& m) {
    return std::sqrt(std::abs(m.a * m.d - m.b * m.c));
}
}  // namespace

// Background and border go first, unclipped; text and caret follow inside a clip. Every path after
// pushClip must reach the popClip at the end, or the clip would stay on for later objects.
void Painter::drawField(const TextField& f, const Affine& m, double a) {
    Bounds box = ownBox(f);
    if (f.hasBackground) {
        auto outline = roundedOutline(box, 5);
        fillShape(outline, box, Paint::solid({1, 1, 1, 1}), m, a);
        std::vector<PxPoint> px;
        for (const auto& p : outline) {
            double x = m.a * p.x + m.c * p.y + m.tx, y = m.b * p.x + m.d * p.y + m.ty;
            px.push_back({static_cast<float>(x), static_cast<float>(y)});
        }
        // Half a unit wide but at least one pixel: at scale 3 it is 1.5 pixels. It has to be
        // stroked before the clip below, which is inset by one unit and would cut it.
        strokeConvexPx(px, std::max(1.0, 0.5 * pixelScale(m)), kFieldBorder, a);
    }
    // Tests the text itself, since the displayed string may hold the placeholder when the text is
    // empty.
    const bool empty = f.text.empty();
    std::string shown = f.displayedText();  // bullets for a secure field, else the placeholder
    Color colour = empty ? kPlaceholder : f.textColor;
    const double lh = g_.lineHeight(f.font, f.fontSize);
    const bool caret = f.hasKeyboardFocus() && f.isEditable;
    Bounds inner{box.xMin + 1, box.yMin + 1, box.xMax - 1, box.yMax - 1};
    pushClip(inner, m);

    double caretX = box.xMin + kFieldPadding, caretTop = 0;
    if (f.isMultiline()) {
        // The wrap width is kept at 1 or more, even for a field narrower than its padding.
        TextStyle st{f.font, f.fontSize, std::max(1.0, box.width() - 2 * kFieldPadding)};
        TextLayout layout = g_.layout(shown, st);
        double top = box.yMin + kFieldPadding * 0.66;
        Bounds textBox{box.xMin + kFieldPadding, top, box.xMax - kFieldPadding, box.yMax};
        drawLines(layout.lines, f.font, f.fontSize, lh, textBox, TextAlign::Left, colour, m, a);
        // Without any line the index falls back to 0, which puts the caret on the first row.
        std::size_t last = layout.lines.empty() ? 0 : layout.lines.size() - 1;
        caretTop = top + static_cast<double>(last) * lh;
        if (!empty && !layout.lines.empty())
            caretX += drawnWidth(layout.lines.back(), f.font, f.fontSize, m);
    } else {
        std::string line = shown;
        std::replace(line.begin(), line.end(), '\n', ' ');
        double lw = drawnWidth(line, f.font, f.fontSize, m);
        double room = box.width() - 2 * kFieldPadding;
        double left = box.xMin + kFieldPadding;
        if (lw > room && caret) left = box.xMax - kFieldPadding - lw;  // keep the end in view
        double top = (box.yMin + box.yMax) / 2 - lh / 2;
        Bounds textBox{left, top, left + std::max(lw, room), top + lh};
        drawLines({line}, f.font, f.fontSize, lh, textBox, TextAlign::Left, colour, m, a);
        caretTop = top;
        // Measured from left, so the caret moves with a shifted line. With a placeholder it stands
        // before the text.
        caretX = left + (empty ? 0 : lw);
        if (!empty && f.caretPosition() < f.text.size()) {
            // The caret within the text: the width of what comes before it, as drawn.
            std::string before = f.text.substr(0, f.caretPosition());
            if (f.isSecure) {
                std::string bullets;
                // Continuation bytes are skipped, giving one bullet per code point rather than per
                // byte: a two-byte letter adds one.
                for (char c : before)
                    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) bullets += "\xE2\x80\xA2";
                before = bullets;
            }
            std::replace(before.begin(), before.end(), '\n', ' ');
            caretX = left + drawnWidth(before, f.font, f.fontSize, m);
        }
    }
    if (caret) {
        // Two pixels wide, but at least one content unit: 2 units at scale 1, and 1 unit (3
        // pixels) at scale 3. The 1e-6 avoids a division by zero under a flattened transform.
        double w = std::max(2.0 / std::max(1e-6, pixelScale(m)), 1.0);
        Bounds c{caretX, caretTop + lh * 0.08, caretX + w, caretTop + lh * 0.92};
        fillShape(roundedOutline(c, 0), c, Paint::solid(kCaret), m, a);
    }
    popClip();
}

void Painter::drawSpinner(const Spinner& s, const Affine& m, double a) {
    Bounds box = ownBox(s);
    double cx = (box.xMin + box.xMax) / 2, cy = (box.yMin + box.yMax) / 2;
    double r = std::min(box.width(), box.height()) / 2;
    if (r <= 0) return;
    constexpr int kSpokes = 12;
    // The wheel turns in steps of one spoke; the leading spoke is the darkest.
    double step = std::floor(s.angleDegrees() / (360.0 / kSpokes));
    for (int k = 0; k < kSpokes; ++k) {
        // Angle 0 points along +x, so the -90 starts the wheel at the top. At 95 degrees the step
        // is 3, and spoke 0 lies at 3 * 30 - 90 = 0 degrees.
        double deg = (step + k) * (360.0 / kSpokes) - 90;
        double rad = deg * std::numbers::pi / 180;
        double ux = std::cos(rad), uy = std::sin(rad);
        // Half the spoke's thickness, at right angles to its direction; added and subtracted
        // below, it gives a bar 0.17 r thick.
        double nx = -uy * r * 0.085, ny = ux * r * 0.085;
        double r0 = r * 0.45, r1 = r * 0.95;
        std::vector<PxPoint> quad;
        for (auto [px, py] : {std::pair{cx + ux * r0 + nx, cy + uy * r0 + ny},
                              std::pair{cx + ux * r1 + nx, cy + uy * r1 + ny},
                              std::pair{cx + ux * r1 - nx, cy + uy * r1 - ny},
                              std::pair{cx + ux * r0 - nx, cy + uy * r0 - ny}}) {
            quad.push_back({static_cast<float>(m.a * px + m.c * py + m.tx),
                            static_cast<float>(m.b * px + m.d * py + m.ty)});
        }
        // Rises from 0.285 for the first spoke to 1 for the last, and a stopped spinner shows 60%
        // of that. It multiplies the opacity, not the colour.
        double shade = 0.22 + 0.78 * (k + 1) / kSpokes;
        fillConvexPx(quad, s.color, a * (s.isRunning() ? shade : shade * 0.6));
    }
}

void Painter::drawProgress(const ProgressView& p, const Affine& m, double a) {
    Bounds box = ownBox(p);
    double r = box.height() / 2;
    fillShape(roundedOutline(box, r), box, Paint::solid(p.trackColor), m, a);
    double frac = std::clamp(p.progress(), 0.0, 1.0);
    if (frac <= 0) return;
    // The filled part is at least as wide as its two round ends: 2% of a 100 x 10 bar is 2 units
    // but is drawn 10 wide. The inner min keeps it within a track narrower than it is tall.
    Bounds done{box.xMin, box.yMin,
                box.xMin + std::max(box.width() * frac, std::min(2 * r, box.width())), box.yMax};
    fillShape(roundedOutline(done, r), done, Paint::solid(p.fillColor), m, a);
}

void Painter::drawTable(const TableView& t, const Affine& m, double a) {
    Bounds box = ownBox(t);
    pushClip(box, m);
    // The content's origin moves to the box's top-left corner, which depends on the anchor: a 200
    // x 100 table anchored at its centre shifts it by (-100, -50). The table's opacity is passed
    // on as the parent opacity.
    drawTree(t.content(), compose(m, translate(box.xMin, box.yMin)), a);
    popClip();
}

void Painter::drawWeb(const WebView& w, const Affine& m, double a) {
    Bounds box = ownBox(w);
    auto outline = roundedOutline(box, 0);
    // Only the white backdrop depends on the transparency flag; the border is stroked either way.
    if (!w.hasTransparentBackground) fillShape(outline, box, Paint::solid({1, 1, 1, 1}), m, a);
    std::vector<PxPoint> px;
    for (const auto& p : outline)
        px.push_back({static_cast<float>(m.a * p.x + m.c * p.y + m.tx),
                      static_cast<float>(m.b * p.x + m.d * p.y + m.ty)});
    // Only the page itself is drawn inside (never its address: the screen may show a
    // spinner or a message there).
    strokeConvexPx(px, std::max(1.0, pixelScale(m) * 0.5), kFieldBorder, a);
}

}  // namespace engine
