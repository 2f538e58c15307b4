#!/usr/bin/env python3
"""The web app's start and its session in a real browser: Debian's chromium, headless, against
a real quizoria-server on 127.0.0.1 serving build-web/www at its root. At 390 x 844 with touch
emulation and at 320 x 480 the app starts and draws its menu into the canvas at the device pixel
ratio. A player signs in through the app's form (touches, typed text), puts a photo into a
question proposal through the page's file input (the phone's camera), reloads the page and is
still signed in (the data folder kept in IndexedDB, the app from the service worker's cache);
with the back-end stopped, the kept app opens and shows its own error alert, not a blank page.
The page's microphone hears Chromium's fake capture device at the recogniser's 8 kHz.
Screenshots of each step at both sizes land in OUTPUT_DIR.

usage: web_app_test.py QUIZORIA_SERVER WWW_DIR PHOTO_JPEG OUTPUT_DIR
Exit status 0: passed, 1: failed, 77: skipped (no chromium).
"""
import json
import os
import re
import sys
import urllib.request

import webapp
from webapp import check, Failed

DEADLINE_S = 420

# The share of the canvas's pixels that are not black (a blank page is all black).
LIT = """(() => {
  const c = document.getElementById('screen');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let lit = 0;
  for (let i = 0; i < d.length; i += 4 * 97) if (d[i] + d[i + 1] + d[i + 2] > 30) lit++;
  return [c.width, c.height, lit / (d.length / (4 * 97))];
})()"""


def api(base, route, body):
    request = urllib.request.Request(base + "api/" + route, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


def served(base, www):
    with urllib.request.urlopen(urllib.request.Request(
            base, headers={"Accept-Encoding": "gzip"}), timeout=30) as answer:
        check(answer.headers.get("Content-Encoding") == "gzip", "the page comes compressed")
    files = open(os.path.join(www, "files.js")).read()
    for kind, mime in (("wasm", "application/wasm"), ("data", "application/octet-stream")):
        name = re.search(r'"quizoria\.' + kind + r'": "([^"]+)"', files).group(1)
        with urllib.request.urlopen(urllib.request.Request(
                base + name, headers={"Accept-Encoding": "gzip"}), timeout=30) as answer:
            check(answer.headers.get("Content-Type") == mime, f"the .{kind} is served as {mime}")
            check("immutable" in answer.headers.get("Cache-Control", ""),
                  f"the content-hashed .{kind} is cached for good")
            check(answer.headers.get("Content-Encoding") == "gzip",
                  f"the .{kind} comes compressed")


def main():
    args, code = webapp.begin(__doc__, DEADLINE_S)
    if args is None:
        return code
    server, www, photo, out = args
    if not check(os.path.isfile(os.path.join(www, "index.html")),
                 f"the web app is built in {www} (./quizoria.sh test builds build-web/)"):
        return 1
    session = webapp.Session()
    try:
        srv, base = session.start_server(server, www)
        served(base, www)
        # Chromium's fake microphone (a beep) stands for the phone's.
        tab = session.start_chromium(["--use-fake-ui-for-media-stream",
                                      "--use-fake-device-for-media-stream"])

        for size in webapp.SIZES:
            label, m = size
            tab.set_size(size)
            tab.open_app(base)
            tab.wait_text("JOUER", listening=True)
            w, h, lit = tab.js(LIT)
            check((w, h) == (m["width"] * m["deviceScaleFactor"],
                             m["height"] * m["deviceScaleFactor"]),
                  f"{label}: the canvas has the screen's device pixels ({w} x {h})")
            check(lit > 0.5, f"{label}: the menu is drawn ({lit:.0%} of the canvas lit)")
            tab.shoot(out, "1-menu", both_sizes=False)

        # The device's microphone (engine/web/web_microphone.cpp's page half) hears the fake
        # device at the recogniser's 8 kHz.
        check(tab.js("qz_mic_open(8000)") == 1, "the page asks for the microphone")
        check(tab.poll("Module.qzMicSamples >= 8000", 60) and
              tab.js("Module.qzMic.ctx.sampleRate") == 8000,
              "the microphone delivers samples at 8 kHz")
        tab.js("qz_mic_close()")

        # A player registered earlier signs in through the app's form.
        registered = api(base, "user/register", {
            "firstName": "Noé", "lastName": "Favre", "pseudo": "noé_fa",
            "email": "noe.favre@exemple.ch", "password": "secret-de-noé", "age": "40",
            "gender": "M", "canton": "VD"})
        if not check(registered["error"] == "OK", "a player registers through the API"):
            return webapp.finish(session)
        tab.set_size(webapp.TALL)
        tab.tap_text("Se connecter")
        tab.wait_scene("scene_login")
        tab.type_into("Email\u00a0:", "noe.favre@exemple.ch")
        tab.type_into("Mot de passe\u00a0:", "secret-de-noé")
        tab.shoot(out, "2-sign-in-form")
        kept = tab.js("Module.qzKept || 0")
        tab.press_return()
        alert = tab.wait_alert("Connexion")
        check(alert["text"].replace("\u00a0", " ") == "Content de vous revoir, Noé Favre !",
              "the app welcomes the player back")
        tab.shoot(out, "2-signed-in")
        tab.tap_text("Merci")
        tab.wait_scene("scene_menu")
        tab.wait_text("noé_fa")
        # The sign-in is in the data folder once a write to IndexedDB completed after it.
        check(tab.poll(f"(Module.qzKept || 0) > {kept + 1}", 30),
              "the data folder is written back to IndexedDB")

        # The question photo: the page's file input (capture) opens from the touch; the
        # browser's picker is answered with a JPEG and the photo replaces the invitation.
        tab.tap_text("PROPOSER UNE QUESTION")
        tab.wait_scene("scene_submit_question", timeout_s=60)
        tab.call("Page.setInterceptFileChooserDialog", enabled=True)
        tab.events.clear()
        tab.tap_text("Cliquez ici pour vous prendre en photo")
        chooser = tab.wait_event("Page.fileChooserOpened", 60)["params"]
        check(chooser["mode"] == "selectSingle", "the photo opens the phone's picker")
        tab.call("DOM.setFileInputFiles", files=[photo], backendNodeId=chooser["backendNodeId"])
        tab.wait_until("the photo taken", lambda s: "Cliquez ici pour vous prendre en photo"
                       not in [t["text"] for t in s["texts"]], 60)
        check(True, "the photo from the picker is in the proposal")
        tab.shoot(out, "2-question-photo")
        tab.tap_text("Revenir en arrière")
        tab.wait_scene("scene_menu")

        # Reload: the service worker's cache starts the app, the player is still signed in.
        check(tab.poll("navigator.serviceWorker.controller !== null", 30),
              "the service worker controls the page")
        tab.open_app(base)
        check(tab.js("performance.getEntriesByType('navigation')[0].transferSize") is not None,
              "the page reloads")
        check(tab.wait_text("noé_fa", timeout_s=60) is not None,
              "after a reload the player is still signed in")
        check("Se connecter" not in tab.texts(), "after a reload no sign-in is offered")
        tab.shoot(out, "3-reloaded-signed-in")

        # The back-end stopped: the kept app opens and says it cannot reach the server.
        session.stop(srv)
        tab.open_app(base)
        tab.wait_text("noé_fa", timeout_s=60)
        tab.tap_text("DANS LE CLASSEMENT", contains=True)
        alert = tab.wait_alert("Erreur", timeout_s=90)
        check("réessayer" in alert["text"].lower(),
              f"with the back-end stopped the app shows its own error alert ({alert['text']})")
        check(tab.js(LIT)[2] > 0.3, "with the back-end stopped the page is not blank")
        tab.shoot(out, "4-backend-stopped")
    except Failed as e:
        check(False, str(e))
    return webapp.finish(session)


if __name__ == "__main__":
    sys.exit(main())
