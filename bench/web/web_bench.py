#!/usr/bin/env python3
"""The web app's figures in headless chromium against a real quizoria-server on 127.0.0.1
(bench/web/run.sh prints them beside their goals). Prints one "name value" line per figure:
  cold_ms     navigation to the menu's first frame, first visit (fresh profile; median of 3)
  cached_ms   the same with the service worker's cache (a second start; median of 3)
  first_visit_mb   what a first visit downloads, compressed (page, js, wasm, assets)
  frame_p99_ms     frame time p99 (the device's frame: loop, drawing, copy to the canvas) over
                   8 s of the answer screen's countdown in a solo game, 390 x 844 at device
                   pixel ratio 3 (and its median, frame_p50_ms)
  recognition_ms   compute of one recognition of 5 s of the demo broadcast in the page (its
                   match run step by step as the page's recogniser runs it; median of 3), with
  recognition_longest_step_ms  its longest step (the most a frame carries; median of the 3)
usage: web_bench.py QUIZORIA_SERVER WWW_DIR [EPISODE_DIR]
"""
import base64
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "web"))
import webapp  # noqa: E402


def first_visit_bytes(base, www):
    files = open(os.path.join(www, "files.js")).read()
    names = ["", "files.js", "sw.js"] + re.findall(r'": "([^"]+)"', files)
    total = 0
    for name in names:
        request = urllib.request.Request(base + name, headers={"Accept-Encoding": "gzip"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            total += len(answer.read())
    return total


def first_frame_ms(tab, base):
    tab.open_app(base)
    tab.poll("Module.qzFirstFrameMs > 0", 60)
    return tab.js("Module.qzFirstFrameMs")


def timecode_ms(tc, fps=25):
    h, m, s, f = (int(x) for x in re.split(r"[:.]", tc))
    return ((h * 60 + m) * 60 + s) * 1000 + f * 1000 / fps


MEASURE = """(() => {
  const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  Module.FS.writeFile('/tmp/bench.fpr', bytes(%s));
  const pcm = new Int16Array(bytes(%s).buffer);
  const heap = typeof HEAPF32 !== 'undefined' ? HEAPF32 : Module.HEAPF32;
  const at = Module._malloc(pcm.length * 4);
  for (let i = 0; i < pcm.length; ++i) heap[(at >> 2) + i] = pcm[i] / 32768;
  const path = allocateUTF8('/tmp/bench.fpr');
  const out = Module._qz_measure_recognition(path, at, pcm.length);
  const text = UTF8ToString(out);
  Module._free(out); Module._free(path); Module._free(at);
  return JSON.parse(text);
})()"""


def recognition(tab, episode):
    """One recognition of 5 s heard from the demo broadcast at its third question."""
    script = json.load(open(os.path.join(episode, "script.json"), encoding="utf-8"))
    start_ms = timecode_ms(script["stage"]["section"][2]["displayQuestion"])
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "heard.wav")
        # The page's microphone hears at the recogniser's 8 kHz.
        subprocess.run(["sox", os.path.join(episode, "broadcast.wav"), "-r", "8000", "-c", "1",
                        "-b", "16", wav, "trim", f"{start_ms / 1000:.3f}", "5"], check=True)
        with wave.open(wav) as w:
            pcm = w.readframes(w.getnframes())
    fpr = open(os.path.join(episode, "episode.fpr"), "rb").read()
    runs = []
    for _ in range(3):
        r = tab.js(MEASURE % (json.dumps(base64.b64encode(fpr).decode()),
                              json.dumps(base64.b64encode(pcm).decode())))
        if not r or "error" in r:
            raise RuntimeError(f"the page's recognition failed: {r}")
        runs.append(r)
    last = runs[-1]
    print("recognition_steps_ms " + " ".join(f"{ms:.1f}" for ms in last["stepsMs"]), flush=True)
    print(f"recognition_ms {statistics.median(r['ms'] for r in runs):.1f}", flush=True)
    print(f"recognition_longest_step_ms {statistics.median(r['longestStepMs'] for r in runs):.2f}",
          flush=True)
    print(f"recognition_steps {last['steps']}", flush=True)
    print(f"recognition_position_error_ms "
          f"{abs(last['positionMs'] - (start_ms + 5000)) if last['recognised'] else -1:.0f}",
          flush=True)
    print(f"recognition_recognised {1 if all(r['recognised'] for r in runs) else 0}", flush=True)


def main():
    server, www = sys.argv[1:3]
    episode = sys.argv[3] if len(sys.argv) > 3 else None
    if webapp.needs_chromium():
        print("SKIP " + webapp.needs_chromium())
        return 77
    signal.alarm(600)
    session = webapp.Session()
    try:
        srv, base = session.start_server(server, www)
        print(f"first_visit_mb {first_visit_bytes(base, www) / 1e6:.2f}", flush=True)
        cold, cached = [], []
        for run in range(3):
            # A fresh browser profile is a first visit: nothing kept, no service worker.
            tab = session.start_chromium(profile=f"profile-{run}")
            tab.set_size(webapp.TALL)
            cold.append(first_frame_ms(tab, base))
            tab.poll("navigator.serviceWorker.controller !== null", 60)
            cached.append(first_frame_ms(tab, base))
            if run < 2:
                session.stop(session.processes[-1])
        print(f"cold_ms {statistics.median(cold):.0f}", flush=True)
        print(f"cached_ms {statistics.median(cached):.0f}", flush=True)

        # A solo game up to the answer screen's countdown; its frame times over 8 s.
        tab.wait_text("JOUER", listening=True)
        tab.tap_text("JOUER")
        s = tab.wait_until("the game's start", lambda s: s["alert"] or
                           s["scene"] == "scene_choose_person", 60)
        if s["alert"]:
            tab.tap_text("Non")
        tab.wait_scene("scene_choose_person")
        askers = {a["name"] for a in json.load(open(os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "content",
            "askers.json"), encoding="utf-8"))}
        asker = tab.wait_until("the askers", lambda s: any(
            t["text"] in askers and t["listens"] for t in s["texts"]), 60)
        asker = next(t["text"] for t in asker["texts"] if t["text"] in askers)
        tab.tap_text(asker)
        tab.wait_scene("scene_answer_question", timeout_s=60)
        # The countdown starts once the question and its four answers are in (about 6.5 s
        # after the screen opens; its label says 10" from the start): its frames are the ones
        # measured, as the desktop and app benches measure them, from its first second on, 8
        # of its 10 s.
        tab.wait_until("the countdown", lambda s: any(
            re.fullmatch(r'[1-9]"', t["text"]) for t in s["texts"]), 60)
        tab.js("Module.qzFrameTimes = []")
        end = time.monotonic() + 8
        while time.monotonic() < end:
            time.sleep(0.5)
        times = sorted(tab.js("Module.qzFrameTimes"))
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else -1
        p50 = times[len(times) // 2] if times else -1
        print(f"frame_p99_ms {p99:.2f}", flush=True)
        print(f"frame_p50_ms {p50:.2f}", flush=True)
        print(f"frames_measured {len(times)}", flush=True)
        if episode:
            recognition(tab, episode)
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
