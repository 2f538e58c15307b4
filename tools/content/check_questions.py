#!/usr/bin/python3
"""Checks the seeded content in server/content/ before it is committed.

questions.json: an array of {question, answers[4], theme, category}; four distinct
non-empty answers (the first is the right one), no question twice, lengths within
what the answer screen can show, a known category, enough questions per category.
askers.json: names unique, categories covered, every question theme asked by an
asker of the same category, every photo present as a JPEG.
Usage: check_questions.py [CONTENT_DIR]   (exit status 1 and one line per fault)
"""
import json
import pathlib
import sys
import unicodedata

CATEGORIES = ["culture_generale", "sport", "geographie", "histoire", "sciences",
              "culture_francophone"]
MAX_QUESTION = 140
MAX_ANSWER = 40
MAX_THEME = 24
MIN_PER_CATEGORY = 45
MIN_QUESTIONS = 320
MIN_ASKERS_PER_CATEGORY = 3


def key(text):
    """Comparison key: case, accents, punctuation and spacing do not count."""
    text = unicodedata.normalize("NFKD", text.casefold())
    return "".join(c for c in text if c.isalnum())


def is_text(value):
    return isinstance(value, str) and value.strip() != "" and value == value.strip()


def check_questions(questions, faults):
    if not isinstance(questions, list):
        faults.append("questions.json: the top level must be an array")
        return {}
    seen = {}
    per_category = {c: 0 for c in CATEGORIES}
    themes = {}
    for index, q in enumerate(questions, 1):
        where = f"questions.json #{index}"
        if not isinstance(q, dict):
            faults.append(f"{where}: not an object")
            continue
        extra = set(q) - {"question", "answers", "theme", "category"}
        if extra:
            faults.append(f"{where}: unknown members {sorted(extra)}")
        text = q.get("question")
        if not is_text(text):
            faults.append(f"{where}: 'question' must be a non-empty trimmed text")
            continue
        where += f" ({text[:40]}…)"
        if len(text) > MAX_QUESTION:
            faults.append(f"{where}: question has {len(text)} characters (max {MAX_QUESTION})")
        if key(text) in seen:
            faults.append(f"{where}: same question as #{seen[key(text)]}")
        seen[key(text)] = index
        answers = q.get("answers")
        if not isinstance(answers, list) or len(answers) != 4:
            faults.append(f"{where}: 'answers' must be an array of exactly 4 texts")
        else:
            for a in answers:
                if not is_text(a):
                    faults.append(f"{where}: empty, untrimmed or non-text answer {a!r}")
                elif len(a) > MAX_ANSWER:
                    faults.append(f"{where}: answer {a!r} has {len(a)} characters (max {MAX_ANSWER})")
            if len({key(a) for a in answers if isinstance(a, str)}) != 4:
                faults.append(f"{where}: the four answers are not distinct")
        theme = q.get("theme")
        if not is_text(theme) or len(theme) > MAX_THEME:
            faults.append(f"{where}: 'theme' must be a text of 1 to {MAX_THEME} characters")
        category = q.get("category")
        if category not in CATEGORIES:
            faults.append(f"{where}: unknown category {category!r}")
        else:
            per_category[category] += 1
            if is_text(theme):
                themes.setdefault(theme, set()).add(category)
        for t in [text, theme] + (answers if isinstance(answers, list) else []):
            if isinstance(t, str) and any(ord(c) < 32 for c in t):
                faults.append(f"{where}: control character in {t!r}")
    if len(questions) < MIN_QUESTIONS:
        faults.append(f"questions.json: {len(questions)} questions (at least {MIN_QUESTIONS})")
    for category, count in per_category.items():
        if count < MIN_PER_CATEGORY:
            faults.append(f"questions.json: {count} questions in {category} "
                          f"(at least {MIN_PER_CATEGORY})")
    for theme, cats in themes.items():
        if len(cats) > 1:
            faults.append(f"questions.json: theme {theme!r} used in several categories {sorted(cats)}")
    return per_category, themes


def check_askers(askers, themes, content, faults):
    if not isinstance(askers, list):
        faults.append("askers.json: the top level must be an array")
        return
    names = set()
    photos = set()
    per_category = {c: 0 for c in CATEGORIES}
    asked_themes = set()
    for index, a in enumerate(askers, 1):
        where = f"askers.json #{index}"
        if not isinstance(a, dict):
            faults.append(f"{where}: not an object")
            continue
        for member in ("name", "job", "theme", "category", "photo"):
            if not is_text(a.get(member)):
                faults.append(f"{where}: '{member}' must be a non-empty trimmed text")
        if a.get("name") in names:
            faults.append(f"{where}: name {a.get('name')!r} used twice")
        names.add(a.get("name"))
        if a.get("category") not in CATEGORIES:
            faults.append(f"{where}: unknown category {a.get('category')!r}")
        else:
            per_category[a["category"]] += 1
        theme = a.get("theme")
        if theme not in themes:
            faults.append(f"{where}: theme {theme!r} has no question")
        elif a.get("category") not in themes[theme]:
            faults.append(f"{where}: theme {theme!r} belongs to another category")
        asked_themes.add(theme)
        photo = a.get("photo")
        if isinstance(photo, str):
            if photo in photos:
                faults.append(f"{where}: photo {photo!r} used twice")
            photos.add(photo)
            allowed = set("abcdefghijklmnopqrstuvwxyz0123456789-_.")
            if not photo.endswith(".jpg") or set(photo) - allowed or photo.startswith("."):
                faults.append(f"{where}: photo {photo!r} must be a plain lower-case name ending in .jpg")
            else:
                path = content / "photos" / photo
                if not path.is_file():
                    faults.append(f"{where}: photo file {path} is missing")
                elif path.read_bytes()[:3] != b"\xff\xd8\xff":
                    faults.append(f"{where}: photo file {path} is not a JPEG")
    for category, count in per_category.items():
        if count < MIN_ASKERS_PER_CATEGORY:
            faults.append(f"askers.json: {count} askers in {category} "
                          f"(at least {MIN_ASKERS_PER_CATEGORY})")
    for theme in sorted(set(themes) - asked_themes):
        faults.append(f"askers.json: no asker for the question theme {theme!r}")


def load(path, faults):
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        faults.append(f"{path}: {error}")
        return None


def main():
    content = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parents[2] / "server" / "content"
    faults = []
    questions = load(content / "questions.json", faults)
    per_category, themes = ({}, {})
    if questions is not None:
        per_category, themes = check_questions(questions, faults) or ({}, {})
    askers_path = content / "askers.json"
    if askers_path.exists():
        askers = load(askers_path, faults)
        if askers is not None:
            check_askers(askers, themes, content, faults)
    for fault in faults:
        print(fault)
    if per_category:
        summary = ", ".join(f"{c} {n}" for c, n in per_category.items())
        print(f"{sum(per_category.values())} questions ({summary}); {len(themes)} themes")
    print("OK" if not faults else f"{len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
