#!/usr/bin/python3
"""Synthesises the app's ten sound effects with sox into assets/sounds/.

Usage: make_sounds.py ASSETS_DIR [NAME ...]   (names filter, without ".wav")
Each sound is a score of short notes; every note is rendered by sox's synth
into a float file, the notes are mixed, finished with a few effects, and
normalised to -3 dBFS as 44.1 kHz 16-bit mono. sox runs with -R (repeatable
random numbers) and no dither, so the output is the same at every run.
"""

import os
import shutil
import subprocess
import sys
import tempfile

RATE = 44100
PEAK_DB = -3
NOTE_NAMES = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}


def hz(name):
    """'A4' -> 440, 'C#5', 'Bb3'."""
    letter, rest = name[0], name[1:]
    semis = NOTE_NAMES[letter]
    if rest[0] == "#":
        semis, rest = semis + 1, rest[1:]
    elif rest[0] == "b":
        semis, rest = semis - 1, rest[1:]
    octave = int(rest)
    return 440.0 * 2 ** ((semis + 12 * (octave - 4)) / 12)


def sox(*args):
    subprocess.run(["sox", "-R", "-D", "-V1", *[str(a) for a in args]], check=True)


class Score:
    """A list of notes, each a sox synth command placed at a start time."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.parts = []

    def add(self, start, dur, synth, vol=1.0, attack=0.005, release=None, fade="q", fx=()):
        """synth: the synth arguments after the length, e.g. ["sine", 440]."""
        name = os.path.join(self.tmp, "n%04d.wav" % len(self.parts))
        release = dur * 0.8 if release is None else release
        sox(
            "-n", "-r", RATE, "-c", 1, "-e", "floating-point", "-b", 32, name,
            "synth", dur, *synth,
            "gain", -12,  # headroom for the filters; the final pass normalises
            *fx,
            "fade", fade, attack, dur, release,
            "vol", vol,
            "pad", "%.4f" % start,
        )
        self.parts.append(name)

    # ---- instruments -------------------------------------------------------
    def bell(self, start, note, dur=0.5, vol=0.6):
        f = hz(note) if isinstance(note, str) else note
        self.add(start, dur, ["sine", f], vol, 0.002, dur * 0.95, "l")
        self.add(start, dur * 0.6, ["sine", f * 2.0], vol * 0.35, 0.002, dur * 0.55, "l")
        self.add(start, dur * 0.3, ["sine", f * 3.01], vol * 0.15, 0.001, dur * 0.28, "l")

    def brass(self, start, note, dur, vol=0.5, cutoff=2600):
        f = hz(note)
        fx = ["lowpass", cutoff, "lowpass", cutoff]
        self.add(start, dur, ["sawtooth", f], vol, 0.018, min(0.08, dur * 0.5), "h", fx)
        self.add(start, dur, ["sawtooth", f * 1.006], vol * 0.7, 0.025, min(0.08, dur * 0.5), "h", fx)
        self.add(start, dur, ["square", f / 2], vol * 0.25, 0.02, min(0.08, dur * 0.5), "h", fx)

    def pluck(self, start, note, dur=0.35, vol=0.5):
        self.add(start, dur, ["pluck", hz(note)], vol, 0.001, dur * 0.5, "q")

    def bass(self, start, note, dur, vol=0.7):
        f = hz(note)
        self.add(start, dur, ["triangle", f], vol, 0.005, min(0.06, dur * 0.4), "q", ["lowpass", 900])
        self.add(start, dur, ["square", f], vol * 0.25, 0.005, min(0.06, dur * 0.4), "q", ["lowpass", 600])

    def kick(self, start, vol=0.9):
        self.add(start, 0.22, ["sine", "150:42"], vol, 0.001, 0.2, "l")

    def snare(self, start, vol=0.5):
        self.add(start, 0.16, ["whitenoise"], vol, 0.001, 0.15, "l", ["highpass", 900, "lowpass", 7000])
        self.add(start, 0.09, ["sine", "230:180"], vol * 0.6, 0.001, 0.08, "l")

    def hat(self, start, vol=0.18, dur=0.045):
        self.add(start, dur, ["whitenoise"], vol, 0.001, dur * 0.95, "l", ["highpass", 7500])

    def crash(self, start, dur=1.4, vol=0.35):
        self.add(start, dur, ["whitenoise"], vol, 0.002, dur * 0.97, "l", ["highpass", 4500])

    # ---- output -------------------------------------------------------------
    def render(self, out, fx=(), length=None):
        mixed = os.path.join(self.tmp, "mix.wav")
        if len(self.parts) == 1:
            shutil.copy(self.parts[0], mixed)
        else:
            sox("-m", *self.parts, "-e", "floating-point", "-b", 32, mixed)
        # room for the reverb's tail, then cut to the sound's length
        finished = os.path.join(self.tmp, "fx.wav")
        tail = ["trim", 0, length] if length else []
        sox(mixed, "-e", "floating-point", "-b", 32, finished, "pad", 0, 0.5, *fx, *tail)
        # normalise in a pass of its own so that the peak lands exactly
        sox(finished, "-r", RATE, "-c", 1, "-e", "signed-integer", "-b", 16, out, "gain", "-n", PEAK_DB)
        for p in self.parts:
            os.remove(p)
        os.remove(mixed)
        os.remove(finished)
        self.parts = []


SOUNDS = []


def sound(name, what):
    def reg(fn):
        SOUNDS.append((name, fn, what))
        return fn

    return reg


@sound("apparition_4_videos", "the four askers appear: a shimmering arpeggio")
def faces_shown(s, out):
    for i, n in enumerate(["C6", "E6", "G6", "C7", "E7", "G7"]):
        s.bell(i * 0.065, n, 0.55, 0.55 - i * 0.04)
    s.add(0.0, 0.8, ["sine", hz("C8")], 0.08, 0.2, 0.5, "h", ["tremolo", 18, 90])
    s.render(out, ["reverb", 45, 50, 70, "fade", "q", 0, 0.85, 0.2], 0.85)


@sound("video_choisie", "an asker is chosen: a pop")
def face_selected(s, out):
    s.add(0.0, 0.085, ["sine", "380:1500"], 1.0, 0.002, 0.06)
    s.add(0.0, 0.06, ["triangle", "760:3000"], 0.3, 0.002, 0.05)
    s.add(0.0, 0.012, ["whitenoise"], 0.25, 0.0005, 0.011, "l", ["highpass", 2500])
    s.render(out, ["reverb", 15, 50, 30], 0.16)


@sound("gain_selectionne", "a bet is chosen: two chips clacking")
def bet_selected(s, out):
    for t, v in ((0.0, 1.0), (0.06, 0.75)):
        s.add(t, 0.025, ["whitenoise"], v, 0.0005, 0.024, "l", ["bandpass", 3300, "1.2q"])
        s.add(t, 0.16, ["sine", 2890], v * 0.35, 0.001, 0.155, "l")
        s.add(t, 0.11, ["sine", 4410], v * 0.2, 0.001, 0.105, "l")
        s.add(t, 0.05, ["sine", 1450], v * 0.25, 0.001, 0.045, "l")
    s.render(out, ["reverb", 20, 50, 25], 0.32)


@sound("apparition_enonce", "the question appears: a swoosh")
def question_shown(s, out):
    s.add(0.0, 0.5, ["brownnoise", "synth", 0.5, "sine", "amod", "250-3200"], 1.0, 0.18, 0.3, "h")
    s.add(0.05, 0.4, ["pinknoise"], 0.25, 0.15, 0.25, "h", ["highpass", 3000])
    s.render(out, ["reverb", 30, 50, 60], 0.6)


@sound("apparition_des_lettres_abcd", "the four answers appear: a short blip")
def answers_shown(s, out):
    s.add(0.0, 0.05, ["square", hz("E6")], 0.5, 0.002, 0.02, "q", ["lowpass", 4000])
    s.add(0.05, 0.08, ["square", hz("A6")], 0.5, 0.002, 0.06, "q", ["lowpass", 4000])
    s.add(0.0, 0.13, ["sine", hz("A5")], 0.4, 0.002, 0.1)
    s.render(out, ["reverb", 15, 50, 25], 0.16)


@sound("reponse_choisie", "an answer is pressed: a soft click")
def answer_selected(s, out):
    s.add(0.0, 0.055, ["sine", "1100:620"], 1.0, 0.001, 0.05, "l")
    s.add(0.0, 0.02, ["triangle", 2400], 0.2, 0.0005, 0.018, "l")
    s.render(out, ["lowpass", 3500], 0.07)


@sound("gain_gagne", "a bet is won: a bright rising chord")
def bet_won(s, out):
    for i, n in enumerate(["C5", "E5", "G5", "C6"]):
        s.brass(i * 0.06, n, 0.09, 0.35, 3800)
    for n in ("C6", "E6", "G6"):
        s.brass(0.24, n, 0.7, 0.28, 4200)
        s.bell(0.24, n, 0.8, 0.3)
    for i, n in enumerate(["C7", "G7", "C8"]):
        s.bell(0.34 + i * 0.09, n, 0.45, 0.18)
    s.render(out, ["reverb", 40, 50, 60, "fade", "q", 0, 1.1, 0.3], 1.1)


@sound("gain_perdu", "a bet is lost: a descending buzz")
def bet_lost(s, out):
    for i, (a, b) in enumerate(((196.0, 185.0), (185.0, 174.6))):
        s.add(i * 0.24, 0.22, ["sawtooth", "%g:%g" % (a, b)], 0.55, 0.01, 0.05, "h", ["lowpass", 1600])
        s.add(i * 0.24, 0.22, ["square", "%g:%g" % (a / 2, b / 2)], 0.3, 0.01, 0.05, "h", ["lowpass", 900])
    s.add(0.48, 0.55, ["sawtooth", "174.6:98"], 0.6, 0.01, 0.3, "h", ["lowpass", 1400, "tremolo", 7, 60])
    s.add(0.48, 0.55, ["square", "87.3:49"], 0.35, 0.01, 0.3, "h", ["lowpass", 800])
    s.render(out, ["overdrive", 6, "reverb", 25, 50, 40], 1.05)


@sound("jingle_findemanche", "introduction of a round: a short jingle")
def round_jingle(s, out):
    b = 0.15
    for t, n, d in ((0, "G4", 1), (1, "C5", 1), (2, "E5", 1), (3, "G5", 1.5), (4.5, "E5", 0.5), (5, "G5", 1)):
        s.brass(t * b, n, d * b * 0.95, 0.5)
    for n in ("E5", "G5", "C6"):
        s.brass(6 * b, n, 1.5, 0.4)
    s.bell(6 * b, "C7", 1.2, 0.25)
    s.bell(6 * b, "G6", 1.2, 0.2)
    for t, n, seconds in ((0, "C3", 2 * b), (3, "G2", 2 * b), (6, "C3", 1.4)):
        s.bass(t * b, n, seconds, 0.7)
    for t in (0, 3):
        s.kick(t * b)
    s.snare(2 * b)
    s.snare(4.5 * b, 0.35)
    s.snare(5 * b, 0.4)
    s.snare(5.5 * b, 0.45)
    s.kick(6 * b)
    s.crash(6 * b, 1.5)
    s.render(out, ["reverb", 35, 50, 60, "fade", "q", 0, 2.5, 0.6], 2.5)


@sound("generique_fin", "launch of the app: the show's little fanfare")
def theme(s, out):
    q = 60.0 / 132.0  # one beat
    melody = [
        (0, 0.5, "G4"), (0.5, 0.5, "C5"), (1, 0.5, "E5"), (1.5, 0.5, "G5"), (2, 1, "C6"), (3, 0.5, "A5"), (3.5, 0.5, "G5"),
        (4, 0.5, "F5"), (4.5, 0.5, "A5"), (5, 1, "C6"), (6, 0.5, "D6"), (6.5, 0.5, "C6"), (7, 1, "A5"),
        (8, 0.5, "G5"), (8.5, 0.5, "E5"), (9, 0.5, "G5"), (9.5, 0.5, "D6"), (10, 1.9, "C6"),
    ]
    for t, d, n in melody:
        s.brass(t * q, n, d * q * 0.92, 0.5, 3200)
        s.pluck(t * q, n, min(0.4, d * q), 0.2)
    chords = [(0, 2, ("C4", "E4", "G4")), (2, 2, ("C4", "E4", "G4")), (4, 2, ("F4", "A4", "C5")), (6, 2, ("F4", "A4", "C5")),
              (8, 2, ("G4", "B4", "D5")), (10, 1.9, ("E4", "G4", "C5"))]
    for t, d, notes in chords:
        for n in notes:
            s.brass(t * q, n, d * q * 0.9, 0.17, 1800)
    bass = [("C3", 0), ("C3", 1), ("G2", 2), ("C3", 3), ("F2", 4), ("F2", 5), ("C3", 6), ("F2", 7), ("G2", 8), ("G2", 9)]
    for n, t in bass:
        s.bass(t * q, n, q * 0.45, 0.6)
        s.bass((t + 0.5) * q, n[:-1] + str(int(n[-1]) + 1), q * 0.4, 0.35)
    s.bass(10 * q, "C3", 1.9 * q, 0.7)
    for beat in range(11):
        s.kick(beat * q)
        if beat % 2 == 1 and beat != 9:
            s.snare(beat * q)
        s.hat((beat + 0.5) * q)
    for t in (9.0, 9.5, 9.75):
        s.snare(t * q, 0.45)
    s.crash(0.0, 1.6, 0.3)
    s.crash(10 * q, 1.3, 0.35)
    s.bell(10 * q, "C7", 1.0, 0.2)
    s.bell(10 * q, "E7", 1.0, 0.15)
    s.render(out, ["reverb", 25, 50, 50, "fade", "q", 0.0, 12 * q, 0.5], 12 * q)


def main():
    out_dir = os.path.join(sys.argv[1], "sounds")
    only = set(sys.argv[2:])
    os.makedirs(out_dir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="qz-sounds-")
    try:
        for name, fn, _ in SOUNDS:
            if only and name not in only:
                continue
            fn(Score(tmp), os.path.join(out_dir, name + ".wav"))
            print("sounds/%s.wav" % name)
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
