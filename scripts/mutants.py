#!/usr/bin/env python3
"""Reads the mutant lists (scripts/mutants/*.mutants) and applies one mutant.

A list holds blocks:

    [name]
    file = path from the repository's top
    from = the exact original text (from+ = a further line of it)
    to = its replacement (to+ = a further line; empty: the text is deleted)
    fault = what fault the mutant plants
    equivalent = why it cannot change behaviour (only for such mutants)

Lines starting with # and blank lines between blocks are ignored.

    mutants.py list LISTS...           name<TAB>file<TAB>fault<TAB>equivalent, one a line
    mutants.py apply NAME LISTS...     applies NAME in place; exit 3 when it does not apply
"""
import sys

KEYS = ("file", "from", "to", "fault", "equivalent")


def parse(paths):
    mutants, order = {}, []
    for path in paths:
        current = None
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.rstrip("\n")
                where = f"{path}:{number}"
                if current is None and (not line.strip() or line.startswith("#")):
                    continue
                if line.startswith("[") and line.endswith("]"):
                    name = line[1:-1]
                    if name in mutants:
                        sys.exit(f"{where}: mutant {name} listed twice")
                    current = {"name": name, "where": where}
                    mutants[name] = current
                    order.append(name)
                    continue
                if current is None:
                    if line.strip():
                        sys.exit(f"{where}: text outside a [name] block")
                    continue
                if not line.strip() and "from" not in current:
                    continue
                if not line.strip() or line.startswith("#"):
                    continue
                key, sep, value = line.partition(" =")
                if not sep:
                    sys.exit(f"{where}: expected 'key = value'")
                value = value[1:] if value.startswith(" ") else value
                if key.endswith("+"):
                    base = key[:-1]
                    if base not in ("from", "to") or base not in current:
                        sys.exit(f"{where}: {key} without {base}")
                    current[base] += "\n" + value
                elif key in KEYS:
                    current[key] = value
                else:
                    sys.exit(f"{where}: unknown key {key}")
    for name in order:
        m = mutants[name]
        for key in ("file", "from", "to", "fault"):
            if key not in m:
                sys.exit(f"{m['where']}: mutant {name} has no {key}")
        if m["from"] == m["to"]:
            sys.exit(f"{m['where']}: mutant {name} changes nothing")
    return mutants, order


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    command = sys.argv[1]
    if command == "list":
        mutants, order = parse(sys.argv[2:])
        for name in order:
            m = mutants[name]
            print("\t".join([name, m["file"], m["fault"], m.get("equivalent", "")]))
        return 0
    if command == "apply":
        name = sys.argv[2]
        mutants, _ = parse(sys.argv[3:])
        m = mutants.get(name)
        if m is None:
            sys.exit(f"no mutant {name}")
        try:
            with open(m["file"], encoding="utf-8") as f:
                text = f.read()
        except OSError as error:
            print(f"{m['file']}: {error.strerror}")
            return 3
        found = text.count(m["from"])
        if found != 1:
            print("original text not found" if found == 0 else f"original text found {found} times")
            return 3
        with open(m["file"], "w", encoding="utf-8") as f:
            f.write(text.replace(m["from"], m["to"]))
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
