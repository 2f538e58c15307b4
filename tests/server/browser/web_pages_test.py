#!/usr/bin/env python3
"""The server's web pages in a real browser: Debian's chromium, headless, driven over its
DevTools protocol. Starts quizoria-server on 127.0.0.1 with a fresh data folder, takes a
phone-sized screenshot of each page, and goes through a password reset from the mail in the
outbox to a sign-in with the new password; a reused or expired link must say so in French.

usage: web_pages_test.py QUIZORIA_SERVER OUTPUT_DIR
Exit status 0: passed, 1: failed, 77: skipped (no chromium on PATH).
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PHONE = {"width": 375, "height": 812, "deviceScaleFactor": 2, "mobile": True}
DEADLINE_S = 150  # the whole test, whatever happens
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


# ---- a minimal WebSocket client (RFC 6455), enough for the DevTools protocol ------------
class WebSocket:
    def __init__(self, url, timeout_s=30):
        m = re.match(r"ws://([^/:]+):(\d+)(/.*)", url)
        host, port, path = m.group(1), int(m.group(2)), m.group(3)
        if host not in ("127.0.0.1", "localhost"):
            raise RuntimeError("refusing a non-loopback DevTools address: " + url)
        self.sock = socket.create_connection((host, port), timeout=timeout_s)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed during the handshake")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("DevTools refused the WebSocket: " + head.decode(errors="replace"))

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("DevTools connection closed")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            opcode, n = b0 & 0x0F, b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            data = self._read(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            if opcode == 8:
                raise RuntimeError("DevTools closed the connection")
            if opcode == 9:  # ping
                continue
            message += data
            if b0 & 0x80:
                return message.decode()


class Page:
    """One browser tab, spoken to with DevTools commands."""

    def __init__(self, ws_url):
        self.ws = WebSocket(ws_url)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_event(self, name, timeout_s=20):
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            for i, event in enumerate(self.events):
                if event.get("method") == name:
                    del self.events[: i + 1]
                    return event
            self.events.append(json.loads(self.ws.receive()))
        raise RuntimeError("no " + name + " within " + str(timeout_s) + " s")

    def js(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def open(self, url):
        self.events.clear()
        self.call("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def _shoot(self, path, top, height):
        shot = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                         clip={"x": 0, "y": top, "width": PHONE["width"], "height": height,
                               "scale": 1})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print("      screenshot " + path, flush=True)

    def screenshot(self, path):
        """The whole page; for a page longer than the phone, also its first and last screen."""
        height = self.js("Math.ceil(document.documentElement.scrollHeight)") or PHONE["height"]
        screen = PHONE["height"]
        self._shoot(path, 0, max(height, screen))
        if height > screen:
            stem = path[:-len(".png")]
            self._shoot(stem + "-first-screen.png", 0, screen)
            self._shoot(stem + "-last-screen.png", height - screen, screen)

    def fits_the_phone(self):
        return self.js("document.documentElement.scrollWidth <= window.innerWidth")


# ---- the server and its API --------------------------------------------------------------
def api(base, route, body):
    request = urllib.request.Request(base + "api/" + route, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=20) as answer:
        return json.loads(answer.read())


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def reset_links(server, data_dir):
    listing = subprocess.run([server, "outbox", "--data", data_dir], capture_output=True,
                             text=True, timeout=30, check=True).stdout
    return re.findall(r"http://127\.0\.0\.1:\d+/password/reset\?token=[0-9a-f]{64}", listing)


def drain(stream):
    """Keeps reading a child's output so that it never blocks on a full pipe."""
    threading.Thread(target=lambda: [None for _ in stream], daemon=True).start()


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    server, out_dir = sys.argv[1], sys.argv[2]
    chromium = find_chromium()
    if not chromium:
        print("SKIP: no chromium on PATH (Debian's package: chromium)")
        return 77
    os.makedirs(out_dir, exist_ok=True)
    signal.alarm(DEADLINE_S)
    work = tempfile.mkdtemp(prefix="qz-browser-")
    processes = []
    try:
        data_dir = os.path.join(work, "data")
        srv = subprocess.Popen([server, "serve", "--host", "127.0.0.1", "--port", "0",
                                "--data", data_dir, "--threads", "2",
                                "--password-cost", "minimum", "--confirm-registrations", "off"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        processes.append(srv)
        base = None
        for line in srv.stdout:
            m = re.search(r"listening on (http://127\.0\.0\.1:\d+/)", line)
            if m:
                base = m.group(1)
                break
        drain(srv.stdout)
        if not check(base is not None, "quizoria-server starts on 127.0.0.1"):
            return 1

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
        drain(browser.stderr)
        if not check(devtools_port is not None, "chromium starts headless with DevTools"):
            return 1
        targets = json.loads(urllib.request.urlopen(
            f"http://127.0.0.1:{devtools_port}/json/list", timeout=20).read())
        page = Page(next(t for t in targets if t["type"] == "page")["webSocketDebuggerUrl"])
        page.call("Page.enable")
        page.call("Emulation.setDeviceMetricsOverride", **PHONE)

        # The static pages.
        pages = [("reglement", "webviews/reglement.html"),
                 ("quizo-reglement", "quizo/webviews/reglement.html"),
                 ("comment-jouer", "webviews/comment_jouer.html")]
        for name, path in pages:
            check(status_of(base + path) == 200, path + " answers 200")
            page.open(base + path)
            check(page.js("document.documentElement.lang") == "fr", path + " is in French")
            check(len(page.js("document.body.innerText") or "") > 300, path + " has its text")
            check(page.fits_the_phone(), path + " fits a 375 px wide screen")
            page.screenshot(os.path.join(out_dir, name + ".png"))

        # A lost password, from the app's request to a sign-in with the new one.
        email = "camille@exemple.ch"
        registered = api(base, "user/register", {
            "firstName": "Camille", "lastName": "Rochat", "pseudo": "camille",
            "email": email, "password": "ancien-secret", "age": "28", "gender": "F",
            "canton": "NE"})
        check(registered["error"] == "OK", "a player registers through the API")
        lost = api(base, "user/passwordLost", {"email": email})
        check(lost["error"] == "OK", "the lost password is asked through the API")
        links = reset_links(server, data_dir)
        if not check(len(links) == 1, "the outbox holds one reset link"):
            return 1
        link = links[0]

        page.open(link)
        check(page.js("!!document.querySelector('form #password')"), "the link opens the form")
        check("Camille" in page.js("document.body.innerText"), "the form greets the player")
        check(page.fits_the_phone(), "the reset form fits a 375 px wide screen")
        page.screenshot(os.path.join(out_dir, "reset-form.png"))

        # A mismatch first: the form says so and keeps the link usable.
        for field, text in (("password", "nouveau-secret"), ("confirmation", "autre-chose")):
            page.js(f"document.getElementById('{field}').focus()")
            page.call("Input.insertText", text=text)
        page.events.clear()
        page.js("document.getElementById('valider').click()")
        page.wait_event("Page.loadEventFired")
        mismatch = page.js("(document.getElementById('erreur') || {}).innerText") or ""
        check("ne sont pas identiques" in mismatch, "two different passwords are refused")
        page.screenshot(os.path.join(out_dir, "reset-mismatch.png"))

        for field in ("password", "confirmation"):
            page.js(f"document.getElementById('{field}').value = ''")
            page.js(f"document.getElementById('{field}').focus()")
            page.call("Input.insertText", text="nouveau-secret")
        page.events.clear()
        page.js("document.getElementById('valider').click()")
        page.wait_event("Page.loadEventFired")
        done = page.js("(document.getElementById('succes') || {}).innerText") or ""
        check("a été changé" in done, "the form confirms the new password")
        page.screenshot(os.path.join(out_dir, "reset-done.png"))

        signed_in = api(base, "user/login", {"email": email, "password": "nouveau-secret"})
        # The reset also replaced the credential (one that leaked stops working): same
        # account, new idUser.
        check(signed_in["error"] == "OK" and
              signed_in["data"]["publicId"] == registered["data"]["publicId"] and
              signed_in["data"]["idUser"] != registered["data"]["idUser"],
              "the player signs in with the new password through the API")
        old = api(base, "user/login", {"email": email, "password": "ancien-secret"})
        check(old["error"] != "OK", "the old password no longer signs in")

        page.open(link)
        used = page.js("(document.getElementById('erreur') || {}).innerText") or ""
        check("déjà servi" in used, "a reused link says it has been used already")
        check(not page.js("!!document.querySelector('form')"), "a reused link shows no form")
        page.screenshot(os.path.join(out_dir, "reset-reused.png"))

        # A link past its hour: the stored expiry is moved back instead of waiting.
        api(base, "user/passwordLost", {"email": email})
        links = reset_links(server, data_dir)
        check(len(links) == 2, "a second request adds a second link")
        db = sqlite3.connect(os.path.join(data_dir, "quizoria.sqlite"), timeout=10)
        with db:
            db.execute("UPDATE password_resets SET expires_ms = 1 WHERE used_ms = 0")
        db.close()
        page.open(links[-1])
        expired = page.js("(document.getElementById('erreur') || {}).innerText") or ""
        check("a expiré" in expired, "an expired link says it has expired")
        page.screenshot(os.path.join(out_dir, "reset-expired.png"))
        page.open(base + "password/reset?token=" + "0" * 64)
        unknown = page.js("(document.getElementById('erreur') || {}).innerText") or ""
        check("n'est pas valable" in unknown, "an unknown link says it is not valid")
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"FAILED: {len(failures)} check(s): " + "; ".join(failures))
        return 1
    print("all checks passed; screenshots in " + out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
