#!/usr/bin/env python3
"""The page lays text out exactly as the native build does: the same lines, widths and heights
for the app's kind of texts (accents, typographic apostrophes, forced line breaks, a word wider
than its box) at several sizes and wrapping widths. The native layout comes from
text_layout_dump; the page's from Module._qz_layout_texts in Debian's headless chromium.

usage: text_layout_test.py QUIZORIA_SERVER WWW_DIR TEXT_LAYOUT_DUMP OUTPUT_DIR
Exit status 0: passed, 1: failed, 77: skipped (no chromium).
"""
import json
import os
import subprocess
import sys

import webapp
from webapp import check, Failed

DEADLINE_S = 300
TEXTS = [
    "Les questions sont posées tour à tour aux deux joueurs du duel",
    "anticonstitutionnellement",
    "L’émission commence ! Allumez la télévision, puis touchez ici pour jouer.",
    "Quel métal est liquide à température ambiante ?",
    "Vous pouvez miser 10, 20, 30 ou 40 points",
    "Assurez-vous que\u00a0:\n\n- Vous avez autorisé\nl'accès au microphone de l'appareil",
    "ÉÈÀÇ œ æ «\u00a0guillemets\u00a0» 1er 2e — Zoë",
    "avec mon compte Facebook",
    "JOUER",
]
SIZES = [11, 13.5, 15, 22.5, 30]
WIDTHS = [0, 90, 150, 280]

PROBE = """(() => {
  const cases = allocateUTF8(%s);
  const out = Module._qz_layout_texts(cases);
  const text = UTF8ToString(out);
  Module._free(out); Module._free(cases);
  return JSON.parse(text);
})()"""


def main():
    args, code = webapp.begin(__doc__, DEADLINE_S)
    if args is None:
        return code
    server, www, dump, out = args
    if not check(os.path.isfile(os.path.join(www, "index.html")),
                 f"the web app is built in {www} (./quizoria.sh test builds build-web/)"):
        return 1
    cases = [{"text": t, "font": "uncb.ttf", "size": s, "width": w}
             for t in TEXTS for s in SIZES for w in WIDTHS]
    assets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets")
    session = webapp.Session()
    try:
        cases_file = os.path.join(session.work, "cases.json")
        with open(cases_file, "w", encoding="utf-8") as f:
            json.dump(cases, f, ensure_ascii=False)
        native = json.loads(subprocess.run([dump, assets, cases_file], check=True,
                                           capture_output=True, text=True).stdout)
        srv, base = session.start_server(server, www)
        tab = session.start_chromium()
        tab.set_size(webapp.TALL)
        tab.open_app(base)
        page = tab.js(PROBE % json.dumps(json.dumps(cases, ensure_ascii=False)))
        if not check(isinstance(page, list) and len(page) == len(cases),
                     f"the page lays out the {len(cases)} texts ({str(page)[:200]})"):
            return webapp.finish(session)
        differ = [(c, n, p) for c, n, p in zip(cases, native, page) if n != p]
        for c, n, p in differ[:5]:
            print(f"      {c}: native {n}, page {p}")
        check(not differ, f"every text has the native build's lines, width and height in the "
                          f"page ({len(cases) - len(differ)} of {len(cases)})")
        check(sum(len(n["lines"]) > 1 for n in native) > len(cases) // 3,
              "the cases wrap onto several lines")
        tab.shoot(out, "menu")
    except Failed as e:
        check(False, str(e))
    return webapp.finish(session)


if __name__ == "__main__":
    sys.exit(main())
