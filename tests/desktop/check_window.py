#!/usr/bin/env python3
"""Checks the window screenshots of a desktop-window test.

  check_window.py solo OUTDIR X0 Y0 X1 Y1   menu, alert, faces and answer screens; the JOUER
                                            text's box in window pixels
  check_window.py login OUTDIR              the login screen
Prints what it measured and exits 1 at the first failed check.
"""
import sys
from PIL import Image

WIDTH, HEIGHT = 480, 720  # --window-height 720 at the 2:3 and 9:16 profiles' widths


def load(out, name):
    img = Image.open(f"{out}/{name}.png").convert("RGB")
    return img


def fail(msg):
    print("FAILED:", msg)
    sys.exit(1)


def not_blank(img, name):
    colours = img.getcolors(maxcolors=1 << 20) or []
    total = img.width * img.height
    top = max(c for c, _ in colours) if colours else total
    print(f"{name}: {img.width}x{img.height}, {len(colours)} colours, "
          f"commonest {100 * top / total:.1f}%")
    if len(colours) < 200:
        fail(f"{name} has only {len(colours)} colours: it looks blank")
    if top / total > 0.6:
        fail(f"{name} is mostly one colour ({100 * top / total:.0f}%)")


def changed_share(a, b):
    pa, pb = a.load(), b.load()
    step, diff, n = 3, 0, 0
    for y in range(0, min(a.height, b.height), step):
        for x in range(0, min(a.width, b.width), step):
            n += 1
            if sum(abs(p - q) for p, q in zip(pa[x, y], pb[x, y])) > 60:
                diff += 1
    return diff / max(1, n)


def white_text_in(img, box):
    x0, y0, x1, y1 = box
    px = img.load()
    white = other = 0
    for y in range(max(0, y0), min(img.height, y1)):
        for x in range(max(0, x0), min(img.width, x1)):
            r, g, b = px[x, y]
            if min(r, g, b) >= 225:
                white += 1
            else:
                other += 1
    total = max(1, white + other)
    print(f"JOUER box {box}: {100 * white / total:.1f}% white text pixels")
    if white / total < 0.05:
        fail("the JOUER text is not drawn in white inside its box")
    if other / total < 0.2:
        fail("the JOUER box is all white: the button behind the text is missing")


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "solo":
        box = [int(v) for v in sys.argv[3:7]]
        if len(box) != 4:
            fail("no box of JOUER was reported")
        menu = load(out, "menu")
        if menu.size[1] != HEIGHT:
            fail(f"the window is {menu.size}, not {HEIGHT} pixels high")
        not_blank(menu, "menu")
        white_text_in(menu, box)
        alert = load(out, "alert")
        r, g, b = alert.getpixel((alert.width // 2, alert.height // 2))
        print(f"alert: centre pixel {(r, g, b)}")
        if min(r, g, b) < 235:
            fail("no alert panel in the middle of the window")
        for name in ("faces", "answer"):
            img = load(out, name)
            not_blank(img, name)
            share = changed_share(menu, img)
            print(f"{name}: {100 * share:.0f}% of the window differs from the menu")
            if share < 0.2:
                fail(f"{name} looks like the menu")
    elif kind == "login":
        img = load(out, "login")
        not_blank(img, "login")
    else:
        fail("unknown check " + kind)
    print("screenshots ok")


if __name__ == "__main__":
    main()
