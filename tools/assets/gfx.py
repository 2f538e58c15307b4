"""Small drawing kit for the asset generator.

Every image is drawn once on a master canvas at a high resolution (K pixels per
content unit), then reduced to each output scale, which gives smooth edges.
Coordinates passed to the helpers are in content units; the helpers convert.
"""

import math

import numpy as np
from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

FONT_PATH = None  # set by the generator: the app's own font (uncb.ttf)

# Master resolution: pixels per content unit. The largest output is @4x, so
# 8 px/unit gives a further 2x of supersampling there and 8x at 1x.
K = 8


def hex_rgb(h):
    """'#ED6308' -> (237, 99, 8)."""
    h = h.lstrip("#")
    return tuple(int(h[i : i + 2], 16) for i in (0, 2, 4))


def rgba(c, a=1.0):
    """Any colour spelling -> float RGBA tuple in 0..255 (alpha 0..1)."""
    if isinstance(c, str):
        c = hex_rgb(c)
    if len(c) == 4:
        return (float(c[0]), float(c[1]), float(c[2]), float(c[3]) * a)
    return (float(c[0]), float(c[1]), float(c[2]), a)


def mix(c1, c2, t):
    a, b = rgba(c1), rgba(c2)
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


class Canvas:
    """An RGBA master image measured in content units."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.W, self.H = int(round(w * K)), int(round(h * K))
        self.img = Image.new("RGBA", (self.W, self.H), (0, 0, 0, 0))

    # ---- masks (mode "L", canvas size) -------------------------------------
    def blank(self):
        return Image.new("L", (self.W, self.H), 0)

    def rrect(self, x0, y0, x1, y1, r):
        m = self.blank()
        ImageDraw.Draw(m).rounded_rectangle(
            [x0 * K, y0 * K, x1 * K - 1, y1 * K - 1], radius=r * K, fill=255
        )
        return m

    def ellipse(self, x0, y0, x1, y1):
        m = self.blank()
        ImageDraw.Draw(m).ellipse([x0 * K, y0 * K, x1 * K - 1, y1 * K - 1], fill=255)
        return m

    def circle(self, cx, cy, r):
        return self.ellipse(cx - r, cy - r, cx + r, cy + r)

    def polygon(self, pts):
        m = self.blank()
        ImageDraw.Draw(m).polygon([(x * K, y * K) for x, y in pts], fill=255)
        return m

    def line(self, pts, width, rounded=True):
        m = self.blank()
        d = ImageDraw.Draw(m)
        p = [(x * K, y * K) for x, y in pts]
        d.line(p, fill=255, width=int(round(width * K)), joint="curve")
        if rounded:
            r = width * K / 2
            for x, y in (p[0], p[-1]):
                d.ellipse([x - r, y - r, x + r, y + r], fill=255)
        return m

    def arc(self, cx, cy, r, start_deg, end_deg, width):
        """A stroked arc with round caps (angles clockwise from 3 o'clock)."""
        m = self.blank()
        d = ImageDraw.Draw(m)
        w = int(round(width * K))
        R = r * K + w / 2
        d.arc([cx * K - R, cy * K - R, cx * K + R, cy * K + R], start_deg, end_deg, fill=255, width=w)
        for a in (start_deg, end_deg):
            x = cx + r * math.cos(math.radians(a))
            y = cy + r * math.sin(math.radians(a))
            rr = width * K / 2
            d.ellipse([x * K - rr, y * K - rr, x * K + rr, y * K + rr], fill=255)
        return m

    def font(self, size):
        return ImageFont.truetype(FONT_PATH, int(round(size * K)))

    def text(self, s, size, x, y, anchor="mm", stroke=0, spacing=0.0):
        """Mask of a text; (x, y) is placed by the PIL anchor ('mm' = centre)."""
        m = self.blank()
        d = ImageDraw.Draw(m)
        f = self.font(size)
        if spacing == 0.0:
            d.text((x * K, y * K), s, font=f, fill=255, anchor=anchor, stroke_width=int(round(stroke * K)))
            return m
        # letter-spaced text: measure then draw glyph by glyph
        widths = [d.textlength(ch, font=f) for ch in s]
        total = sum(widths) + spacing * K * (len(s) - 1)
        cx = x * K - total / 2 if anchor[0] == "m" else x * K
        for ch, wch in zip(s, widths):
            d.text((cx, y * K), ch, font=f, fill=255, anchor="l" + anchor[1], stroke_width=int(round(stroke * K)))
            cx += wch + spacing * K
        return m

    def text_bbox(self, s, size, x, y, anchor="mm"):
        d = ImageDraw.Draw(self.blank())
        b = d.textbbox((x * K, y * K), s, font=self.font(size), anchor=anchor)
        return tuple(v / K for v in b)

    # ---- painting ----------------------------------------------------------
    def paint(self, mask, fill, opacity=1.0):
        """Composite a colour or an RGBA image through a mask."""
        if isinstance(fill, Image.Image):
            layer = fill.copy()
            a = np.asarray(layer.getchannel("A"), dtype=np.float32)
        else:
            c = rgba(fill)
            layer = Image.new("RGBA", (self.W, self.H), (int(c[0]), int(c[1]), int(c[2]), 255))
            a = np.full((self.H, self.W), 255.0 * c[3], dtype=np.float32)
        m = np.asarray(mask, dtype=np.float32) / 255.0
        alpha = np.clip(a * m * opacity, 0, 255).astype(np.uint8)
        layer.putalpha(Image.fromarray(alpha, "L"))
        self.img = Image.alpha_composite(self.img, layer)

    def shadow(self, mask, dx, dy, blur, colour=(0, 0, 0), opacity=0.5):
        m = shift(mask, dx, dy)
        if blur > 0:
            m = m.filter(ImageFilter.GaussianBlur(blur * K))
        self.paint(m, colour, opacity)

    def glow(self, mask, blur, colour, opacity=0.6):
        self.shadow(mask, 0, 0, blur, colour, opacity)

    # ---- gradients (RGBA images, canvas size) -------------------------------
    def _grid(self):
        ys, xs = np.mgrid[0 : self.H, 0 : self.W].astype(np.float32)
        return (xs + 0.5) / K, (ys + 0.5) / K

    def _ramp(self, t, stops):
        """stops: list of (position 0..1, colour)."""
        t = np.clip(t, 0.0, 1.0)
        pos = np.array([s[0] for s in stops], dtype=np.float32)
        cols = np.array([rgba(s[1]) for s in stops], dtype=np.float32)
        out = np.empty(t.shape + (4,), dtype=np.float32)
        for ch in range(4):
            out[..., ch] = np.interp(t, pos, cols[:, ch])
        out[..., 3] *= 255.0
        return Image.fromarray(np.clip(out + 0.5, 0, 255).astype(np.uint8), "RGBA")

    def linear(self, x0, y0, x1, y1, stops):
        xs, ys = self._grid()
        dx, dy = x1 - x0, y1 - y0
        t = ((xs - x0) * dx + (ys - y0) * dy) / (dx * dx + dy * dy)
        return self._ramp(t, stops)

    def radial(self, cx, cy, rx, ry, stops):
        xs, ys = self._grid()
        t = np.sqrt(((xs - cx) / rx) ** 2 + ((ys - cy) / ry) ** 2)
        return self._ramp(t, stops)

    def rays(self, cx, cy, count, width_deg, phase_deg, fade_len, colour, opacity):
        """Soft light rays from (cx, cy), fading with distance."""
        xs, ys = self._grid()
        ang = np.degrees(np.arctan2(ys - cy, xs - cx))
        dist = np.hypot(xs - cx, ys - cy)
        period = 360.0 / count
        ph = np.mod(ang - phase_deg + period / 2, period) - period / 2
        beam = np.clip(1.0 - np.abs(ph) / (width_deg / 2), 0, 1) ** 1.5
        fade = np.clip(1.0 - dist / fade_len, 0, 1) ** 1.2
        a = beam * fade * opacity * 255.0
        c = rgba(colour)
        arr = np.zeros((self.H, self.W, 4), dtype=np.float32)
        arr[..., 0], arr[..., 1], arr[..., 2] = c[0], c[1], c[2]
        arr[..., 3] = a
        return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGBA")

    def beam(self, cx, cy, dir_deg, half_deg, length, colour, opacity):
        """One soft spotlight cone from (cx, cy) pointing at dir_deg."""
        xs, ys = self._grid()
        ang = np.degrees(np.arctan2(ys - cy, xs - cx))
        d = np.abs(np.mod(ang - dir_deg + 180.0, 360.0) - 180.0)
        dist = np.hypot(xs - cx, ys - cy)
        across = np.clip(1.0 - d / half_deg, 0, 1)
        across = across * across * (3 - 2 * across)  # smoothstep edge
        fade = np.clip(1.0 - dist / length, 0, 1)
        a = across * fade * opacity * 255.0
        c = rgba(colour)
        arr = np.zeros((self.H, self.W, 4), dtype=np.float32)
        arr[..., 0], arr[..., 1], arr[..., 2] = c[0], c[1], c[2]
        arr[..., 3] = a
        return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGBA")

    # ---- output -------------------------------------------------------------
    def render(self, scale):
        """The image at `scale` pixels per unit (1, 2 or 4)."""
        size = (int(round(self.w * scale)), int(round(self.h * scale)))
        pre = self.img.convert("RGBa")
        out = pre.resize(size, Image.LANCZOS, reducing_gap=3.0)
        return out.convert("RGBA")


# ---- mask algebra ---------------------------------------------------------
def shift(mask, dx, dy):
    """Move a mask by (dx, dy) units; what leaves the canvas is dropped."""
    if not (dx or dy):
        return mask
    out = Image.new("L", mask.size, 0)
    out.paste(mask, (int(round(dx * K)), int(round(dy * K))))
    return out


def inter(a, b):
    return ImageChops.multiply(a, b)


def minus(a, b):
    return ImageChops.subtract(a, b)


def union(*ms):
    out = ms[0]
    for m in ms[1:]:
        out = ImageChops.lighter(out, m)
    return out


def grow(mask, units):
    """Dilate a mask by `units` (round brush)."""
    px = int(round(units * K))
    if px <= 0:
        return mask
    # blur + threshold gives a round dilation and is fast at any radius
    b = mask.filter(ImageFilter.GaussianBlur(px / 2.0))
    a = np.asarray(b, dtype=np.float32)
    # soft threshold keeps an antialiased edge
    out = np.clip((a - 8.0) * 4.0, 0, 255)
    return Image.fromarray(out.astype(np.uint8), "L")


def outline(mask, units):
    return minus(grow(mask, units), mask)


def rotate(mask, deg, cx, cy):
    return mask.rotate(deg, resample=Image.BICUBIC, center=(cx * K, cy * K))
