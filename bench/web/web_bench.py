#!/usr/bin/env python3
"""The web app's figures in headless chromium against a real quizoria-server on 127.0.0.1
(bench/web/run.sh prints them beside their goals). Prints one "name value" line per figure:
  cold_ms     navigation to the menu's first frame, first visit (fresh profile; median of 3)
  cached_ms   the same with the service worker's cache (a second start; median of 3)
  first_visit_mb   what a first visit downloads, compressed (page, js, wasm, assets)
  frame_p99_ms     frame time p99 (the device's frame: loop, drawing, copy to the canvas) on the
                   answer screen of a solo game, 390 x 844 at device pixel ratio 3 (and its
                   median, frame_p50_ms)
usage: web_bench.py QUIZORIA_SERVER WWW_DIR
"""
import json
import os
import re
import signal
import statistics
import sys
import time
import urllib.request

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


def main():
    server, www = sys.argv[1:3]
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
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
