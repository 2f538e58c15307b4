"""What the browser tests of the web app share: a real quizoria-server on 127.0.0.1 serving the
built app, Debian's chromium started headless, and a tab that finds and touches what the app
draws the way a player would (Module.qzScreen() lists the visible texts and where a tap on each
lands). The DevTools client itself is the one of tests/server/browser/web_pages_test.py.

Every wait is bounded and polls what the app shows; nothing asserts on elapsed time.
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

check = cdp.check
failures = cdp.failures
SKIPPED = 77

# The two phone sizes: a tall phone with touch emulation, and the smallest supported screen.
TALL = ("390x844", {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
SMALL = ("320x480", {"width": 320, "height": 480, "deviceScaleFactor": 2, "mobile": True})
SIZES = [TALL, SMALL]


class Failed(Exception):
    """A step the rest of the test depends on did not happen."""


class Session:
    """The processes and the scratch folder of one test; everything stops in close()."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="qz-web-")
        self.processes = []

    def start_server(self, server, www, data_name="data", extra=()):
        data = os.path.join(self.work, data_name)
        srv = subprocess.Popen([server, "serve", "--host", "127.0.0.1", "--port", "0",
                                "--data", data, "--threads", "2", "--password-cost", "minimum",
                                "--web", www, "--confirm-registrations", "off", *extra],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.processes.append(srv)
        for line in srv.stdout:
            m = re.search(r"listening on (http://127\.0\.0\.1:\d+/)", line)
            if m:
                cdp.drain(srv.stdout)
                return srv, m.group(1)
        raise Failed("quizoria-server did not start")

    def stop(self, process):
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=20)
        self.processes.remove(process)

    def start_chromium(self, extra_args=(), profile="profile"):
        args = [cdp.find_chromium(), "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--autoplay-policy=user-gesture-required",
                "--user-data-dir=" + os.path.join(self.work, profile),
                "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                *extra_args, "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        self.processes.append(browser)
        port = None
        for line in browser.stderr:
            m = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if m:
                port = m.group(1)
                break
        cdp.drain(browser.stderr)
        if port is None:
            raise Failed("chromium did not start headless with DevTools")
        self.devtools_port = port
        return self.tab()

    def tab(self, new=False):
        """The first tab, or a new one."""
        base = f"http://127.0.0.1:{self.devtools_port}"
        if new:
            request = urllib.request.Request(base + "/json/new?about:blank", method="PUT")
            target = json.loads(urllib.request.urlopen(request, timeout=30).read())
        else:
            targets = json.loads(urllib.request.urlopen(base + "/json/list", timeout=30).read())
            target = next(t for t in targets if t["type"] == "page")
        return AppTab(target["webSocketDebuggerUrl"])

    def private_tab(self):
        """A tab in a browser context of its own: its storage (IndexedDB, the service worker,
        cookies) is not shared with any other tab, so it is a second phone."""
        base = f"http://127.0.0.1:{self.devtools_port}"
        version = json.loads(urllib.request.urlopen(base + "/json/version", timeout=30).read())
        if not hasattr(self, "browser"):
            self.browser = cdp.Page(version["webSocketDebuggerUrl"])
        context = self.browser.call("Target.createBrowserContext")["browserContextId"]
        target = self.browser.call("Target.createTarget", url="about:blank",
                                   browserContextId=context)["targetId"]
        return AppTab(f"ws://127.0.0.1:{self.devtools_port}/devtools/page/{target}")

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.work, ignore_errors=True)


def norm(text):
    """A text as the tests compare it: no-break spaces and line breaks as plain spaces."""
    return text.replace("\u00a0", " ").replace("\n", " ")


def begin(doc, deadline_s):
    """The script's four arguments (the last one the screenshots' folder, made here), with
    the test's deadline armed; or None and the exit code: 2 for a wrong call, SKIPPED
    without chromium."""
    if len(sys.argv) != 5:
        print(doc)
        return None, 2
    reason = needs_chromium()
    if reason:
        print("SKIP: " + reason)
        return None, SKIPPED
    os.makedirs(sys.argv[4], exist_ok=True)
    signal.alarm(deadline_s)
    return sys.argv[1:], None


def needs_chromium():
    """None when chromium is there; else the reason the test is skipped."""
    if not cdp.find_chromium():
        return "no chromium on PATH (Debian's package: chromium)"
    return None


class AppTab(cdp.Page):
    """A tab with the web app: what it shows, touches and typed text."""

    def __init__(self, ws_url):
        super().__init__(ws_url)
        self.size = None
        self.call("Page.enable")
        self.call("Runtime.enable")

    # ---- the phone ------------------------------------------------------------------------
    def set_size(self, size):
        label, metrics = size
        self.size = size
        self.call("Emulation.setDeviceMetricsOverride", **metrics)
        self.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
        if self.js("window.qzStarted > 0"):
            self.settle()

    def open_app(self, url, timeout_s=90):
        self.open(url)
        if not self.poll("window.qzStarted > 0", timeout_s):
            raise Failed("the app did not start in the page at " + url)

    def poll(self, expression, timeout_s):
        end = time.monotonic() + timeout_s
        while True:
            if self.js(expression):
                return True
            if time.monotonic() > end:
                return False
            time.sleep(0.15)

    # ---- what the app shows ---------------------------------------------------------------
    def screen(self):
        return self.js("Module.qzScreen ? Module.qzScreen() : null") or {
            "scene": "", "overlay": "", "alert": None, "texts": []}

    def texts(self):
        return [t["text"] for t in self.screen()["texts"]]

    def wait_until(self, what, predicate, timeout_s=60):
        """Polls the screen until predicate(screen) is true; returns that screen."""
        end = time.monotonic() + timeout_s
        while True:
            s = self.screen()
            if predicate(s):
                return s
            if time.monotonic() > end:
                raise Failed(f"{what} did not happen within {timeout_s} s; the screen is "
                             f"{s['scene']}, alert {s['alert']}, showing "
                             f"{[t['text'] for t in s['texts']][:15]}")
            time.sleep(0.15)

    def wait_text(self, text, contains=False, timeout_s=60, listening=False):
        def found(s):
            return next((t for t in s["texts"]
                         if (text in t["text"] if contains else t["text"] == text) and
                         (t["listens"] or not listening)), None)
        s = self.wait_until(f'"{text}" shown', lambda s: found(s) is not None, timeout_s)
        return found(s)

    def wait_scene(self, name, timeout_s=60):
        return self.wait_until("the screen " + name, lambda s: s["scene"] == name, timeout_s)

    def wait_alert(self, title, timeout_s=60):
        s = self.wait_until(f'the alert "{title}"',
                            lambda s: s["alert"] and s["alert"]["title"] == title, timeout_s)
        return s["alert"]

    # ---- input ----------------------------------------------------------------------------
    def touch(self, x, y):
        """A real touch (start, end) at a point of the page in CSS pixels."""
        self.call("Input.dispatchTouchEvent", type="touchStart",
                  touchPoints=[{"x": x, "y": y, "id": 1}])
        self.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def tap_text(self, text, contains=False, timeout_s=60):
        """Touches a visible text once something takes a touch there and it has stopped
        moving (screens slide and bars grow while they open)."""
        end = time.monotonic() + timeout_s
        last = None
        while True:
            t = self.wait_text(text, contains, max(1, end - time.monotonic()), listening=True)
            if last and abs(t["x"] - last["x"]) < 0.5 and abs(t["y"] - last["y"]) < 0.5:
                self.touch(t["x"], t["y"])
                return t
            last = t
            time.sleep(0.15)

    def tap_id(self, object_id, timeout_s=60):
        """Touches the visible object with this id once it has stopped moving."""
        point = self.stable_point(f"Module.qzId({json.dumps(object_id)})", object_id, timeout_s)
        self.touch(point["x"], point["y"])

    def changed(self, predicate, timeout_s=20):
        """True once predicate(screen) holds, False after timeout_s."""
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            if predicate(self.screen()):
                return True
            time.sleep(0.15)
        return False

    def stable_point(self, expression, what, timeout_s):
        """The point an expression gives once it is the same twice in a row."""
        end = time.monotonic() + timeout_s
        last = None
        while True:
            point = self.js(expression)
            if point and last and abs(point["x"] - last["x"]) < 0.5 and \
                    abs(point["y"] - last["y"]) < 0.5:
                return point
            last = point
            if time.monotonic() > end:
                raise Failed(f"no {what} within {timeout_s} s")
            time.sleep(0.15)

    def type_into(self, field, text, timeout_s=60):
        """Touches the field (its HTML input opens over it) and types into it."""
        end = time.monotonic() + timeout_s
        while True:
            point = self.stable_point(f"Module.qzField({json.dumps(field)})", "field " + field,
                                      timeout_s)
            self.touch(point["x"], point["y"])
            if self.poll("document.activeElement && document.activeElement.id === 'qz-input'",
                         5):
                break
            if time.monotonic() > end:
                raise Failed(f"the field {field} got no HTML input")
        self.call("Input.insertText", text=text)

    def press_return(self):
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter",
                      windowsVirtualKeyCode=13, nativeVirtualKeyCode=13)

    # ---- screenshots ----------------------------------------------------------------------
    def settle(self):
        """Waits until the canvas has the size of the phone and two frames were drawn at it
        (where a text is on the page depends on the canvas's size)."""
        label, m = self.size
        self.poll(f"(() => {{ const c = document.getElementById('screen'); return "
                  f"c.width === {m['width'] * m['deviceScaleFactor']} && "
                  f"c.height === {m['height'] * m['deviceScaleFactor']}; }})()", 20)
        self.call("Runtime.evaluate", awaitPromise=True, expression=(
            "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"))

    def shoot(self, out_dir, name, both_sizes=True):
        """A screenshot at the current size and, when asked, also at the other phone size
        (the page letterboxes the same content; the size is then set back)."""
        current = self.size
        sizes = [current] + ([s for s in SIZES if s != current] if both_sizes else [])
        for size in sizes:
            if size != self.size:
                self.set_size(size)
            shot = self.call("Page.captureScreenshot", format="png")
            path = os.path.join(out_dir, f"{size[0]}-{name}.png")
            with open(path, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        if self.size != current:
            self.set_size(current)
        print("      screenshots " + name, flush=True)


def tap_until(tab, text, predicate, timeout_s=60):
    """Touches a text until predicate(screen) holds (a touch can land before the screen takes
    touches: while it slides in, or before the rooms service answered)."""
    end = time.monotonic() + timeout_s
    while not predicate(tab.screen()):
        if time.monotonic() > end:
            raise Failed(f'touching "{text}" did nothing within {timeout_s} s')
        try:
            tab.tap_text(text, timeout_s=max(1, end - time.monotonic()))
        except Failed:
            continue
        tab.changed(predicate, 3)


def finish(session):
    session.close()
    if failures:
        print(f"FAILED: {len(failures)} check(s): " + "; ".join(failures))
        return 1
    print("all checks passed")
    return 0
