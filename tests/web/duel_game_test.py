#!/usr/bin/env python3
"""Two phones play a duel in the web app, through the real rooms service: two pages of Debian's
headless chromium, each in a browser context of its own (separate storage, so two players), on
390 x 844 with touch emulation, against a real quizoria-server on 127.0.0.1 started with its
rooms service. Both players are registered and signed in; the first creates a duel in the
lobby, the second joins it from the room list, and both play every round (the first always
touching the right answer, the second a wrong one) to "Partie terminée", where each page's
score is the one the other page shows for its opponent. A screenshot of each step of both
phones lands in OUTPUT_DIR.

usage: duel_game_test.py QUIZORIA_SERVER WWW_DIR CONTENT_DIR OUTPUT_DIR
Exit status 0: passed, 1: failed, 77: skipped (no chromium).
"""
import json
import os
import re
import socket
import sys
import time
import urllib.request

import webapp
from webapp import check, Failed, norm, tap_until

DEADLINE_S = 600  # both phones play about two minutes of real countdowns
GAME_S = 420


def free_port():
    """A loopback port nobody listens on now (the rooms service wants a number, not 0)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api(base, route, body):
    request = urllib.request.Request(base + "api/" + route, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


class Phone:
    """One player's page and what the test remembers of its game."""

    def __init__(self, tab, name, email, password, out, key, right):
        self.tab, self.name, self.email, self.password = tab, name, email, password
        self.out, self.key, self.right = out, key, right
        self.shot_scenes = set()
        self.answered = None
        self.score = None
        self.end_screen = None

    def shoot(self, step, both_sizes=False):
        """In the game one size only: switching sizes would hold this page behind the other's
        real countdowns. Before and after the game, both sizes."""
        self.tab.shoot(self.out, f"{step}-{self.key}", both_sizes=both_sizes)


def sign_in(phone, base_url):
    tab = phone.tab
    tab.set_size(webapp.TALL)
    tab.open_app(base_url)
    tab.wait_scene("scene_menu")
    # A touch while the menu's buttons fly in is not taken: it is repeated until it is.
    tab.wait_text("JOUER", listening=True)
    tap_until(tab, "Se connecter", lambda n: n["scene"] == "scene_login")
    tab.type_into("Email\u00a0:", phone.email)
    tab.type_into("Mot de passe\u00a0:", phone.password)
    tab.press_return()
    tab.wait_alert("Connexion")
    tab.tap_text("Merci")
    tab.wait_scene("scene_menu")


def open_lobby(phone):
    tab = phone.tab
    tap_until(tab, "JOUER", lambda n: n["scene"] == "scene_game_type")
    tap_until(tab, "JOUER EN DUEL", lambda n: n["scene"] == "scene_lobby")


def step(phone, questions):
    """Does what this phone's screen asks for now, if anything; True once the game is over."""
    tab = phone.tab
    s = tab.screen()
    alert = s["alert"]
    if alert and alert["title"] == "Partie terminée":
        m = re.search(r"score de (\d+)", alert["text"])
        phone.score = int(m.group(1)) if m else None
        phone.end_screen = s
        return True
    if alert:
        raise Failed(f"an unexpected alert on {phone.key}'s phone: {alert}")
    scene = s["scene"]
    texts = {norm(t["text"]): t for t in s["texts"]}
    if scene and scene not in phone.shot_scenes:
        phone.shot_scenes.add(scene)
        phone.shoot("3-" + scene.replace("scene_", ""))
    if scene in ("scene_manche_une", "scene_manche_deux", "scene_manche_final"):
        ready = texts.get("JE SUIS PRÊT")
        if ready and ready["listens"]:
            print(f"      {phone.key} is ready ({scene})", flush=True)
            try:
                tab.tap_text("JE SUIS PRÊT", timeout_s=5)
            except Failed:
                pass  # the round started meanwhile
            tab.changed(lambda n: n["scene"] != scene or n["alert"] or not any(
                t["text"] == "JE SUIS PRÊT" and t["listens"] for t in n["texts"]), 3)
    elif scene == "scene_bet":
        # Round two offers the bets left; round one imposes its bet and moves on by itself.
        offer = next((t for t in texts if t.startswith("Vous pouvez miser")), None)
        if offer:
            bet = max(int(n) for n in re.findall(r"\d+", offer))
            if tab.js(f"!!Module.qzId('bet{bet}')"):
                print(f"      {phone.key} bets {bet}", flush=True)
                try:
                    tab.tap_id(f"bet{bet}", timeout_s=5)
                except Failed:
                    pass
                tab.changed(lambda n: n["scene"] != scene or n["alert"] or
                            not n["texts"] or tab.js(f"!Module.qzId('bet{bet}')"), 3)
    elif scene == "scene_answer_question":
        shown = " ".join(texts)
        asked = next((q for q in questions if norm(q["question"]) in shown), None)
        if asked:
            wanted = asked["answers"][0] if phone.right else next(
                (a for a in asked["answers"][1:] if norm(a) in texts), None)
            row = wanted and texts.get(norm(wanted))
            if row and row["listens"]:
                if asked is not phone.answered:
                    print(f"      {phone.key} answers {row['text']}", flush=True)
                    phone.answered = asked
                try:
                    tab.tap_text(row["text"], timeout_s=3)
                except Failed:
                    return False  # taken meanwhile: the screen moves on
                # A touch before the countdown starts only shakes the row; the answer is taken
                # when the rows stop listening.
                tab.changed(lambda n: n["scene"] != scene or n["alert"] or not any(
                    t["text"] == row["text"] and t["listens"] for t in n["texts"]), 1)
    return False


def main():
    args, code = webapp.begin(__doc__, DEADLINE_S)
    if args is None:
        return code
    server, www, content, out = args
    questions = json.load(open(os.path.join(content, "questions.json"), encoding="utf-8"))
    session = webapp.Session()
    try:
        rooms_port = free_port()
        srv, base = session.start_server(server, www, extra=("--rooms-port", str(rooms_port)))
        page = f"{base}?rooms=ws://127.0.0.1:{rooms_port}/"
        players = []
        for key, first, last, right in (("creator", "Zoé", "Blanc", True),
                                        ("joiner", "Luc", "Morel", False)):
            email = f"{first.lower()}.{last.lower()}@exemple.ch".replace("é", "e")
            password = "secret-de-" + first.lower()
            registered = api(base, "user/register", {
                "firstName": first, "lastName": last,
                "pseudo": (first[:3] + "_" + last[:2]).lower(), "email": email,
                "password": password, "age": "30", "gender": "F" if right else "M",
                "canton": "GE"})
            if not check(registered["error"] == "OK", f"{first} registers through the API"):
                return webapp.finish(session)
            players.append((key, f"{first} {last}", email, password, right))

        session.start_chromium()
        phones = [Phone(session.private_tab(), name, email, password, out, key, right)
                  for key, name, email, password, right in players]
        creator, joiner = phones
        for phone in phones:
            sign_in(phone, page)
            open_lobby(phone)
            phone.shoot("1-lobby", both_sizes=True)

        # The creator opens a duel for anyone; it appears in the joiner's list under the
        # creator's name. "Créer une partie" listens once the first room list came in.
        tap_until(creator.tab, "Créer une partie",
                  lambda n: n["overlay"] == "create_multigame_overlay")
        creator.shoot("2-create", both_sizes=True)
        creator.tab.tap_text("Créer la partie")
        creator.tab.wait_text("En attente de l'adversaire...", timeout_s=60)
        creator.shoot("2-waiting", both_sizes=True)
        joiner.tab.wait_text(creator.name, timeout_s=60, listening=True)
        joiner.shoot("2-room-listed", both_sizes=True)
        joiner.tab.tap_text(creator.name)

        # Both phones play the duel; each is served in turn, neither waits on the other.
        end = time.monotonic() + GAME_S
        over = set()
        while len(over) < 2:
            if time.monotonic() > end:
                raise Failed("the duel did not end within %d s; the screens are %s" % (
                    GAME_S, json.dumps([p.tab.screen() for p in phones],
                                       ensure_ascii=False)[:2500]))
            for phone in phones:
                if phone.key not in over and step(phone, questions):
                    over.add(phone.key)
                    phone.shoot("4-game-over", both_sizes=True)
            time.sleep(0.1)

        for phone in phones:
            print(f"      {phone.key} ends with {phone.score}", flush=True)
        check(creator.score is not None and joiner.score is not None,
              "both phones end at \"Partie terminée\" with a score")
        check(creator.score > joiner.score,
              f"the player who answered right wins ({creator.score} to {joiner.score})")
        for phone, other in ((creator, joiner), (joiner, creator)):
            shown = [norm(t["text"]) for t in phone.end_screen["texts"]]
            check(f"{other.score}pts" in shown,
                  f"{phone.key}'s phone shows the opponent's {other.score}pts ({shown})")
    except Failed as e:
        check(False, str(e))
    finally:
        code = webapp.finish(session)
    return code


if __name__ == "__main__":
    sys.exit(main())
