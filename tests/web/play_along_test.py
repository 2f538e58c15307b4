#!/usr/bin/env python3
"""The play-along in a real browser: the demo episode (made here with quizoria-episode, once per
build folder) is opened on a real quizoria-server on 127.0.0.1; Chromium's fake microphone plays
an excerpt of its broadcast that starts just after the first question is asked. A signed-in
player opens the play-along from its link ("/?direct"), touches the welcome's panel; the app
downloads the episode, listens through the page's microphone, the recogniser running in the page
(its match spread over the frames) finds where the programme stands, and the question screen of
that moment opens with the first question. On the same samples the page's recogniser finds
what the native one finds (verdicts, positions within a hop, scores within a landmark or
two). Screenshots of each step at 390 x 844 (touch) and
320 x 480 land in OUTPUT_DIR.

usage: play_along_test.py QUIZORIA_SERVER WWW_DIR QUIZORIA_EPISODE OUTPUT_DIR
Exit status 0: passed, 1: failed, 77: skipped (no chromium).
"""
import base64
import json
import os
import re
import subprocess
import sys
import urllib.request
import wave

import webapp
from webapp import check, Failed

DEADLINE_S = 600
# A short demo episode: three questions, synthesised in a few seconds.
EPISODE_ARGS = ["--minutes", "1", "--sections", "3", "--seed", "4"]
HEARD_S = 60  # the excerpt the fake microphone plays

# The page's recogniser on given samples (app/web/recognition_probe.cpp).
MATCH = """(() => {
  const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  Module.FS.writeFile('/tmp/episode.fpr', bytes(%s));
  const pcm = new Int16Array(bytes(%s).buffer);
  const heap = typeof HEAPF32 !== 'undefined' ? HEAPF32 : Module.HEAPF32;
  const at = Module._malloc(pcm.length * 4);
  for (let i = 0; i < pcm.length; ++i) heap[(at >> 2) + i] = pcm[i] / 32768;
  const path = allocateUTF8('/tmp/episode.fpr');
  const out = Module._qz_measure_recognition(path, at, pcm.length);
  const text = UTF8ToString(out);
  Module._free(out); Module._free(path); Module._free(at);
  return JSON.parse(text);
})()"""


def api(base, route, body):
    request = urllib.request.Request(base + "api/" + route, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


def timecode_ms(tc, fps):
    h, m, s, f = (int(x) for x in re.split(r"[:.]", tc))
    return ((h * 60 + m) * 60 + s) * 1000 + f * 1000 / fps


def demo_episode(tool, folder, content):
    """The episode folder, made again only when the tool or its options changed."""
    st = os.stat(tool)
    stamp = f"{st.st_size} {st.st_mtime} {' '.join(EPISODE_ARGS)}"
    stamp_file = os.path.join(folder, "stamp")
    if os.path.isfile(stamp_file) and open(stamp_file).read() == stamp:
        return
    subprocess.run(["rm", "-rf", folder], check=True)
    subprocess.run([tool, folder, *EPISODE_ARGS, "--content", content], check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    with open(stamp_file, "w") as f:
        f.write(stamp)


def excerpt(broadcast, start_ms, seconds, path):
    """broadcast.wav from start_ms, as the WAV the fake microphone plays."""
    with wave.open(broadcast) as src, wave.open(path, "wb") as out:
        rate = src.getframerate()
        src.setpos(int(start_ms * rate / 1000))
        out.setnchannels(src.getnchannels())
        out.setsampwidth(src.getsampwidth())
        out.setframerate(rate)
        out.writeframes(src.readframes(int(seconds * rate)))


def agree(native, page):
    """The same verdict, the same position within one analysis hop (8 ms) and nearly the same
    evidence. The page's spectrum (kissfft, the browser's libm) differs from the native one
    (FFTW, glibc) in the last bits, so a peak right at a threshold can go either way: a
    landmark or two, never the outcome."""
    return (page.get("recognised") == native["recognised"] and
            page.get("reason") == native["reason"] and
            abs(page.get("speed", 0) - native["speed"]) < 1e-6 and
            abs(page.get("positionMs", 0) - native["positionMs"]) <= 8 and
            abs(page.get("score", 0) - native["score"]) <= max(3, native["score"] // 50) and
            abs(page.get("runnerUpScore", 0) - native["runnerUpScore"]) <=
            max(3, native["runnerUpScore"] // 50))


def same_as_native(tab, episode, script, work):
    """The page's recogniser finds, on the same samples, what the native one finds: 5 s heard
    at 8 kHz (the microphone's rate) at moments of each question and between them."""
    dump = os.environ.get("QZ_RECOGNITION_DUMP")
    if not check(dump and os.access(dump, os.X_OK),
                 "QZ_RECOGNITION_DUMP names the native recogniser (ctest sets it)"):
        return
    fps = script["videoFramePerSecond"]
    starts = []
    for section in script["stage"]["section"]:
        for key in ("displayPresentation", "displayPropositions", "displayResults"):
            starts.append(timecode_ms(section[key], fps))
    starts.append(1000)  # the opening titles: the show's jingle
    wavs = []
    for i, start in enumerate(starts):
        wav = os.path.join(work, f"heard-{i}.wav")
        subprocess.run(["sox", os.path.join(episode, "broadcast.wav"), "-r", "8000", "-c", "1",
                        "-b", "16", wav, "trim", f"{start / 1000:.3f}", "5"], check=True)
        wavs.append(wav)
    native = [json.loads(line) for line in subprocess.run(
        [dump, os.path.join(episode, "episode.fpr"), *wavs], check=True, capture_output=True,
        text=True).stdout.splitlines()]
    fpr = base64.b64encode(open(os.path.join(episode, "episode.fpr"), "rb").read()).decode()
    differ, exact = [], 0
    for start, wav, n in zip(starts, wavs, native):
        with wave.open(wav) as w:
            pcm = base64.b64encode(w.readframes(w.getnframes())).decode()
        p = tab.js(MATCH % (json.dumps(fpr), json.dumps(pcm)))
        keys = ("recognised", "positionMs", "score", "runnerUpScore", "speed", "reason")
        exact += bool(p) and all(p.get(k) == n[k] for k in keys)
        if not p or not agree(n, p):
            differ.append((start, n, p and {k: p.get(k) for k in keys}))
    print(f"      {exact} of {len(starts)} captures give the native figures bit for bit",
          flush=True)
    for start, n, p in differ[:4]:
        print(f"      at {start / 1000:.2f} s: native {n}, page {p}")
    check(not differ, f"the page's recogniser finds what the native one finds "
                      f"({len(starts) - len(differ)} of {len(starts)} captures)")
    found = sum(n["recognised"] for n in native)
    check(found >= len(starts) // 2,
          f"most of the captures are recognised ({found} of {len(starts)}; not the jingle)")


def main():
    args, code = webapp.begin(__doc__, DEADLINE_S)
    if args is None:
        return code
    server, www, tool, out = args
    if not check(os.path.isfile(os.path.join(www, "index.html")),
                 f"the web app is built in {www} (./quizoria.sh test builds build-web/)"):
        return 1
    content = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server",
                           "content")
    episode = os.path.join(os.path.dirname(os.path.abspath(out)), "play-along-episode")
    demo_episode(tool, episode, content)
    script = json.load(open(os.path.join(episode, "script.json"), encoding="utf-8"))
    fps = script["videoFramePerSecond"]
    first = script["stage"]["section"][0]
    asked_ms = timecode_ms(first["displayQuestion"], fps)

    session = webapp.Session()
    try:
        # The television: heard from half a second after the first question is asked. The
        # recogniser needs a few seconds of it; the question stays up until its results.
        heard = os.path.join(session.work, "heard.wav")
        excerpt(os.path.join(episode, "broadcast.wav"), asked_ms + 500, HEARD_S, heard)
        srv, base = session.start_server(server, www, extra=("--episode", episode))
        registered = api(base, "user/register", {
            "firstName": "Inès", "lastName": "Rochat", "pseudo": "inès_ro",
            "email": "ines.rochat@exemple.ch", "password": "secret-d-inès", "age": "33",
            "gender": "F", "canton": "GE"})
        if not check(registered["error"] == "OK", "a player registers through the API"):
            return webapp.finish(session)
        tab = session.start_chromium(["--use-fake-ui-for-media-stream",
                                      "--use-fake-device-for-media-stream",
                                      "--use-file-for-fake-audio-capture=" + heard])
        tab.set_size(webapp.TALL)
        tab.open_app(base)
        webapp.tap_until(tab, "Se connecter", lambda s: s["scene"] == "scene_login")
        tab.type_into("Email\u00a0:", "ines.rochat@exemple.ch")
        tab.type_into("Mot de passe\u00a0:", "secret-d-inès")
        kept = tab.js("Module.qzKept || 0")
        tab.press_return()
        tab.wait_alert("Connexion")
        tab.tap_text("Merci")
        tab.wait_text("inès_ro")
        # The sign-in is kept once a write to IndexedDB completed after it: only then does the
        # play-along's link open signed in.
        check(tab.poll(f"(Module.qzKept || 0) > {kept + 1}", 30),
              "the sign-in is written back to IndexedDB")

        # The play-along's link opens its welcome, which says the programme is on.
        tab.open_app(base + "?direct")
        tab.wait_scene("scene_new_playalong_game")
        tab.wait_text("touchez ici", contains=True, timeout_s=60)
        tab.shoot(out, "1-welcome")
        # The panel takes the touch once the episode's state came in: touched until it opens
        # the downloads.
        for _ in range(20):
            tab.tap_id("playalongStatus")
            if tab.changed(lambda s: s["scene"] != "scene_new_playalong_game", 15):
                break
        s = tab.wait_until("the downloads or the listening",
                           lambda s: s["scene"] in ("scene_download", "scene_sync"), 60)
        if s["scene"] == "scene_download":
            tab.shoot(out, "2-download")
        tab.wait_scene("scene_sync", timeout_s=120)
        tab.js("Module.qzFrameTimes = []")
        tab.wait_text("Synchronisation en cours...")
        check(tab.poll("Module.qzMicSamples > 0", 60),
              "the page's microphone hears the fake capture (the broadcast excerpt)")
        tab.shoot(out, "3-listening")

        # Heard, recognised in the page, and in step: the first question's screen.
        question = webapp.norm(first["Question"])
        s = tab.wait_until("the question screen of the moment heard",
                           lambda s: s["scene"] == "scene_answer_question_playalong", 120)
        check(True, "the recogniser in the page synchronised on the broadcast")
        # For the record (speed is the benchmark's business): the frames went on while the
        # page listened and matched, each carrying a slice of the match.
        times = tab.js("Module.qzFrameTimes") or []
        if times:
            print(f"      {len(times)} frames while listening, the longest {max(times):.1f} ms, "
                  f"median {sorted(times)[len(times) // 2]:.2f} ms", flush=True)
        s = tab.wait_until("the first question shown", lambda s: any(
            question in webapp.norm(t["text"]) for t in s["texts"]), 30)
        check(True, f"the screen of that moment shows the first question ({question})")
        tab.shoot(out, "4-question")
        # Its four answers then come, one a second, as the host reads them.
        last = webapp.norm(first["choiceList"][-1]["text"])
        tab.wait_until("the four answers", lambda s: any(
            webapp.norm(t["text"]) == last for t in s["texts"]), 60)
        check(True, f"the answers follow, to the last one ({last})")
        tab.shoot(out, "5-answers")

        same_as_native(tab, episode, script, session.work)
    except Failed as e:
        check(False, str(e))
    return webapp.finish(session)


if __name__ == "__main__":
    sys.exit(main())
