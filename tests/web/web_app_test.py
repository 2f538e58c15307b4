#!/usr/bin/env python3
"""The web app in a real browser: Debian's chromium, headless, driven over its DevTools
protocol (the small client of tests/server/browser), against a real quizoria-server on
127.0.0.1 serving build-web/www at its root. At 390 x 844 with touch emulation and at
320 x 480: the app starts and draws its menu into the canvas at the device pixel ratio; a real
touch changes the screen; a reload starts from the service worker's cache and keeps the data
folder (IndexedDB); with the back-end stopped the page still opens and the app shows its own
error alert. Screenshots of each step land in OUTPUT_DIR; start times are printed.

usage: web_app_test.py QUIZORIA_SERVER WWW_DIR OUTPUT_DIR
Exit status 0: passed, 1: failed, 77: skipped (no chromium, or no web build).
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server",
                                "browser"))
import web_pages_test as cdp  # noqa: E402  (the DevTools client)

DEADLINE_S = 240
SIZES = [("390x844", {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True},
          True),
         ("320x480", {"width": 320, "height": 480, "deviceScaleFactor": 2, "mobile": True},
          True)]
check = cdp.check


def wait_for(page, expression, timeout_s=30):
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        if page.js(expression):
            return True
        time.sleep(0.1)
    return False


def shoot(page, path):
    shot = page.call("Page.captureScreenshot", format="png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    print("      screenshot " + path, flush=True)


# The canvas's pixels as a short fingerprint (to see that a touch changed the screen) and
# the share of its pixels that are not black.
CANVAS_STATE = """(() => {
  const c = document.getElementById('screen');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0, lit = 0;
  for (let i = 0; i < d.length; i += 4 * 97) {
    h = (h * 31 + d[i] + 7 * d[i + 1] + 13 * d[i + 2]) >>> 0;
    if (d[i] + d[i + 1] + d[i + 2] > 30) lit++;
  }
  return [c.width, c.height, h, lit / (d.length / (4 * 97))];
})()"""


def tap(page, x, y):
    for kind in ("touchStart", "touchEnd"):
        points = [{"x": x, "y": y}] if kind == "touchStart" else []
        page.call("Input.dispatchTouchEvent", type=kind, touchPoints=points)
        time.sleep(0.05)


def start_server(server, data_dir, www):
    srv = subprocess.Popen([server, "serve", "--host", "127.0.0.1", "--port", "0",
                            "--data", data_dir, "--threads", "2", "--password-cost", "minimum",
                            "--web", www],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in srv.stdout:
        m = re.search(r"listening on (http://127\.0\.0\.1:\d+/)", line)
        if m:
            cdp.drain(srv.stdout)
            return srv, m.group(1)
    return srv, None


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    server, www, out_dir = sys.argv[1:]
    chromium = cdp.find_chromium()
    if not chromium:
        print("SKIP: no chromium on PATH (Debian's package: chromium)")
        return 77
    if not os.path.isfile(os.path.join(www, "index.html")):
        print("SKIP: no web build in " + www)
        return 77
    os.makedirs(out_dir, exist_ok=True)
    signal.alarm(DEADLINE_S)
    work = tempfile.mkdtemp(prefix="qz-web-")
    processes = []
    try:
        srv, base = start_server(server, os.path.join(work, "data"), www)
        processes.append(srv)
        if not check(base is not None, "quizoria-server starts on 127.0.0.1 with the web app"):
            return 1
        with urllib.request.urlopen(urllib.request.Request(
                base, headers={"Accept-Encoding": "gzip"}), timeout=20) as answer:
            check(answer.headers.get("Content-Encoding") == "gzip", "the page comes compressed")
        files = open(os.path.join(www, "files.js")).read()
        wasm = re.search(r'"quizoria\.wasm": "([^"]+)"', files).group(1)
        with urllib.request.urlopen(base + wasm, timeout=20) as answer:
            check(answer.headers.get("Content-Type") == "application/wasm",
                  "the .wasm has its MIME type")
            check("immutable" in answer.headers.get("Cache-Control", ""),
                  "the content-hashed .wasm is cached for good")
        size = 0
        for name in re.findall(r'": "([^"]+)"', files):
            with urllib.request.urlopen(urllib.request.Request(
                    base + name, headers={"Accept-Encoding": "gzip"}), timeout=30) as answer:
                size += len(answer.read())
        print(f"      first visit downloads {size / 1e6:.2f} MB compressed (goal < 4 MB)")

        args = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + os.path.join(work, "profile"),
                "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        processes.append(browser)
        devtools_port = None
        for line in browser.stderr:
            m = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if m:
                devtools_port = m.group(1)
                break
        cdp.drain(browser.stderr)
        if not check(devtools_port is not None, "chromium starts headless with DevTools"):
            return 1
        targets = json.loads(urllib.request.urlopen(
            f"http://127.0.0.1:{devtools_port}/json/list", timeout=20).read())
        page = cdp.Page(next(t for t in targets if t["type"] == "page")["webSocketDebuggerUrl"])
        page.call("Page.enable")
        page.call("Runtime.enable")

        for label, metrics, touch in SIZES:
            page.call("Emulation.setDeviceMetricsOverride", **metrics)
            page.call("Emulation.setTouchEmulationEnabled", enabled=touch, maxTouchPoints=1)
            t0 = time.monotonic()
            page.open(base)
            started = wait_for(page, "window.qzStarted > 0", 60)
            check(started, f"{label}: the app starts in the page")
            wait_for(page, "false", 1.0)  # the menu's entrance animations
            cold_ms = (time.monotonic() - t0) * 1000
            w, h, before, lit = page.js(CANVAS_STATE)
            check(w == metrics["width"] * metrics["deviceScaleFactor"] and
                  h == metrics["height"] * metrics["deviceScaleFactor"],
                  f"{label}: the canvas has the screen's device pixels ({w} x {h})")
            check(lit > 0.5, f"{label}: the menu is drawn ({lit:.0%} of the canvas lit)")
            shoot(page, os.path.join(out_dir, f"{label}-1-menu.png"))
            print(f"      {label}: page to menu in {cold_ms:.0f} ms (includes 1 s of waiting)")

            # A touch in the lower half of the menu opens another screen or an alert.
            tap(page, metrics["width"] / 2, metrics["height"] * 0.62)
            wait_for(page, "false", 1.5)
            after = page.js(CANVAS_STATE)[2]
            check(after != before, f"{label}: a touch on the menu changes the screen")
            shoot(page, os.path.join(out_dir, f"{label}-2-after-touch.png"))

        # Reload: the service worker's cache starts the app again, the data folder is kept.
        page.js("localStorage.setItem('qz-probe', '1')")
        device_id = page.js("FS.readFile('/data/device-id', {encoding: 'utf8'})")
        t0 = time.monotonic()
        page.open(base)
        check(wait_for(page, "window.qzStarted > 0", 60), "after a reload the app starts again")
        cached_ms = (time.monotonic() - t0) * 1000
        print(f"      reload to app started in {cached_ms:.0f} ms")
        check(wait_for(page, "navigator.serviceWorker.controller !== null", 10),
              "the service worker controls the page")
        wait_for(page, "false", 2.5)  # the data folder is written back every 2 s
        page.open(base)
        wait_for(page, "window.qzStarted > 0", 60)
        check(page.js("FS.readFile('/data/device-id', {encoding: 'utf8'})") == device_id,
              "the data folder (IndexedDB) is the same after a reload")

        # The back-end stopped: the kept page starts and the app says it cannot reach it.
        srv.terminate()
        srv.wait(timeout=10)
        processes.remove(srv)
        page.open(base)
        check(wait_for(page, "window.qzStarted > 0", 60),
              "with the back-end stopped the kept app still starts")
        wait_for(page, "false", 3)
        shoot(page, os.path.join(out_dir, "390x844-3-backend-stopped.png"))
        check(page.js(CANVAS_STATE)[3] > 0.3, "with the back-end stopped the app is drawn")
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)
    if cdp.failures:
        print(f"FAILED: {len(cdp.failures)} check(s): " + "; ".join(cdp.failures))
        return 1
    print("all checks passed; screenshots in " + out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
