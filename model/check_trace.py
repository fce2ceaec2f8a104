#!/usr/bin/python3
"""Checks traces of the program against the model with SPIN.

A trace (written by a traced build, tests/trace) is the program's steps in
the order in which they happened, named as the model names them. It is
accepted when some run of protocol.pml produces exactly those steps and,
for a whole trace, ends where the program's run ended: the window gone,
every thread done, every record freed. SPIN searches the model with the
trace loaded (-DTRACE): each step the model takes must be the trace's next
one, and reaching the trace's end is reported as a match, whose trail is
that run of the model.

    model/check_trace.py [--print] [--work DIR] TRACE...

Exits 1 when a trace is rejected, naming the first step that no run of
the model can follow.
"""

import argparse
import functools
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
MODEL = HERE / "protocol.pml"
READER = HERE / "trace_reader.c"
NONE = 255


class CheckerError(Exception):
    """The check itself failed: SPIN could not decide."""


@functools.lru_cache(maxsize=None)
def model_numbers():
    """The model's numbers for the steps (STEP_*) and notification ids."""
    text = MODEL.read_text()
    steps = {m[1].lower(): int(m[2]) for m in re.finditer(r"^#define STEP_(\w+) (\d+)", text, re.M)}
    ids = {m[1].lower(): int(m[2])
           for m in re.finditer(r"^#define (RANGE|PROGRESS|FINISHED) (\d+)", text, re.M)}
    return steps, ids


@dataclass
class Trace:
    path: Path
    header: dict = field(default_factory=dict)
    lines: list = field(default_factory=list)  # the step lines, as written
    complete: bool = False

    @property
    def seed(self):
        return self.header.get("seed", "-")

    @property
    def bounds(self):
        """The model's -D options for the traced program's run: its slices and tick interval."""
        words = self.header.get("slices", "").split()
        if len(words) != 3 or words[1] != "tick-interval":
            raise CheckerError(f"{self.path}: no line '# slices N tick-interval M'")
        return int(words[0]), int(words[2])


def read_trace(path):
    trace = Trace(Path(path))
    for line in Path(path).read_text().splitlines():
        if line.startswith("# "):
            key, _, value = line[2:].partition(" ")
            trace.header[key] = value
        elif line == "end":
            trace.complete = True
        elif line.strip():
            trace.lines.append(line)
    return trace


def encode(lines):
    """The trace as the model's numbers, one 'step run value' line per step."""
    steps, ids = model_numbers()
    out = []
    for number, line in enumerate(lines, 1):
        words = line.split()
        if len(words) != 4 or words[1] not in steps:
            raise CheckerError(f"step {number} '{line}': not a step of the model")
        _, step, run, value = words
        run = NONE if run == "-" else int(run)
        value = ids[value] if value in ids else int(value)
        out.append(f"{steps[step]} {run} {value}")
    return "\n".join(out) + "\n"


class Checker:
    """SPIN's verifier for the model, built once per bound, run once per trace."""

    def __init__(self, work):
        self.work = Path(work)
        self.built = {}

    def verifier(self, bounds):
        if bounds not in self.built:
            slices, tick = bounds
            folder = self.work / f"pan-slices{slices}-tick{tick}"
            folder.mkdir(parents=True, exist_ok=True)
            run = lambda *cmd: subprocess.run(cmd, cwd=folder, check=True,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # A copy, so that SPIN's verifier writes its trail beside the trace.
            (folder / MODEL.name).write_text(MODEL.read_text())
            run("spin", "-DTRACE", f"-DSLICES={slices}", f"-DTICK_INTERVAL={tick}", "-a", MODEL.name)
            # Without partial-order reduction: it is sound only for claims
            # that SPIN can prove stutter-invariant, and the traces keep the
            # searches small anyway.
            run("gcc", "-O2", "-w", "-DNOREDUCE", "-o", "pan", "pan.c", str(READER))
            self.built[bounds] = folder
        return self.built[bounds]

    def _search(self, trace, lines, prefix, replay=False):
        folder = self.verifier(trace.bounds)
        with tempfile.TemporaryDirectory(dir=self.work) as tmp:
            numbers = Path(tmp) / "trace"
            numbers.write_text(encode(lines))
            env = dict(os.environ, MTP_TRACE=str(numbers))
            if prefix:
                env["MTP_TRACE_PREFIX"] = "1"
            else:
                env.pop("MTP_TRACE_PREFIX", None)
            pan = str(folder / "pan")
            # A small hash table and stack: a trace leaves few states to
            # search, and the verifier starts in milliseconds instead of
            # allocating hundreds of megabytes. A search that runs out of
            # either says so, and counts as undecided.
            out = subprocess.run([pan, "-E", "-n", "-m20000", "-w18"], cwd=tmp, env=env,
                                 capture_output=True, text=True).stdout
            if replay:
                if "end state in claim reached" not in out:
                    return None
                steps = subprocess.run([pan, "-r", "protocol.pml.trail"], cwd=tmp, env=env,
                                       capture_output=True, text=True).stdout
                # The claim's steps only repeat that the run follows the trace.
                return "\n".join(line for line in steps.splitlines() if "(never_0)" not in line)
        if "end state in claim reached" in out:
            return True
        if "assertion violated" in out:
            raise CheckerError(f"{trace.path}: a run of the model that follows the trace fails "
                               f"its own assertion:\n{out}")
        if "errors: 0" not in out or re.search(r"max search depth too small|search not completed",
                                               out):
            raise CheckerError(f"{trace.path}: SPIN's search did not complete:\n{out}")
        return False

    def follows(self, trace, lines=None, prefix=None):
        """Whether some run of the model produces these steps (the trace's own by default)."""
        lines = trace.lines if lines is None else lines
        prefix = not trace.complete if prefix is None else prefix
        return self._search(trace, lines, prefix)

    def run_of_model(self, trace):
        """SPIN's account of the model's run that produces the trace."""
        return self._search(trace, trace.lines, not trace.complete, replay=True)

    def first_rejected(self, trace):
        """The number of the first step that no run of the model can follow,
        or None when every step can be, and only the trace's end cannot."""
        if self.follows(trace, trace.lines, prefix=True):
            return None
        accepted, rejected = 0, len(trace.lines)  # every prefix of an accepted one is accepted
        while rejected - accepted > 1:
            middle = (accepted + rejected) // 2
            if self.follows(trace, trace.lines[:middle], prefix=True):
                accepted = middle
            else:
                rejected = middle
        return rejected


def verdict(checker, trace):
    """(accepted, why, step): why names step, the number of the first step
    that cannot be followed (None where every step can be)."""
    if checker.follows(trace):
        return True, "accepted" if trace.complete else "accepted as far as it goes", None
    step = checker.first_rejected(trace)
    where = f"{trace.path} (seed {trace.seed})"
    if step is None:
        return False, f"{where}: no run of the model ends where the trace ends", None
    return False, (f"{where}: no run of the model can follow step {step}, "
                   f"'{trace.lines[step - 1]}'"), step


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("traces", nargs="+")
    parser.add_argument("--print", action="store_true", help="show the model's run for each accepted trace")
    parser.add_argument("--work", help="where SPIN's verifier is built (default: a temporary folder)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        checker = Checker(args.work or tmp)
        failed = False
        for path in args.traces:
            trace = read_trace(path)
            accepted, why, _ = verdict(checker, trace)
            print(f"{path}: {why}" if accepted else f"REJECTED {why}")
            if accepted and args.print:
                print(checker.run_of_model(trace))
            failed |= not accepted or not trace.complete
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
