#!/usr/bin/env python3
"""Adds or replaces translation keys in all eight language files at once.

Usage: tools/add_translations.py NEW.json [NEW2.json ...]
       tools/add_translations.py --remove KEY [KEY ...]
Each NEW.json maps a key to an object with one text per language code
(ru, en, es, pt, fr, de, it, tr). Files are edited under a lock, so several
people may run this at the same time.
"""
import fcntl
import json
import os
import sys

LANGS = ["ru", "en", "es", "pt", "fr", "de", "it", "tr"]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "translations")


def main(paths, removals=()):
    additions = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        for key, texts in data.items():
            missing = [lang for lang in LANGS if not isinstance(texts.get(lang), str)]
            if missing:
                sys.exit(f"{path}: key {key!r} lacks {', '.join(missing)}")
            additions[key] = texts
    os.makedirs(ROOT, exist_ok=True)
    with open(os.path.join(ROOT, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for lang in LANGS:
            target = os.path.join(ROOT, f"{lang}.json")
            table = {}
            if os.path.exists(target):
                with open(target, encoding="utf-8") as f:
                    table = json.load(f)
            for key, texts in additions.items():
                table[key] = texts[lang]
            for key in removals:
                table.pop(key, None)
            tmp = target + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(table, f, ensure_ascii=False, indent=2)
                f.write("\n")
            os.replace(tmp, target)
    print(f"{len(additions)} keys written, {len(removals)} removed, in {len(LANGS)} files")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == "--remove":
        main([], sys.argv[2:])
    else:
        main(sys.argv[1:])
