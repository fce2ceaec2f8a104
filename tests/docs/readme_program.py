#!/usr/bin/env python3
"""Writes out the program of one file that the README shows, as it stands
there: the code block after the line `<!-- compiled by tests: NAME -->`.

    readme_program.py README NAME OUTPUT
"""
import sys


def main():
    readme, name, output = sys.argv[1:]
    lines = open(readme, encoding="utf-8").read().splitlines()
    marker = "<!-- compiled by tests: %s -->" % name
    if marker not in lines:
        sys.exit("%s: no line %r" % (readme, marker))
    rest = lines[lines.index(marker) + 1:]
    if not rest or not rest[0].startswith("```"):
        sys.exit("%s: no code block after %r" % (readme, marker))
    code = rest[1:rest.index("```", 1)]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(code) + "\n")


if __name__ == "__main__":
    main()
