#!/usr/bin/python3
"""Draws every image of the app into assets/images/ at 1x, @2x and @4x.

Usage: make_images.py ASSETS_DIR [NAME ...]   (names filter, e.g. "bet_on")
The output depends only on this file, gfx.py and the font: running it twice
gives the same bytes.
"""

import math
import os
import sys

from PIL import Image, ImageDraw

import gfx
from gfx import Canvas, grow, inter, minus, outline, rotate, shift, union

# The app's palette.
ORANGE = "#ED6308"  # colour `main`: 0.93, 0.39, 0.03
ORANGE_DARK = "#B54500"
ORANGE_LIGHT = "#FF9A2E"
YELLOW = "#FFD23F"
GOLD = "#FFC533"
PURPLE = (55, 40, 82)  # the button colour
PURPLE_DEEP = "#1B0E36"
INDIGO = "#241257"
NIGHT = "#0B0620"
WHITE = "#FFFFFF"
CREAM = "#FFF4DC"
TEAL = "#1597B8"
TEAL_DARK = "#0B5E7A"
RED = "#D7261E"
RED_DARK = "#8E1410"
GREY = "#8A8496"
GREEN = "#38B25A"

IMAGES = []


def image(path, w, h, scales=(1, 2, 4), what=""):
    def reg(fn):
        IMAGES.append((path, w, h, scales, fn, what))
        return fn

    return reg


# ---------------------------------------------------------------------------
# Background: a bright TV studio in daylight colours, so that the app's black texts
# (schedule, waiting messages, form labels) stay readable on it.
@image("images/divers/background.png", 320, 507, what="screen background, stretched to the whole screen")
def background(c):
    w, h = c.w, c.h
    full = c.rrect(0, 0, w, h, 0)
    c.paint(
        full,
        c.linear(0, 0, 0, h, [(0, "#FFF7EA"), (0.45, "#FDEBD6"), (0.8, "#F9DCC4"), (1, "#F3CBB0")]),
    )
    # soft lavender glow behind the logo area
    c.paint(full, c.radial(w / 2, 150, 230, 190, [(0, (205, 185, 235, 0.45)), (0.6, (225, 205, 240, 0.18)), (1, (240, 225, 245, 0))]))
    # light beams from the studio ceiling
    for sx, dirn, half, col, op in (
        (-20, 62, 9, (255, 255, 255), 0.35),
        (70, 84, 7, (255, 240, 220), 0.25),
        (250, 96, 7, (255, 240, 220), 0.25),
        (340, 118, 9, (255, 255, 255), 0.35),
        (160, 90, 4, (255, 255, 255), 0.2),
    ):
        c.paint(full, c.beam(sx, -30, dirn, half, 560, col, op))
    # warm stage light rising from the floor
    c.paint(full, c.radial(w / 2, h + 30, 250, 170, [(0, (237, 99, 8, 0.30)), (0.5, (245, 140, 80, 0.12)), (1, (250, 180, 140, 0))]))
    # gentle vignette
    c.paint(full, c.radial(w / 2, h * 0.45, w * 0.95, h * 0.75, [(0, (0, 0, 0, 0)), (0.75, (120, 60, 40, 0.05)), (1, (110, 50, 40, 0.18))]))


# ---------------------------------------------------------------------------
# App logo: the "Quizoria" wordmark with a question-mark bubble.
@image("images/logo/quizo.png", 277, 107, what="app logo: the Quizoria wordmark")
def logo_quizoria(c):
    w = c.w
    word, size = "Quizoria", 54
    x, y = 10, 72  # left end of the baseline
    fill = c.text(word, size, x, y, "ls")
    rim = c.text(word, size, x, y, "ls", stroke=4.0)
    edge = c.text(word, size, x, y, "ls", stroke=6.5)
    # swoosh under the word
    sw = c.polygon(_swoosh_points(14, 88, 236, 94, 6.0))
    c.shadow(union(edge, grow(sw, 2.5)), 1.5, 3.0, 3.0, NIGHT, 0.55)
    c.paint(edge, PURPLE_DEEP)
    c.paint(rim, WHITE)
    bx0, by0, bx1, by1 = c.text_bbox(word, size, x, y, "ls")
    c.paint(fill, c.linear(0, by0, 0, y, [(0, YELLOW), (0.5, ORANGE_LIGHT), (0.56, ORANGE), (1, ORANGE_DARK)]))
    # glossy upper half of the letters
    mid = (by0 + y) / 2
    gloss = inter(fill, c.rrect(0, 0, w, mid, 0))
    c.paint(gloss, c.linear(0, by0, 0, mid, [(0, (255, 255, 255, 0.45)), (1, (255, 255, 255, 0.10))]))
    c.paint(grow(sw, 2.5), PURPLE_DEEP)
    c.paint(outline(sw, 1.4), WHITE)
    c.paint(sw, c.linear(14, 0, 236, 0, [(0, ORANGE), (1, YELLOW)]))
    # the question bubble, tilted, at the top right
    _bubble(c, 248, 26, 21, -12)


def _swoosh_points(x0, y0, x1, y1, thick):
    pts_top, pts_bot = [], []
    n = 40
    for i in range(n + 1):
        t = i / n
        x = x0 + (x1 - x0) * t
        yy = y0 + (y1 - y0) * t - 7 * math.sin(math.pi * t)
        th = thick * math.sin(math.pi * t) ** 0.7 + 0.3
        pts_top.append((x, yy - th / 2))
        pts_bot.append((x, yy + th / 2))
    return pts_top + pts_bot[::-1]


def _bubble(c, cx, cy, r, tilt):
    body = union(c.circle(cx, cy, r), c.polygon([(cx - r * 0.75, cy + r * 0.45), (cx - r * 1.05, cy + r * 1.15), (cx - r * 0.15, cy + r * 0.9)]))
    body = rotate(body, tilt, cx, cy)
    c.shadow(grow(body, 2.5), 2, 3, 2, NIGHT, 0.6)
    c.paint(grow(body, 2.5), PURPLE_DEEP)
    c.paint(body, c.radial(cx - r * 0.3, cy - r * 0.4, r * 1.6, r * 1.6, [(0, WHITE), (0.6, "#F3ECFF"), (1, "#CBB8F0")]))
    q = rotate(c.text("?", r * 1.45, cx + 0.5, cy + 1.5, "mm"), tilt, cx, cy)
    c.shadow(q, 0.8, 1.2, 0.6, ORANGE_DARK, 0.5)
    c.paint(q, c.linear(0, cy - r, 0, cy + r, [(0, ORANGE_LIGHT), (1, ORANGE_DARK)]))


# ---------------------------------------------------------------------------
# Broadcaster: the "Telvia UN" channel badge.
@image("images/logo/telvia.png", 109, 73, what="broadcaster logo: the Telvia UN channel badge")
def logo_telvia(c):
    w, h = c.w, c.h
    m = 3
    outer = c.rrect(m, m, w - m, h - m - 1, 15)
    inner = c.rrect(m + 3, m + 3, w - m - 3, h - m - 4, 12)
    c.shadow(outer, 0, 1.5, 1.5, NIGHT, 0.7)
    c.paint(outer, c.linear(0, m, 0, h - m, [(0, WHITE), (1, "#C9CFE0")]))
    c.paint(inner, c.linear(0, m + 3, 0, h - m - 4, [(0, "#3D7BE0"), (0.5, "#1C4CB0"), (1, "#0E2A6E")]))
    # screen glare
    glare = inter(inner, c.ellipse(-20, -40, w + 20, h * 0.5))
    c.paint(glare, c.linear(0, 0, 0, h * 0.5, [(0, (255, 255, 255, 0.35)), (1, (255, 255, 255, 0.05))]))
    t = c.text("Telvia", 27, w / 2, 27, "mm")
    c.shadow(t, 0.6, 1.2, 0.8, NIGHT, 0.7)
    c.paint(t, WHITE)
    # the "UN" pill
    pill = c.rrect(w / 2 - 21, 40, w / 2 + 21, 62, 11)
    c.shadow(pill, 0, 1, 1, NIGHT, 0.6)
    c.paint(grow(pill, 1.6), WHITE)
    c.paint(pill, c.linear(0, 40, 0, 62, [(0, ORANGE_LIGHT), (1, ORANGE_DARK)]))
    u = c.text("UN", 17, w / 2, 51.5, "mm")
    c.shadow(u, 0.4, 0.8, 0.5, ORANGE_DARK, 0.8)
    c.paint(u, WHITE)


# ---------------------------------------------------------------------------
# Bet tokens: casino chips. The app writes the value in the middle, so the
# face is kept plain and light for a dark label.
def _sector(cx, cy, r0, r1, a0, a1, n=12):
    outer = [(cx + r1 * math.cos(math.radians(a0 + (a1 - a0) * i / n)), cy + r1 * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]
    inner = [(cx + r0 * math.cos(math.radians(a1 - (a1 - a0) * i / n)), cy + r0 * math.sin(math.radians(a1 - (a1 - a0) * i / n))) for i in range(n + 1)]
    return outer + inner


CHIPS = {
    # rim light, rim dark, inserts, face light, face dark, ring
    "on": ("#FFB347", "#D05000", "#FFF6E0", "#FFFDF6", "#FFE6A8", "#F7A51E"),
    "off": ("#A59FB3", "#5E586C", "#E4E0EA", "#F1EFF4", "#CFCAD8", "#8F889E"),
    "lost": ("#F0554B", "#8E1410", "#FFE2DE", "#FFF3F1", "#F6C7C1", "#C8302A"),
    "opponent_on": ("#4FC8E8", "#0B5E7A", "#E6FAFF", "#F7FDFF", "#BFEAF6", "#1E9CC0"),
    "opponent_off": ("#93A7B2", "#4D5F6A", "#E0E9EE", "#F0F4F6", "#C9D5DB", "#7B8F9A"),
    "opponent_lost": ("#E0566E", "#7A1530", "#FFE0E6", "#FFF2F4", "#F2C2CC", "#B8324E"),
}


def chip(c, style, badge=None):
    rim_l, rim_d, insert, face_l, face_d, ring = CHIPS[style]
    cx, cy, R = 29.5, 29.0, 26.5
    disc = c.circle(cx, cy, R)
    c.shadow(disc, 0, 1.6, 1.4, NIGHT, 0.6)
    # the chip's thickness: a darker disc just below
    c.paint(c.circle(cx, cy + 1.3, R), rim_d)
    c.paint(disc, c.linear(0, cy - R, 0, cy + R, [(0, rim_l), (1, rim_d)]))
    # edge inserts
    for i in range(8):
        a0 = i * 45 + 22.5 - 9
        c.paint(inter(c.polygon(_sector(cx, cy, R * 0.70, R + 1, a0, a0 + 18)), disc), insert, 0.95)
    c.paint(minus(disc, c.circle(cx, cy, R - 0.9)), rim_d, 0.55)  # crisp outer edge
    # inner face, set in a thin dark groove
    c.paint(c.circle(cx, cy, R * 0.72), rim_d)
    c.paint(c.circle(cx, cy, R * 0.69), c.linear(0, cy - R, 0, cy + R, [(0, ring), (1, rim_d)]))
    face = c.circle(cx, cy, R * 0.62)
    c.paint(face, c.radial(cx - 4, cy - 6, R * 0.9, R * 0.9, [(0, face_l), (1, face_d)]))
    # dotted ring on the face
    for i in range(24):
        ang = math.radians(i * 15)
        c.paint(c.circle(cx + R * 0.555 * math.cos(ang), cy + R * 0.555 * math.sin(ang), 0.55), ring, 0.75)
    # gloss on the upper half
    gl = inter(disc, c.ellipse(cx - R * 0.9, cy - R * 1.05, cx + R * 0.9, cy + R * 0.15))
    c.paint(gl, c.linear(0, cy - R, 0, cy, [(0, (255, 255, 255, 0.38)), (1, (255, 255, 255, 0.0))]))
    if badge:
        _badge(c, 48.5, 48.5, 9.0, badge)


def _badge(c, bx, by, r, kind):
    b = c.circle(bx, by, r)
    c.shadow(b, 0, 1, 1, NIGHT, 0.6)
    c.paint(c.circle(bx, by, r + 1.4), WHITE)
    if kind == "check":
        c.paint(b, c.linear(0, by - r, 0, by + r, [(0, "#5BD27A"), (1, "#1E7D3A")]))
        mark = c.line([(bx - 4.3, by + 0.2), (bx - 1.2, by + 3.4), (bx + 4.6, by - 3.6)], 2.6)
    else:
        c.paint(b, c.linear(0, by - r, 0, by + r, [(0, "#FF5A4E"), (1, "#A0130C")]))
        mark = union(c.line([(bx - 3.6, by - 3.6), (bx + 3.6, by + 3.6)], 2.6), c.line([(bx - 3.6, by + 3.6), (bx + 3.6, by - 3.6)], 2.6))
    c.paint(mark, WHITE)


for _style, _badge_kind, _what in (
    ("on", None, "own bet token, available (value label drawn on top)"),
    ("off", "check", "own bet token, used or won; also laid under a token that blinks"),
    ("lost", "cross", "own bet token, lost"),
    ("opponent_on", None, "opponent's bet token, available (duel)"),
    ("opponent_off", "check", "opponent's bet token, used or won (duel)"),
    ("opponent_lost", "cross", "opponent's bet token, lost (duel)"),
):
    image("images/divers/bet_%s.png" % _style, 60, 60, what=_what)(
        lambda c, s=_style, b=_badge_kind: chip(c, s, b)
    )


# ---------------------------------------------------------------------------
# Joker: a playing card with a jester's hat.
@image("images/divers/joker.png", 60, 76, what="joker card (exchanges the question)")
def joker(c):
    w, h = c.w, c.h
    cx, cy, tilt = w / 2, h / 2, 8
    x0, y0, x1, y1 = cx - 22, cy - 31, cx + 22, cy + 31
    card = rotate(c.rrect(x0, y0, x1, y1, 5), tilt, cx, cy)
    c.shadow(card, 1.2, 2.0, 1.8, NIGHT, 0.65)
    c.paint(card, WHITE)
    panel_box = (x0 + 3.5, y0 + 3.5, x1 - 3.5, y1 - 3.5)
    panel = c.rrect(*panel_box, 3)
    layer = Canvas(w, h)
    layer.paint(panel, layer.linear(0, y0, 0, y1, [(0, "#5A3C8E"), (1, "#2A1650")]))
    layer.paint(minus(panel, layer.rrect(panel_box[0] + 1.2, panel_box[1] + 1.2, panel_box[2] - 1.2, panel_box[3] - 1.2, 2)), GOLD)
    # rays behind the hat
    layer.paint(inter(panel, layer.rrect(0, 0, w, h, 0)), layer.rays(cx, cy + 2, 14, 12, 0, 30, (255, 210, 120), 0.22))
    _jester_hat(layer, cx, cy + 4)
    # stars in the corners of the panel
    for sx, sy in ((panel_box[0] + 5, panel_box[1] + 5), (panel_box[2] - 5, panel_box[3] - 5)):
        layer.paint(layer.polygon(_star(sx, sy, 3.0, 1.2)), GOLD)
    layer.img = layer.img.rotate(tilt, resample=Image.BICUBIC, center=(cx * gfx.K, cy * gfx.K))
    c.img = Image.alpha_composite(c.img, layer.img)
    c.paint(minus(grow(card, 0.0), rotate(c.rrect(x0 + 0.8, y0 + 0.8, x1 - 0.8, y1 - 0.8, 4.4), tilt, cx, cy)), "#C9C2D6")


def _star(cx, cy, r_out, r_in, points=5):
    pts = []
    for i in range(points * 2):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(-90 + i * 180 / points)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def _tapered(c, p0, p1, p2, r0, r1, n=60):
    """A quadratic curve from p0 to p2 (control p1), r0 thick at the start, r1 at the end."""
    m = c.blank()
    d = ImageDraw.Draw(m)
    K = gfx.K
    for i in range(n + 1):
        t = i / n
        x = (1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0]
        y = (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1]
        r = r0 + (r1 - r0) * t
        d.ellipse([(x - r) * K, (y - r) * K, (x + r) * K, (y + r) * K], fill=255)
    return m


def _jester_hat(c, cx, cy):
    # three floppy horns over a band, bells at the tips
    horns = [
        (_tapered(c, (cx - 7, cy + 4), (cx - 14, cy - 14), (cx - 20, cy - 6), 5.5, 1.2), (cx - 20, cy - 5), ORANGE, ORANGE_DARK),
        (_tapered(c, (cx + 7, cy + 4), (cx + 14, cy - 14), (cx + 20, cy - 6), 5.5, 1.2), (cx + 20, cy - 5), ORANGE, ORANGE_DARK),
        (_tapered(c, (cx, cy + 3), (cx + 1, cy - 12), (cx + 6, cy - 17), 5.0, 1.2), (cx + 6.5, cy - 17), "#E8336B", "#8E1440"),
    ]
    band = c.rrect(cx - 13, cy + 3, cx + 13, cy + 10, 3.5)
    sil = band
    for m, (bx, by), _, _ in horns:
        sil = union(sil, m, c.circle(bx, by, 2.8))
    c.paint(grow(sil, 1.4), PURPLE_DEEP)
    for m, _, col, dark in horns:
        c.paint(m, c.linear(cx - 12, cy - 16, cx + 12, cy + 6, [(0, col), (1, dark)]))
        c.paint(inter(m, shift(m, 1.0, 1.0)), (255, 255, 255, 0.18))
    c.paint(band, c.linear(0, cy + 3, 0, cy + 10, [(0, YELLOW), (1, "#C98000")]))
    for i in range(5):
        c.paint(c.circle(cx - 9.6 + i * 4.8, cy + 6.5, 1.1), "#E8336B")
    for _, (bx, by), _, _ in horns:
        c.paint(c.circle(bx, by, 2.8), c.radial(bx - 0.9, by - 0.9, 3.2, 3.2, [(0, "#FFF6C0"), (1, "#D09800")]))


# ---------------------------------------------------------------------------
# 50/50: a round badge, split in the app's orange and the button purple.
@image("images/divers/joker50_50.png", 80, 80, what="50/50 control (drawn at 80%: 64 x 64)")
def fifty(c):
    w = c.w
    cx, cy, R = 40, 39, 35
    disc = c.circle(cx, cy, R)
    c.shadow(disc, 0, 2, 2, NIGHT, 0.65)
    c.paint(disc, WHITE)
    inner = c.circle(cx, cy, R - 3)
    upper = inter(inner, c.polygon([(-10, -10), (w + 10, -10), (w + 10, 10), (-10, 70)]))
    lower = minus(inner, upper)
    c.paint(upper, c.linear(0, cy - R, 0, cy + R, [(0, ORANGE_LIGHT), (1, ORANGE_DARK)]))
    c.paint(lower, c.linear(0, cy - R, 0, cy + R, [(0, "#6E54A0"), (1, "#2A1A4A")]))
    # the split line
    c.paint(inter(inner, c.line([(-10, 71), (w + 10, 9)], 1.6, rounded=False)), WHITE, 0.9)
    t = c.text("50/50", 22, cx, cy + 1, "mm")
    c.paint(grow(t, 2.2), PURPLE_DEEP)
    c.shadow(t, 0.6, 1.6, 1.0, NIGHT, 0.7)
    c.paint(t, c.linear(0, cy - 9, 0, cy + 9, [(0, WHITE), (1, "#FFE7B0")]))
    gl = inter(inner, c.ellipse(cx - R, cy - R * 1.1, cx + R, cy + R * 0.1))
    c.paint(gl, c.linear(0, cy - R, 0, cy, [(0, (255, 255, 255, 0.40)), (1, (255, 255, 255, 0.0))]))


# ---------------------------------------------------------------------------
# Plate: a light name plate; also stretched as a photo frame and a button.
# Thin border and small corners so that stretching keeps it tidy.
@image("images/divers/block.png", 140, 36, what="name plate under an asker's photo; stretched as the photo frame and the VALIDER button")
def block(c):
    w, h = c.w, c.h
    outer = c.rrect(0.5, 0.5, w - 0.5, h - 0.5, 6)
    inner = c.rrect(2.0, 2.0, w - 2.0, h - 2.0, 4.6)
    c.paint(outer, c.linear(0, 0, 0, h, [(0, ORANGE_LIGHT), (1, ORANGE_DARK)]))
    c.paint(inner, c.linear(0, 2, 0, h - 2, [(0, WHITE), (0.5, "#F7F3FA"), (1, "#E3DCEC")]))
    # a soft highlight along the top edge of the face
    c.paint(inter(inner, c.rrect(2.0, 2.0, w - 2.0, 3.0, 0)), (255, 255, 255, 0.9))


# ---------------------------------------------------------------------------
# No photo: a silhouette in the app's purple.
@image("images/photos/no_photo.png", 120, 120, what="stand-in for an asker without a photo")
def no_photo(c):
    w, h = c.w, c.h
    full = c.rrect(0, 0, w, h, 0)
    c.paint(full, c.linear(0, 0, 0, h, [(0, "#5E4698"), (1, "#2A1B50")]))
    c.paint(full, c.radial(w / 2, h * 0.42, w * 0.7, h * 0.7, [(0, (200, 170, 255, 0.35)), (1, (200, 170, 255, 0))]))
    head = c.ellipse(w / 2 - 21, 24, w / 2 + 21, 70)
    body = c.ellipse(w / 2 - 46, 76, w / 2 + 46, 166)
    neck = c.rrect(w / 2 - 10, 60, w / 2 + 10, 84, 6)
    sil = union(head, body, neck)
    c.shadow(sil, 0, 2, 3, NIGHT, 0.45)
    c.paint(sil, c.linear(0, 24, 0, h, [(0, "#D9CCF2"), (1, "#9F8CC8")]))
    c.paint(minus(full, c.rrect(1.5, 1.5, w - 1.5, h - 1.5, 0)), (255, 255, 255, 0.35))


# ---------------------------------------------------------------------------
# Countdown bar: the dark track and the orange-to-yellow fill.
@image("images/fond_chrono.png", 432, 14, what="countdown track, stretched to the screen width")
def chrono_track(c):
    w, h = c.w, c.h
    c.paint(c.rrect(0, 0, w, h, 7), c.linear(0, 0, 0, h, [(0, "#06020F"), (1, "#2A1A48")]))
    c.paint(c.rrect(1, 1, w - 1, h - 0.6, 6.2), c.linear(0, 1, 0, h, [(0, "#0E0620"), (0.6, "#1A0F33"), (1, "#2B1C4C")]))
    # inner shadow at the top, light lip at the bottom
    c.paint(c.rrect(1, 1, w - 1, 3.2, 2), (0, 0, 0, 0.45))
    c.paint(c.rrect(6, h - 1.2, w - 6, h - 0.4, 0.4), (200, 170, 255, 0.35))


@image("images/barre_chrono.png", 401, 12, what="countdown fill, shown as a fraction of its width from the left")
def chrono_fill(c):
    w, h = c.w, c.h
    bar = c.rrect(0, 0, w, h, 6)
    c.paint(bar, c.linear(0, 0, w, 0, [(0, ORANGE_DARK), (0.25, ORANGE), (0.75, "#FFAA1E"), (1, YELLOW)]))
    c.paint(bar, c.linear(0, 0, 0, h, [(0, (255, 255, 255, 0.10)), (0.5, (255, 255, 255, 0.0)), (0.51, (120, 30, 0, 0.0)), (1, (120, 30, 0, 0.35))]))
    c.paint(inter(bar, c.rrect(4, 1.3, w - 4, 4.6, 1.6)), (255, 255, 255, 0.45))


# ---------------------------------------------------------------------------
# Back button: a white arrow that reads on the orange bar and on the dark screens.
@image("images/buttons/back.png", 29, 23, what="back button arrow")
def back(c):
    arrow = c.polygon([(2.5, 11.5), (13.0, 2.5), (13.0, 8.0), (24.5, 8.0), (24.5, 15.0), (13.0, 15.0), (13.0, 20.5)])
    arrow = union(arrow, c.circle(24.2, 11.5, 3.5))
    c.shadow(grow(arrow, 1.1), 0.4, 1.0, 0.6, NIGHT, 0.55)
    c.paint(grow(arrow, 1.1), (60, 20, 0, 0.55))
    c.paint(arrow, c.linear(0, 2, 0, 21, [(0, WHITE), (1, "#F1E6DA")]))


# ---------------------------------------------------------------------------
# Audio recognition: a microphone with sound waves and a small wordmark.
@image("images/audio_recognition_logo.png", 180, 54, what="audio recognition credit logo (drawn at a third: 60 x 18)")
def audio_logo(c):
    h = c.h
    mx, my = 27, 24
    capsule = c.rrect(mx - 7.5, my - 17, mx + 7.5, my + 6, 7.5)
    holder = c.arc(mx, my - 1, 11.5, 10, 170, 3.2)
    stem = c.line([(mx, my + 11), (mx, my + 19)], 3.2)
    foot = c.line([(mx - 7, my + 20), (mx + 7, my + 20)], 3.2)
    mic = union(capsule, holder, stem, foot)
    waves = union(
        c.arc(mx, my - 5, 19, -40, 40, 2.6),
        c.arc(mx, my - 5, 25, -45, 45, 2.6),
        c.arc(mx, my - 5, 19, 140, 220, 2.6),
        c.arc(mx, my - 5, 25, 135, 225, 2.6),
    )
    word1 = c.text("audio", 22, 59, 32, "ls")
    x1 = c.text_bbox("audio", 22, 59, 32, "ls")[2]
    word2 = c.text("sync", 22, x1, 32, "ls")
    allm = union(mic, waves, word1, word2)
    c.shadow(allm, 0.5, 1.2, 1.0, NIGHT, 0.6)
    c.paint(waves, c.linear(0, 0, 0, h, [(0, YELLOW), (1, ORANGE)]))
    c.paint(mic, c.linear(0, my - 17, 0, my + 21, [(0, WHITE), (1, "#D8D0E6")]))
    for gy in (my - 11, my - 7, my - 3):
        c.paint(inter(capsule, c.rrect(mx - 8, gy, mx + 8, gy + 1.3, 0)), (90, 70, 130, 0.55))
    c.paint(word1, WHITE)
    c.paint(word2, c.linear(0, 14, 0, 34, [(0, ORANGE_LIGHT), (1, ORANGE)]))
    # the baseline rule with a wave in it
    c.paint(c.rrect(60, 40, 171, 41.4, 0.7), (255, 255, 255, 0.35))


def main():
    out_dir = sys.argv[1]
    only = set(sys.argv[2:])
    here = os.path.dirname(os.path.abspath(__file__))
    gfx.FONT_PATH = os.path.join(here, "..", "..", "assets", "uncb.ttf")
    for path, w, h, scales, fn, _ in IMAGES:
        stem = os.path.splitext(os.path.basename(path))[0]
        if only and stem not in only:
            continue
        c = Canvas(w, h)
        fn(c)
        base, ext = os.path.splitext(os.path.join(out_dir, path))
        os.makedirs(os.path.dirname(base), exist_ok=True)
        for s in scales:
            name = base + ("" if s == 1 else "@%dx" % s) + ext
            c.render(s).save(name, optimize=True)
            print(name[len(out_dir) + 1 :])


if __name__ == "__main__":
    main()
