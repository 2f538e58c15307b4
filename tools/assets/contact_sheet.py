#!/usr/bin/python3
"""Composes a review sheet of the generated images (not an app asset).

Usage: contact_sheet.py [OUT.png]   (default /tmp/quizoria-assets-sheet.png)
Left: two mock screens at @2x (the menu, and a bet screen with faces, tokens
with their value labels, the joker and the countdown). Right: every image at
@2x on the background, with its file name.
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "..", "..", "assets")
S = 2  # review at @2x
ORANGE = (237, 99, 8)


def img(rel, w=None, h=None):
    base, ext = os.path.splitext(os.path.join(ASSETS, rel))
    im = Image.open(base + "@2x" + ext).convert("RGBA")
    if w:
        im = im.resize((int(w * S), int(h * S)), Image.LANCZOS)
    return im


def font(size):
    return ImageFont.truetype(os.path.join(ASSETS, "uncb.ttf"), int(size * S))


def put(canvas, im, x, y, anchor="tl"):
    """Place an image by content units; anchor 'tl' or 'c' (centre)."""
    if anchor == "c":
        x, y = x - im.width / S / 2, y - im.height / S / 2
    canvas.alpha_composite(im, (int(x * S), int(y * S)))


def text(canvas, s, x, y, size, colour=(0, 0, 0), anchor="mm"):
    ImageDraw.Draw(canvas).text((x * S, y * S), s, font=font(size), fill=colour, anchor=anchor)


def screen_base():
    scr = img("images/divers/background.png", 320, 480)
    d = ImageDraw.Draw(scr)
    d.rectangle([0, 0, 320 * S, 30 * S], fill=ORANGE)
    d.rectangle([0, 450 * S, 320 * S, 480 * S], fill=ORANGE)
    return scr


def button(scr, label, cy, w=294, h=46):
    layer = Image.new("RGBA", scr.size, (0, 0, 0, 0))
    ImageDraw.Draw(layer).rectangle([(160 - w / 2) * S, (cy - h / 2) * S, (160 + w / 2) * S, (cy + h / 2) * S], fill=(55, 40, 82, 153))
    scr.alpha_composite(layer)
    text(scr, label, 160, cy, 20, (255, 255, 255))


def mock_menu():
    scr = screen_base()
    put(scr, img("images/logo/telvia.png", 39, 26), 32, 15, "c")
    text(scr, "Se connecter", 310, 15, 17, (0, 0, 0), "rm")
    text(scr, "Version 1.0", 10, 465, 17, (0, 0, 0), "lm")
    text(scr, "Règlement", 310, 465, 17, (0, 0, 0), "rm")
    put(scr, img("images/logo/quizo.png"), 160 - 277 / 2, 60)
    text(scr, "Du lundi au vendredi", 160, 190, 24, (255, 255, 255))
    text(scr, "à 18h20 sur Telvia UN", 160, 216, 24, (255, 255, 255))
    for i, label in enumerate(("JOUER", "PROPOSER UNE QUESTION", "MA POSITION")):
        button(scr, label, 270 + i * 62)
    return scr


def mock_game():
    scr = screen_base()
    text(scr, "Manche 1 - Question 2", 10, 15, 17, (0, 0, 0), "lm")
    text(scr, "Vous avez choisi :", 160, 50, 20, (255, 255, 255))
    for i, (x, y) in enumerate(((85, 130), (235, 130))):
        put(scr, img("images/photos/no_photo.png", 100, 100), x, y, "c")
        put(scr, img("images/divers/block.png", 120, 30), x, y + 66, "c")
        text(scr, ("Camille", "Julien")[i], x, y + 66, 16)
    row = (("bet_off", "5"), ("bet_on", "10"), ("bet_on", "20"))
    for i, (name, value) in enumerate(row):
        x = 160 + (i - 1) * 70
        put(scr, img("images/divers/%s.png" % name), x - 30, 235)
        text(scr, value, x - 0.5, 265, 18)
    for i, (name, value) in enumerate((("bet_opponent_on", "10"), ("bet_opponent_off", "20"), ("bet_opponent_lost", "30"), ("bet_lost", "40"))):
        x = 160 + (i - 1.5) * 50
        put(scr, img("images/divers/%s.png" % name, 40, 40), x - 20, 305)
        text(scr, value, x - 0.5, 325, 12)
    put(scr, img("images/divers/joker.png"), 30, 360)
    text(scr, "Utilisez votre joker", 100, 388, 16, (255, 255, 255), "lm")
    text(scr, "pour changer de question", 100, 406, 16, (255, 255, 255), "lm")
    put(scr, img("images/divers/joker50_50.png", 64, 64), 240, 352)
    track = img("images/fond_chrono.png", 320, 14)
    put(scr, track, 0, 432)
    fill = img("images/barre_chrono.png", 318 * 0.62, 12)
    put(scr, fill, 1, 434)
    put(scr, img("images/buttons/back.png"), 25 - 14.5, 45 - 11.5)
    return scr


def tiles(width):
    files = []
    for root, _, names in os.walk(os.path.join(ASSETS, "images")):
        for n in names:
            if n.endswith(".png") and "@" not in n:
                files.append(os.path.relpath(os.path.join(root, n), ASSETS))
    files.sort()
    ims = [(f, img(f)) for f in files]
    x, y, row_h, placed = 0, 0, 0, []
    for f, im in ims:
        if x + im.width > width and x > 0:
            x, y, row_h = 0, y + row_h + 50, 0
        placed.append((f, im, x, y))
        x += max(im.width, 170) + 30
        row_h = max(row_h, im.height)
    height = y + row_h + 50
    sheet = Image.open(os.path.join(ASSETS, "images/divers/background@2x.png")).convert("RGBA").resize((width + 40, height + 40))
    d = ImageDraw.Draw(sheet)
    small = ImageFont.truetype(os.path.join(ASSETS, "uncb.ttf"), 16)
    for f, im, px, py in placed:
        d.rectangle([px + 19, py + 19, px + 20 + im.width, py + 20 + im.height], outline=(255, 255, 255, 60))
        sheet.alpha_composite(im, (px + 20, py + 20))
        d.text((px + 20, py + 24 + im.height), f.replace("images/", ""), font=small, fill=(255, 255, 255))
    return sheet


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/quizoria-assets-sheet.png"
    a, b = mock_menu(), mock_game()
    t = tiles(1000)
    W = a.width + b.width + t.width + 80
    H = max(a.height, t.height) + 40
    sheet = Image.new("RGBA", (W, H), (20, 20, 24, 255))
    sheet.alpha_composite(a, (20, 20))
    sheet.alpha_composite(b, (40 + a.width, 20))
    sheet.alpha_composite(t, (60 + a.width + b.width, 20))
    sheet.save(out)
    print(out)


if __name__ == "__main__":
    main()
