#!/usr/bin/env python3
"""Judges the program's hardening with Debian's hardening-check: every line
it can judge must pass.

  check_hardening.py PROGRAM BUILD_DIR

Where a line says "no" and the program cannot do better, the "no" is
accepted only on evidence that the line cannot see, taken from BUILD_DIR:
- "Fortify Source functions: no, only unprotected functions found": the
  program's only fortifiable calls may write to buffers whose size the
  compiler cannot know (inside std::string, say), which fortification leaves
  as they are. Accepted when every source of the program was compiled with
  _FORTIFY_SOURCE and optimisation (CMake's compile_commands.json).
- "Control flow integrity: no": the linker marks an executable only when all
  of its objects are marked, the C library's start files among them, which
  those of Debian 12 and 13 are not. Accepted when those start files are
  unmarked and each of the program's own objects is marked.
Each of the two lines on a processor's own marking (x86's control-flow
protection, AArch64's branch protection) is judged only for a program of
that processor; Debian 13's hardening-check asks for both.
"""
import os
import re
import subprocess
import sys

from compile_commands import object_file, program_commands, unfortified_sources
from verdicts import check, exit_status


def cet_marked(path):
    notes = subprocess.run(["readelf", "-n", path], capture_output=True, text=True).stdout
    return re.search(r"x86 feature: IBT, SHSTK", notes) is not None


def machine(program):
    header = subprocess.run(["readelf", "-h", program], capture_output=True, text=True).stdout
    found = re.search(r"^\s*Machine:\s*(.*)$", header, re.MULTILINE)
    return found.group(1).strip() if found else "unknown"


def unmarked_start_files():
    """The C library's start files when they carry no IBT/SHSTK mark, else None."""
    start_files = subprocess.run(["c++", "-print-file-name=Scrt1.o"], capture_output=True,
                                 text=True).stdout.strip()
    if os.path.exists(start_files) and not cet_marked(start_files):
        return start_files
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, build_dir = sys.argv[1:]
    report = subprocess.run(["hardening-check", "--verbose", program], capture_output=True,
                            text=True).stdout
    print(report, end="")
    lines = re.findall(r"^ (\S[^:]*): (.*)$", report, re.MULTILINE)
    check(len(lines) >= 6, "hardening-check judged %d features" % len(lines))
    processor = machine(program)
    marking_of = {"Control flow integrity": "X86-64", "Branch Protection": "AArch64"}
    for name, verdict in lines:
        if not verdict.startswith("no"):
            check(True, "%s: %s" % (name, verdict))
        elif name in marking_of and marking_of[name] not in processor:
            check(True, "%s: not judged, a marking of %s programs; this one is for %s"
                  % (name, marking_of[name], processor))
        elif name == "Fortify Source functions" and "only unprotected functions" in verdict:
            unfortified = unfortified_sources(build_dir)
            check(unfortified == [], "%s: every source of the program compiled with "
                  "_FORTIFY_SOURCE and optimisation, so the unprotected calls are those it cannot "
                  "check%s" % (name, " (not: %s)" % unfortified if unfortified else ""))
        elif name == "Control flow integrity":
            start_files = unmarked_start_files()
            objects = [object_file(c) for c in program_commands(build_dir)]
            unmarked = [o for o in objects if not cet_marked(o)]
            check(start_files and objects and not unmarked,
                  "%s: the C library's start files (%s) carry no IBT/SHSTK mark, so no program "
                  "linked here can; each of the program's own objects does%s"
                  % (name, start_files or "marked", " (not: %s)" % unmarked if unmarked else ""))
        else:
            check(False, "%s: %s" % (name, verdict))
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
