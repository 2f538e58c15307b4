#!/usr/bin/env python3
"""A new player's first evening on the web app, in Debian's headless chromium on a 390 x 844
phone with touch emulation, against a real quizoria-server on 127.0.0.1: the player registers
through the app's form (touches and typed text), plays a whole solo game (an asker chosen by
touch, the bets of round two, the answers touched, the final), and finds the score on the
leaderboard. A screenshot of each step at 390 x 844 and 320 x 480 lands in OUTPUT_DIR.

usage: solo_game_test.py QUIZORIA_SERVER WWW_DIR CONTENT_DIR OUTPUT_DIR
Exit status 0: passed, 1: failed, 77: skipped (no chromium).
"""
import json
import os
import re
import sys
import time

import webapp
from webapp import check, Failed, norm

DEADLINE_S = 600  # the game alone plays about two minutes of real countdowns


def label(name):
    """A form's label: the name, a no-break space and a colon, as French typography wants."""
    return name + "\u00a0:"


def play_game(tab, out, questions, askers):
    """From the first asker to the end-of-game alert, always touching the right answer;
    returns the score the end-of-game alert gives."""
    shot_scenes = set()
    answered = None
    end = time.monotonic() + 420
    while time.monotonic() < end:
        s = tab.screen()
        alert = s["alert"]
        if alert and alert["title"] == "Partie terminée":
            tab.shoot(out, "4-game-over")
            m = re.search(r"score de (\d+)", alert["text"])
            return int(m.group(1)) if m else None
        if alert:
            raise Failed(f"an unexpected alert during the game: {alert}")
        scene = s["scene"]
        texts = {norm(t["text"]): t for t in s["texts"]}
        if scene and scene not in shot_scenes:
            shot_scenes.add(scene)
            tab.shoot(out, "3-" + scene.replace("scene_", ""))
        left = lambda n: n["scene"] != scene or n["alert"]  # noqa: E731
        if scene == "scene_choose_person":
            asker = next((t["text"] for name, t in texts.items()
                          if name in askers and t["listens"]), None)
            if asker:
                print("      asks " + asker, flush=True)
                tab.tap_text(asker, timeout_s=20)
                tab.changed(left)
                continue
        elif scene == "scene_bet":
            # Round two offers the bets left ("Vous pouvez miser 10, 20 ou 30 points"); round
            # one imposes its bet and moves on by itself.
            offer = next((t for t in texts if t.startswith("Vous pouvez miser")), None)
            if offer:
                bet = max(int(n) for n in re.findall(r"\d+", offer))
                print(f"      bets {bet}", flush=True)
                tab.tap_id(f"bet{bet}", timeout_s=20)
                tab.changed(left)
                continue
        elif scene == "scene_answer_question":
            shown = " ".join(texts)
            asked = next((q for q in questions if norm(q["question"]) in shown), None)
            right = asked and texts.get(norm(asked["answers"][0]))
            if right and right["listens"]:
                if asked is not answered:
                    print("      answers " + right["text"], flush=True)
                    answered = asked
                try:
                    tab.tap_text(right["text"], timeout_s=5)
                except Failed:
                    continue  # taken meanwhile: the screen moves on
                # A touch before the countdown starts only shakes the row: the answer is
                # taken when the rows stop listening; until then the touch is repeated.
                tab.changed(lambda n: left(n) or not any(
                    t["text"] == right["text"] and t["listens"] for t in n["texts"]), 1.5)
                continue
        elif scene in ("scene_manche_deux", "scene_manche_final"):
            if "COMMENCER" in texts and texts["COMMENCER"]["listens"]:
                print("      starts the round", flush=True)
                tab.tap_text("COMMENCER", timeout_s=20)
                tab.changed(left)
                continue
        time.sleep(0.2)
    raise Failed("the game did not end within 420 s; the screen is " + json.dumps(
        tab.screen(), ensure_ascii=False)[:1500])


def main():
    args, code = webapp.begin(__doc__, DEADLINE_S)
    if args is None:
        return code
    server, www, content, out = args
    questions = json.load(open(os.path.join(content, "questions.json"), encoding="utf-8"))
    askers = {a["name"] for a in json.load(open(os.path.join(content, "askers.json"),
                                                encoding="utf-8"))}
    session = webapp.Session()
    try:
        srv, base = session.start_server(server, www)
        tab = session.start_chromium()
        tab.set_size(webapp.TALL)
        tab.open_app(base)
        tab.wait_scene("scene_menu")
        tab.wait_text("JOUER", listening=True)
        tab.shoot(out, "1-menu")

        # Registration through the app's form.
        tab.tap_text("Se connecter")
        tab.wait_scene("scene_login")
        tab.tap_text("par un formulaire")
        tab.wait_scene("scene_register")
        tab.type_into(label("Nom*"), "Rochat")
        tab.type_into(label("Prénom*"), "Léa")
        tab.press_return()
        nickname = tab.wait_text("léa_ro", timeout_s=30)["text"]
        tab.type_into(label("Âge"), "31")
        tab.type_into(label("Email*"), "lea.rochat@exemple.ch")
        tab.type_into(label("Mot de passe*"), "secret-de-léa")
        tab.press_return()
        tab.tap_text("Femme")
        tab.tap_text("Neuchâtel")
        tab.shoot(out, "2-register-filled")
        tab.tap_text("VALIDER")
        alert = tab.wait_alert("Inscription")
        check(norm(alert["text"]) == "Félicitations, vous êtes maintenant inscrit !",
              "the new player is registered by the real server")
        tab.shoot(out, "2-registered")
        tab.tap_text("OK")
        tab.wait_scene("scene_menu")
        check(tab.wait_text(nickname, timeout_s=30) is not None,
              "the menu shows the new player's nickname")

        # A whole solo game.
        tab.tap_text("JOUER")
        tab.wait_scene("scene_game_type")
        tab.tap_text("JOUER EN SOLO")
        score = play_game(tab, out, questions, askers)
        check(score is not None and score > 0,
              f"the game ends with the alert giving a score ({score})")
        check(tab.js("Module.qzAudio.ctx && Module.qzAudio.ctx.state") == "running",
              "the page's audio runs after the first touch")
        check((tab.js("Module.qzAudioPlayed || 0") or 0) > 0,
              f"the game's sounds play through Web Audio ({tab.js('Module.qzAudioPlayed')})")
        tab.tap_text("Non")
        tab.wait_scene("scene_menu")

        # The leaderboard.
        tab.tap_text("DANS LE CLASSEMENT", contains=True)
        tab.wait_scene("scene_leaderboard")
        tab.wait_text(f"{score}pts", timeout_s=60)
        shown = tab.texts()
        check(nickname in shown, f"the leaderboard shows the player with {score}pts ({shown})")
        tab.shoot(out, "5-leaderboard")
    except Failed as e:
        check(False, str(e))
    finally:
        code = webapp.finish(session)
    return code


if __name__ == "__main__":
    sys.exit(main())
