#!/usr/bin/python3
"""Remakes the patches of tests/faults after their sources have moved.

The build plants each fault with `patch --fuzz=0`, so that a patch never lands
on code it was not written for. Once the lines around a fault have moved, this
applies each patch that no longer applies exactly with the fuzz that `patch`
allows by default, and writes it anew from the result, its description kept.
A patch that does not apply even so is reported: that fault needs a person.

    scripts/refresh-faults.py
"""

import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def refresh(patch):
    text = patch.read_text()
    head, _, body = text.partition("\n--- a/")
    source = body.split("\n", 1)[0].split("\t")[0]
    exact = subprocess.run(["patch", "--dry-run", "--silent", "--fuzz=0", "-p1", "-i", str(patch)],
                           cwd=ROOT, capture_output=True)
    if exact.returncode == 0:
        return "applies"
    with tempfile.TemporaryDirectory() as work:
        planted = Path(work) / "planted"
        fuzzy = subprocess.run(["patch", "--silent", "--no-backup-if-mismatch", "-r", "-",
                                "-o", str(planted), str(ROOT / source), "-i", str(patch)],
                               capture_output=True, text=True)
        if fuzzy.returncode != 0:
            return "FAILED: " + (fuzzy.stdout + fuzzy.stderr).strip()
        diff = subprocess.run(["diff", "-u", "--label", f"a/{source}", "--label", f"b/{source}",
                               str(ROOT / source), str(planted)], capture_output=True, text=True)
    patch.write_text(head + "\n" + diff.stdout)
    return "remade"


def main():
    failed = False
    for patch in sorted((ROOT / "tests" / "faults").glob("*.patch")):
        result = refresh(patch)
        failed |= result.startswith("FAILED")
        print(f"{patch.name}: {result}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
