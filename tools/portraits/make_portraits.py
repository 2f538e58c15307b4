#!/usr/bin/python3
"""Draws an illustrated portrait for every asker of server/content/askers.json.

Each portrait is a flat, friendly avatar (coloured backdrop, shoulders, head,
hair, simple face) drawn from shapes only: no photograph, nothing downloaded.
The drawing depends only on the asker's name (and the optional look hints of
looks.json), so running the tool again gives the same files.
Usage: make_portraits.py [--askers FILE] [--looks FILE] [--out DIR] [--size PX]
"""
import argparse
import hashlib
import json
import math
import pathlib
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
CANVAS = 240          # design grid; everything below is in these units
SUPERSAMPLE = 4       # drawn large, then reduced, for smooth edges

BACKDROPS = [
    (237, 99, 8), (43, 160, 164), (96, 76, 160), (52, 120, 204), (76, 175, 110),
    (242, 183, 5), (226, 87, 118), (0, 150, 136), (140, 90, 200), (233, 140, 60),
    (63, 81, 181), (120, 170, 60),
]
SHIRTS = [
    (43, 30, 64), (255, 255, 255), (33, 100, 180), (200, 40, 60), (250, 200, 60),
    (30, 140, 100), (120, 60, 160), (237, 99, 8), (60, 60, 70), (90, 190, 220),
    (240, 120, 150), (150, 110, 70),
]
SKINS = {
    "light": [(255, 226, 200), (246, 208, 178), (238, 196, 160)],
    "medium": [(226, 170, 126), (208, 150, 104), (190, 132, 90)],
    "dark": [(150, 98, 64), (124, 80, 52), (100, 64, 42)],
}
HAIRS = {
    "black": (34, 28, 30), "dark": (66, 42, 28), "brown": (112, 70, 38),
    "auburn": (150, 66, 36), "blond": (226, 184, 104), "ginger": (204, 104, 48),
    "grey": (176, 176, 182),
}
STYLES = {
    "f": ["long", "bob", "bun", "ponytail", "curly", "long"],
    "m": ["short", "side", "curly", "crop", "bald", "short"],
}


def shade(color, factor):
    return tuple(max(0, min(255, int(c * factor))) for c in color)


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b))


def mix(a, b, t):
    return tuple(int(x + (y - x) * t) for x, y in zip(a, b))


class Painter:
    """Draws on a supersampled RGBA canvas with design-grid coordinates."""

    def __init__(self, background):
        size = CANVAS * SUPERSAMPLE
        self.image = Image.new("RGBA", (size, size), background + (255,))
        self.draw = ImageDraw.Draw(self.image)

    @staticmethod
    def box(x0, y0, x1, y1):
        s = SUPERSAMPLE
        return [x0 * s, y0 * s, x1 * s, y1 * s]

    def ellipse(self, x0, y0, x1, y1, fill, outline=None, width=0):
        self.draw.ellipse(self.box(x0, y0, x1, y1), fill=fill, outline=outline,
                          width=int(width * SUPERSAMPLE))

    def rect(self, x0, y0, x1, y1, fill, radius=0, outline=None, width=0):
        self.draw.rounded_rectangle(self.box(x0, y0, x1, y1), radius * SUPERSAMPLE,
                                    fill=fill, outline=outline,
                                    width=int(width * SUPERSAMPLE))

    def polygon(self, points, fill):
        self.draw.polygon([(x * SUPERSAMPLE, y * SUPERSAMPLE) for x, y in points], fill=fill)

    def arc(self, x0, y0, x1, y1, start, end, fill, width):
        self.draw.arc(self.box(x0, y0, x1, y1), start, end, fill=fill,
                      width=int(width * SUPERSAMPLE))

    def chord(self, x0, y0, x1, y1, start, end, fill):
        self.draw.chord(self.box(x0, y0, x1, y1), start, end, fill=fill)

    def pieslice(self, x0, y0, x1, y1, start, end, fill):
        self.draw.pieslice(self.box(x0, y0, x1, y1), start, end, fill=fill)

    def overlay(self, paint):
        """Runs paint(painter) on a transparent layer and blends it in (soft shapes)."""
        layer = Painter((0, 0, 0))
        layer.image = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        layer.draw = ImageDraw.Draw(layer.image)
        paint(layer)
        self.image.alpha_composite(layer.image)

    def masked(self, fill, paint_mask):
        """Fills with one colour through a mask drawn by paint_mask(painter) in 255 and 0."""
        mask = Painter((0, 0, 0))
        mask.image = Image.new("L", self.image.size, 0)
        mask.draw = ImageDraw.Draw(mask.image)
        paint_mask(mask)
        self.image.paste(fill + (255,), (0, 0) + self.image.size, mask.image)

    def result(self, size):
        return self.image.convert("RGB").resize((size, size), Image.LANCZOS)


def choose_look(name, hints):
    rng = random.Random(int.from_bytes(hashlib.sha256(name.encode("utf-8")).digest()[:8], "big"))
    kind = hints.get("look") or rng.choice(["f", "m"])
    skin_range = hints.get("skin") or rng.choice(list(SKINS))
    hair_name = hints.get("hair") or rng.choice(["black", "dark", "brown", "auburn", "blond",
                                                 "ginger", "dark", "brown"])
    skin = rng.choice(SKINS[skin_range])
    hair = HAIRS[hair_name]
    # the face and the hair must stand out from the backdrop
    backdrops = [c for c in BACKDROPS if distance(c, hair) > 150 and distance(c, skin) > 150]
    look = {
        "kind": kind,
        "backdrop": rng.choice(backdrops or BACKDROPS),
        "skin": skin,
        "hair": hair,
        "style": hints.get("style") or rng.choice(STYLES[kind]),
        "glasses": hints.get("glasses", rng.random() < 0.3),
        "beard": kind == "m" and hints.get("beard", rng.random() < 0.35),
        "earrings": kind == "f" and rng.random() < 0.5,
        "smile": rng.choice(["open", "closed", "wide"]),
        "pattern": rng.choice(["rings", "dots", "stripes", "plain"]),
        "face_width": rng.uniform(88, 100),
        "face_height": rng.uniform(104, 116),
        "eye_gap": rng.uniform(17, 21),
        "collar": rng.choice(["round", "v", "shirt", "hood"]),
    }
    shirts = [c for c in SHIRTS if distance(c, look["backdrop"]) > 140]
    look["shirt"] = rng.choice(shirts)
    look["accent"] = rng.choice([c for c in SHIRTS if c != look["shirt"]])
    return look


def paint_backdrop(p, look):
    light = mix(look["backdrop"], (255, 255, 255), 0.22)
    pattern = look["pattern"]

    def soft(layer):
        tint = light + (110,)
        if pattern == "rings":
            for r in (118, 92, 66):
                layer.ellipse(120 - r, 108 - r, 120 + r, 108 + r, None, outline=tint, width=9)
        elif pattern == "dots":
            for y in range(12, 240, 28):
                for x in range(12 + (y // 28 % 2) * 14, 240, 28):
                    layer.ellipse(x - 3, y - 3, x + 3, y + 3, tint)
        elif pattern == "stripes":
            for x in range(-240, 240, 34):
                layer.polygon([(x, 240), (x + 14, 240), (x + 254, 0), (x + 240, 0)], tint)
        layer.ellipse(38, 26, 202, 190, light + (150,))
    p.overlay(soft)


def paint_back_hair(p, look, face):
    style, hair = look["style"], look["hair"]
    x0, y0, x1, y1 = face
    if style == "long":
        p.rect(x0 - 12, y0 + 4, x1 + 12, 212, hair, radius=40)
    elif style == "bob":
        p.rect(x0 - 10, y0 + 2, x1 + 10, y1 - 8, hair, radius=34)
    elif style == "curly":
        # a cloud of curls around the crown, lower on the sides for long curls
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        rx, ry = (x1 - x0) / 2 + 2, (y1 - y0) / 2 + 2
        reach = 150 if look["kind"] == "f" else 170
        for angle in range(reach, 541 - reach, 20):
            px = cx + rx * math.cos(math.radians(angle))
            py = cy + ry * math.sin(math.radians(angle))
            p.ellipse(px - 19, py - 19, px + 19, py + 19, hair)
    elif style == "ponytail":
        p.ellipse(x1 - 6, y0 + 20, x1 + 26, y0 + 96, hair)
    elif style == "bun":
        p.ellipse(96, y0 - 30, 144, y0 + 14, hair)


def paint_body(p, look):
    skin, shirt = look["skin"], look["shirt"]
    neck = shade(skin, 0.86)
    p.rect(101, 140, 139, 196, neck, radius=10)
    p.ellipse(22, 178, 218, 326, shirt)
    collar = look["collar"]
    trim = shade(shirt, 0.8) if shirt != (255, 255, 255) else (214, 214, 222)
    if collar == "round":
        p.chord(96, 168, 144, 206, 0, 180, neck)
        p.arc(94, 166, 146, 208, 0, 180, trim, 4)
    elif collar == "v":
        p.polygon([(100, 184), (140, 184), (120, 214)], neck)
    elif collar == "shirt":
        lapel = mix(shirt, (255, 255, 255), 0.55) if shirt != (255, 255, 255) else trim
        p.polygon([(104, 182), (120, 208), (96, 214), (88, 192)], lapel)
        p.polygon([(136, 182), (120, 208), (144, 214), (152, 192)], lapel)
        p.rect(117, 206, 123, 240, look["accent"], radius=2)
    else:  # hood
        p.ellipse(62, 176, 178, 218, trim)
        p.chord(96, 168, 144, 206, 0, 180, neck)


def paint_head(p, look, face):
    skin = look["skin"]
    x0, y0, x1, y1 = face
    ear_y = (y0 + y1) / 2 + 2
    for ex in (x0 - 8, x1 - 8):
        p.ellipse(ex, ear_y - 12, ex + 16, ear_y + 12, shade(skin, 0.93))
    p.ellipse(x0, y0, x1, y1, skin)
    if look["earrings"]:
        for ex in (x0 - 1, x1 + 1):
            p.ellipse(ex - 4, ear_y + 10, ex + 4, ear_y + 18, (250, 206, 70))


def paint_front_hair(p, look, face):
    style, hair = look["style"], look["hair"]
    x0, y0, x1, y1 = face
    w = x1 - x0
    if style == "bald":
        p.chord(x0 - 2, y0 + 20, x0 + 14, y0 + 70, 90, 270, hair)
        p.chord(x1 - 14, y0 + 20, x1 + 2, y0 + 70, 270, 90, hair)
        return
    if style in ("short", "crop", "side"):
        # the head's outline grown a little, minus the face: a rounded hairline
        # that runs down into short sideburns
        grow = 2 if style == "crop" else 4
        depth = 15 if style == "crop" else 21

        def cap(m):
            m.ellipse(x0 - grow, y0 - grow * 2, x1 + grow, y1, 255)
            m.ellipse(x0 + 9, y0 + depth, x1 - 9, y1 + 60, 0)
            m.rect(0, y0 + (y1 - y0) * 0.5, CANVAS, CANVAS, 0)
        p.masked(hair, cap)
        if style == "short":
            p.polygon([(x0 + 10, y0 + 24), (x0 + w * 0.6, y0 + 10), (x0 + w * 0.42, y0 + 30)], hair)
        elif style == "side":
            p.polygon([(x0 + 6, y0 + 30), (x0 + w * 0.72, y0 + 8), (x1 - 4, y0 + 26),
                       (x0 + w * 0.6, y0 + 22)], hair)
        return
    if style == "curly":
        for i in range(8):
            cx = x0 + 2 + i * (w - 4) / 7
            cy = y0 + 10 - 10 * (1 - abs(i - 3.5) / 3.5)
            p.ellipse(cx - 16, cy - 14, cx + 16, cy + 18, hair)
        return
    # long, bob, bun, ponytail: a crown with a fringe swept to one side
    p.chord(x0 - 4, y0 - 6, x1 + 4, y0 + 64, 180, 360, hair)
    if style in ("long", "bob"):
        p.pieslice(x0 - 4, y0 - 6, x0 + w * 0.9, y0 + 70, 180, 300, hair)
        p.rect(x0 - 6, y0 + 24, x0 + 8, y1 - 20 if style == "bob" else y1 + 10, hair, radius=6)
        p.rect(x1 - 8, y0 + 24, x1 + 6, y1 - 20 if style == "bob" else y1 + 10, hair, radius=6)
    else:
        p.pieslice(x0 + w * 0.1, y0 - 6, x1 + 4, y0 + 64, 240, 360, hair)


def paint_face(p, look, face):
    skin, hair = look["skin"], look["hair"]
    x0, y0, x1, y1 = face
    cx = (x0 + x1) / 2
    eye_y = y0 + (y1 - y0) * 0.5
    gap = look["eye_gap"]
    ink = (40, 30, 36)

    if look["beard"]:
        # the lower face in hair colour, with the cheeks and upper lip left bare
        def beard_shape(m):
            m.chord(x0, y0 - 8, x1, y1 + 6, 0, 180, 255)
            m.ellipse(x0 + 9, eye_y - 34, x1 - 9, eye_y + 31, 0)
            m.ellipse(cx - 16, eye_y + 21, cx + 16, eye_y + 34, 255)
        p.masked(hair, beard_shape)

    def cheeks(layer):
        for dx in (-gap - 8, gap + 8):
            layer.ellipse(cx + dx - 10, eye_y + 14, cx + dx + 10, eye_y + 26, (240, 110, 110, 70))
    if not look["beard"]:
        p.overlay(cheeks)

    for dx in (-gap, gap):
        p.ellipse(cx + dx - 7, eye_y - 8, cx + dx + 7, eye_y + 8, (255, 255, 255))
        p.ellipse(cx + dx - 4.5, eye_y - 4.5, cx + dx + 4.5, eye_y + 5.5, ink)
        p.ellipse(cx + dx - 0.5, eye_y - 3.5, cx + dx + 2.5, eye_y - 0.5, (255, 255, 255))
        brow = shade(hair, 0.8) if hair != HAIRS["grey"] else (120, 120, 126)
        p.arc(cx + dx - 10, eye_y - 22, cx + dx + 10, eye_y - 6, 200, 340, brow, 3.5)
    if look["glasses"]:
        frame = look["accent"] if look["accent"] != (255, 255, 255) else ink
        for dx in (-gap, gap):
            p.rect(cx + dx - 13, eye_y - 11, cx + dx + 13, eye_y + 11, None, radius=7,
                   outline=frame, width=3)
        p.arc(cx - 7, eye_y - 6, cx + 7, eye_y + 4, 200, 340, frame, 3)
    nose = shade(skin, 0.78)
    p.arc(cx - 6, eye_y + 6, cx + 6, eye_y + 20, 20, 160, nose, 3)
    mouth_y = eye_y + 30
    if look["smile"] == "closed":
        p.arc(cx - 13, mouth_y - 10, cx + 13, mouth_y + 6, 25, 155, (150, 50, 60), 3.5)
    else:
        half = 15 if look["smile"] == "wide" else 12
        p.chord(cx - half, mouth_y - 9, cx + half, mouth_y + 11, 0, 180, (150, 40, 55))
        p.chord(cx - half + 3, mouth_y - 7, cx + half - 3, mouth_y + 1, 0, 180, (255, 255, 255))
        p.chord(cx - 7, mouth_y + 2, cx + 7, mouth_y + 10, 180, 360, (232, 110, 120))


def portrait(name, hints, size):
    look = choose_look(name, hints)
    p = Painter(look["backdrop"])
    fw, fh = look["face_width"], look["face_height"]
    face = (120 - fw / 2, 112 - fh / 2 - 6, 120 + fw / 2, 112 + fh / 2 - 6)
    paint_backdrop(p, look)
    paint_back_hair(p, look, face)
    paint_body(p, look)
    paint_head(p, look, face)
    paint_front_hair(p, look, face)
    paint_face(p, look, face)
    image = p.result(size)
    return image.filter(ImageFilter.UnsharpMask(radius=1, percent=40, threshold=2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--askers", default=ROOT / "server" / "content" / "askers.json")
    parser.add_argument("--looks", default=HERE / "looks.json")
    parser.add_argument("--out", default=ROOT / "server" / "content" / "photos")
    parser.add_argument("--size", type=int, default=240)
    args = parser.parse_args()
    askers = json.loads(pathlib.Path(args.askers).read_text(encoding="utf-8"))
    looks_path = pathlib.Path(args.looks)
    looks = json.loads(looks_path.read_text(encoding="utf-8")) if looks_path.exists() else {}
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for asker in askers:
        photo = asker["photo"]
        if "/" in photo or "\\" in photo or photo.startswith("."):
            sys.exit(f"refusing photo name {photo!r}: a plain file name is expected")
        image = portrait(asker["name"], looks.get(asker["name"], {}), args.size)
        target = out / photo
        image.save(target, "JPEG", quality=85, optimize=True)
        print(f"{target.relative_to(ROOT) if target.is_relative_to(ROOT) else target}: "
              f"{asker['name']} ({target.stat().st_size} bytes)")


if __name__ == "__main__":
    main()
