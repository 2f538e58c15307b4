#!/usr/bin/python3
"""Builds server/content/questions.json from the bank sources in tools/content/bank/.

Each bank file is named after its category (sport.txt -> "sport"). Lines:
  # comment
  ## Theme shown to the player
  question | right answer | wrong | wrong | wrong
The writer types plain apostrophes and spaces; this script applies French
typography (’, non-breaking spaces before ? ! : ; », after «, in 300 000 and 100 °C).
It does not validate: run check_questions.py on the result.
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
BANK = ROOT / "tools" / "content" / "bank"
OUT = ROOT / "server" / "content" / "questions.json"
CATEGORY_ORDER = ["culture_generale", "sport", "geographie", "histoire", "sciences",
                  "culture_francophone"]
NBSP = "\u00a0"


def typeset(text):
    text = " ".join(text.split())
    text = text.replace("'", "\u2019")
    text = re.sub(r"« *", "«" + NBSP, text)
    text = re.sub(r" *»", NBSP + "»", text)
    text = re.sub(r" ([?!:;])", NBSP + r"\1", text)
    text = re.sub(r"(\d) (?=\d{3}\b)", r"\1" + NBSP, text)
    text = re.sub(r"(\d) (?=°C|%|km\b)", r"\1" + NBSP, text)
    return text


def parse(path):
    category = path.stem
    theme = None
    out = []
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or (line.startswith("#") and not line.startswith("##")):
            continue
        if line.startswith("##"):
            theme = line[2:].strip()
            continue
        parts = [p.strip() for p in line.split("|")]
        if theme is None or len(parts) != 5:
            sys.exit(f"{path.name}:{number}: expected a theme header, then "
                     f"'question | right | wrong | wrong | wrong'")
        out.append({
            "question": typeset(parts[0]),
            "answers": [typeset(p) for p in parts[1:]],
            "theme": typeset(theme),
            "category": category,
        })
    return out


def main():
    files = sorted(BANK.glob("*.txt"),
                   key=lambda p: (CATEGORY_ORDER.index(p.stem)
                                  if p.stem in CATEGORY_ORDER else 99, p.stem))
    questions = []
    for path in files:
        questions.extend(parse(path))
    OUT.parent.mkdir(parents=True, exist_ok=True)
    # One question a line keeps reviews and diffs readable.
    lines = [json.dumps(q, ensure_ascii=False) for q in questions]
    OUT.write_text("[\n" + ",\n".join(lines) + "\n]\n", encoding="utf-8")
    print(f"wrote {len(questions)} questions to {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
