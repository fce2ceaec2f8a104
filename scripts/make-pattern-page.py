#!/usr/bin/python3
"""Writes docs/pattern.md from docs/pattern.in.md and the tools' own output.

The page shows each rule of the pattern beside the mistake that breaks it,
and what the project's tools say of that mistake. Those excerpts are never
typed by hand: a line of the template that is one of these comments is
replaced by what it names.

    <!-- diff FAULT -->   the wrong code: tests/faults/FAULT.patch
    <!-- model N -->      the model's counterexample for its planted fault N
                          (model/check, kept in BUILD/tests/model/fault-N.txt)
    <!-- trace FAULT -->  the first step of FAULT's traced run that no run of
                          the model can follow (the trace check, kept in
                          BUILD/tests/traces/faults/FAULT/rejected.trace)
    <!-- test FAULT -->   what the test chosen for FAULT prints when it fails
                          (the test `faults`, kept in BUILD/tests/faults/FAULT.out)
    <!-- schedule FAULT -->  the race detector's first failing schedule with
                          FAULT planted: its last steps, and the line that
                          replays it (ctest -L schedules, kept in
                          BUILD/tests/schedules/FAULT.out)

    scripts/make-pattern-page.py BUILD          write docs/pattern.md
    scripts/make-pattern-page.py --check BUILD  fail if it differs (CTest's `pattern_page`)

BUILD is a build folder in which the tests `model`, `trace`, `faults` and
those of the schedules have run (ctest -L docs runs them first). Where the
race detector was not there, the check says so and is skipped.
"""

import argparse
import difflib
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TEMPLATE = ROOT / "docs" / "pattern.in.md"
PAGE = ROOT / "docs" / "pattern.md"
DIRECTIVE = re.compile(r"^<!-- (diff|model|trace|test|schedule) (\S+) -->$")
# Steps of a rejected trace shown before the one that cannot be followed.
TRACE_CONTEXT = 4
# Steps of a failing schedule shown, the failing one last.
SCHEDULE_STEPS = 8


class Missing(Exception):
    pass


class NotRun(Exception):
    pass


def read(path, what):
    if not path.exists():
        raise Missing(f"{path}: no {what}; run ctest -L docs in that build first")
    return path.read_text()


def block(lines, language="text"):
    return [f"```{language}", *lines, "```"]


def diff(fault, _build):
    text = read(ROOT / "tests" / "faults" / f"{fault}.patch", "such fault")
    return block(text[text.index("--- a/"):].rstrip("\n").splitlines(), "diff")


def model(fault, build):
    text = read(build / "tests" / "model" / f"fault-{fault}.txt", "counterexample")
    return block([f"$ model/check        # planted fault {fault}, as the program's steps",
                  *text.rstrip("\n").splitlines()])


def trace(fault, build):
    lines = read(build / "tests" / "traces" / "faults" / fault / "rejected.trace",
                 "rejected trace").rstrip("\n").splitlines()
    scenario = lines[0].removeprefix("# scenario ")
    *before, rejected = lines[1:]
    # The thread that took the step, alone: how the other thread's steps
    # fall between its own is up to the scheduler.
    thread = rejected.split()[0]
    own = [step for step in before if step.split()[0] == thread][-TRACE_CONTEXT:]
    return block([f"$ ctest -L trace    # scenario {scenario}, the {thread} thread's last steps",
                  *own, f"{rejected}    <- no run of the model can follow this step"])


# What a failing test prints that changes from run to run, or from machine
# to machine: addresses, process numbers, the source folder, a time measured.
VOLATILE = [
    (re.compile(r"0x[0-9a-f]+"), "0x…"),
    (re.compile(r"==\d+=="), "==…=="),
    (re.compile(re.escape(str(ROOT)) + "/"), ""),
    (re.compile(r"(duration_cast.*actual: )\d+"), r"\1…"),
]


def test(fault, build):
    out = read(build / "tests" / "faults" / f"{fault}.out", "test output").splitlines()
    shown = [f"{out[0]}    # built with the fault planted"]
    sanitizer = next((i for i, line in enumerate(out) if "ERROR: AddressSanitizer" in line), None)
    if sanitizer is not None:
        # What was done, by whom, in which of the project's functions, and
        # who had freed it; not how deep, which is the compiler's inlining.
        freed = next(line for line in out[sanitizer:] if line.startswith("freed by"))
        frame = next(line for line in out[sanitizer:]
                     if re.search(r" in (BackgroundWorker|BackgroundTask<\w+>)::", line))
        shown += [out[sanitizer], out[sanitizer + 1],
                  re.sub(r"^\s*#\d+ \S+ in ([\w:~<>]+).*", r"    in \1", frame), freed]
    elif any(line.startswith("terminate called") for line in out):
        # The process ended before the test could fail: the C++ runtime's
        # last words, and what was thrown.
        start = next(i for i, line in enumerate(out) if line.startswith("terminate called"))
        shown += out[start:start + 2]
    else:
        start = next((i for i, line in enumerate(out) if line.endswith(": Failure")), None)
        if start is None:
            raise Missing(f"{fault}: the test printed no failure")
        end = next((i for i in range(start + 1, len(out))
                    if not out[i] or out[i].startswith("[") or out[i].endswith(": Failure")),
                   len(out))
        shown += out[start:end]
    for pattern, replacement in VOLATILE:
        shown = [pattern.sub(replacement, line) for line in shown]
    return block(shown)


# The steps of the detector's history that tell the order of the threads:
# those of the project's code and of its seam, and the queueing and handling
# of events; the rest is the fake toolkit's and the detector's own work. A
# lock stands for the step that it begins.
SCHEDULE_SHOWN = re.compile(r", (task|worker|app)/|checked_sync\.h|QueueEvent|DispatchOne")
SCHEDULE_NOISE = re.compile(r"memory (de)?allocation|exclusive unlock|cond_var: notify")


def schedule_step(line):
    line = re.sub(r"<0x[0-9a-f]+> ", "", line)
    line = re.sub(r" \[with [^]]*\]", "", line)
    line = re.sub(r"/[^ ,()]*?/relacy-[0-9a-f]+/", "", line)
    line = re.sub(r"/fake_wx/wx/\.\./", "/fake_wx/", line)
    line = line.replace(str(ROOT) + "/", "")
    line = re.sub(r"\b(virtual|void|bool|int) ", "", line)
    return re.sub(r"\s+", " ", line)


def schedule(fault, build):
    outputs = build / "tests" / "schedules"
    if not (outputs / f"{fault}.out").exists() and (outputs / "not-run.txt").exists():
        raise NotRun((outputs / "not-run.txt").read_text().strip())
    out = read(outputs / f"{fault}.out", "schedule").splitlines()
    failed = next(i for i, line in enumerate(out) if line.endswith(": FAILED"))
    combination = out[failed].removesuffix(": FAILED")
    replay = next(line for line in out if line.startswith("replay: "))
    checker = replay.split()[1]
    history = next(i for i, line in enumerate(out) if line.startswith("execution history"))
    # A step in the planted copy, which lies in the build folder, is named
    # by the source that the fault was planted in.
    patch = read(ROOT / "tests" / "faults" / f"{fault}.patch", "such fault")
    source = re.search(r"^\+\+\+ b/(\S+)", patch, re.M)[1]
    planted = f"{build}/tests/faults/{fault}/{Path(source).name}("
    lines = []
    for line in out[history + 1:]:
        if not line.startswith("["):
            break
        lines.append(line.replace(planted, f"{ROOT}/{source} as planted("))
    # The last step is the one that failed.
    steps = [step for step in map(schedule_step, lines[:-1])
             if SCHEDULE_SHOWN.search(step) and not SCHEDULE_NOISE.search(step)]
    steps.append(schedule_step(lines[-1]))
    total = out[history].removeprefix("execution history (").removesuffix("):")
    return block([f"$ {checker} --bound 3 {combination}    # built with the fault planted",
                  out[failed], *out[failed + 2:failed + 4],
                  f"… its last steps of {total} (the queue's, the seam's and the project's),"
                  " thread: what, where",
                  *steps[-SCHEDULE_STEPS:], replay])


EXCERPTS = {"diff": diff, "model": model, "trace": trace, "test": test, "schedule": schedule}


def render(build):
    out = ["<!-- Made by scripts/make-pattern-page.py from docs/pattern.in.md: edit that. -->"]
    for line in TEMPLATE.read_text().splitlines():
        m = DIRECTIVE.match(line)
        out += EXCERPTS[m[1]](m[2], build) if m else [line]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with docs/pattern.md instead of writing it")
    parser.add_argument("build", type=Path)
    args = parser.parse_args()
    try:
        page = render(args.build.resolve())
    except Missing as missing:
        print(f"FAILED: {missing}")
        return 1
    except NotRun as reason:
        print(f"not checked: the schedules did not run: {reason}")
        return 77
    if not args.check:
        PAGE.write_text(page)
        return 0
    old = PAGE.read_text() if PAGE.exists() else ""
    if old == page:
        print("docs/pattern.md matches what the tools say")
        return 0
    sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), page.splitlines(True),
                                               "docs/pattern.md", "what the tools say now"))
    print("FAILED: docs/pattern.md no longer matches the tools' output: "
          "run scripts/make-pattern-page.py BUILD and read the change")
    return 1


if __name__ == "__main__":
    sys.exit(main())
