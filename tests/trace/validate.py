#!/usr/bin/python3
"""The program's runs checked to be runs of the model (CTest's `trace`).

Runs each scenario of the traced build (scenarios.cpp) in a process of its
own and checks its trace with model/check_trace.py. It requires:
- every trace of the sound build to be complete and accepted, the seeded
  soak runs' too;
- every prefix of an accepted trace to be accepted: the check follows a
  trace step by step, and counts it only when followed to its end;
- each mutation of an accepted trace to be rejected;
- each build with a planted fault (faults/*.patch) to yield a trace that is
  rejected, naming the first step that no run of the model can follow.

    validate.py --program EXE [--fault NAME=EXE]... --work DIR [--soak N] [--seed S]
"""

import argparse
import concurrent.futures
import random
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "model"))
import check_trace  # noqa: E402

# A faulty build may hang or crash; what it recorded until then is its trace.
RUN_TIMEOUT_S = 60


def scenarios(program):
    names = subprocess.run([program, "--list"], check=True, capture_output=True,
                           text=True).stdout.split()
    return [name for name in names if name != "soak"]


def record(program, scenario, folder, seed=0):
    """Runs one scenario; returns its trace."""
    Path(folder).mkdir(parents=True, exist_ok=True)
    path = Path(folder) / f"{scenario}{'-' + str(seed) if seed else ''}.trace"
    try:
        subprocess.run([program, scenario, str(path), str(seed)], timeout=RUN_TIMEOUT_S,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        pass
    if not path.exists():
        raise check_trace.CheckerError(f"{program} {scenario} wrote no trace")
    return check_trace.read_trace(path)


def record_all(program, jobs, folder):
    """jobs: (scenario, seed) pairs, recorded two at a time (the CI machine has two cores)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        return list(pool.map(lambda job: record(program, job[0], folder, job[1]), jobs))


# Mutations of an accepted trace that no run of the model can produce. Each
# finds its place by the steps' names; None where a trace has no such place.
def _find(lines, predicate, start=0):
    return next((i for i in range(start, len(lines)) if predicate(lines[i].split())), None)


def _swap(lines, first, second):
    i = _find(lines, first)
    j = None if i is None else _find(lines, second, i + 1)
    if j is None:
        return None
    out = list(lines)
    out[i], out[j] = out[j], out[i]
    return out


def _drop(lines, predicate):
    i = _find(lines, predicate)
    return None if i is None else lines[:i] + lines[i + 1:]


def _double(lines, predicate):
    i = _find(lines, predicate)
    return None if i is None else lines[:i + 1] + lines[i:]


def _flip_first_check(lines):
    i = _find(lines, lambda w: w[1] == "check")
    if i is None:
        return None
    words = lines[i].split()
    words[3] = "0" if words[3] == "1" else "1"
    return lines[:i] + [" ".join(words)] + lines[i + 1:]


def _is(step, value=None):
    return lambda w: w[1] == step and (value is None or w[3] == value)


MUTATIONS = {
    "finished handled before it was queued":
        lambda lines: _swap(lines, _is("queue", "finished"), _is("handle", "finished")),
    "an abort read before it was requested":
        lambda lines: _swap(lines, lambda w: w[1].startswith("abort_"),
                            lambda w: w[1] in ("check", "final_check") and w[3] == "1"),
    "the wait ended before the release":
        lambda lines: _swap(lines, _is("released"), _is("wait_ended")),
    "the start dropped": lambda lines: _drop(lines, _is("start")),
    "the release dropped": lambda lines: _drop(lines, _is("released")),
    "the start doubled": lambda lines: _double(lines, _is("start")),
    "finished queued twice": lambda lines: _double(lines, _is("queue", "finished")),
    "the first check's value flipped": _flip_first_check,
}


class Validation:
    def __init__(self, work):
        self.checker = check_trace.Checker(Path(work) / "verifier")
        self.failures = []
        self.mutants = dict.fromkeys(MUTATIONS, 0)

    def fail(self, message):
        self.failures.append(message)
        print(f"FAILED: {message}")

    def sound(self, traces):
        """Each trace complete and accepted; each prefix accepted; each mutation rejected."""
        accepted = 0
        for trace in traces:
            name = trace.path.name
            if not trace.complete:
                self.fail(f"{trace.path} (seed {trace.seed}) was cut short: the scenario did not end")
            ok, why, _ = check_trace.verdict(self.checker, trace)
            if not ok:
                self.fail(f"REJECTED {why}")
                continue
            accepted += 1
            for n in range(len(trace.lines)):
                if not self.checker.follows(trace, trace.lines[:n], prefix=True):
                    self.fail(f"{name}: its prefix of {n} steps is rejected")
                    break
            for mutation, mutate in MUTATIONS.items():
                lines = mutate(trace.lines)
                if lines is None:
                    continue
                self.mutants[mutation] += 1
                if self.checker.follows(trace, lines):
                    self.fail(f"{name} with {mutation}: accepted")
        for mutation, count in self.mutants.items():
            if count == 0:
                self.fail(f"no trace had a place for the mutation '{mutation}'")
        return accepted

    def fault(self, name, program, folder):
        """The first scenario whose trace the model rejects. Its steps up to
        the first one that no run of the model follows are kept in
        FOLDER/rejected.trace (docs/pattern.md shows them)."""
        for scenario in scenarios(program):
            trace = record(program, scenario, folder)
            ok, why, step = check_trace.verdict(self.checker, trace)
            if not ok:
                print(f"  fault {name}: rejected: {why}")
                shown = trace.lines[:step] if step else trace.lines
                (Path(folder) / "rejected.trace").write_text(
                    f"# scenario {scenario}\n" + "\n".join(shown) + "\n")
                return
        self.fail(f"fault {name}: every trace was accepted")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--fault", action="append", default=[], metavar="NAME=EXE")
    parser.add_argument("--work", required=True)
    parser.add_argument("--soak", type=int, default=12, help="soak runs (default 12)")
    parser.add_argument("--seed", type=int, help="the first soak run's seed (default: random)")
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    validation = Validation(work)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 2**31)

    names = scenarios(args.program)
    traces = record_all(args.program, [(name, 0) for name in names], work / "sound")
    print(f"scenarios: {len(names)} recorded")
    soak = record_all(args.program, [("soak", seed + i) for i in range(args.soak)], work / "soak")
    print(f"soak: {args.soak} runs, seeds {seed} to {seed + args.soak - 1}")
    accepted = validation.sound(traces + soak)
    print(f"accepted: {accepted} of {len(traces) + len(soak)} traces and each prefix of each; "
          f"rejected: {sum(validation.mutants.values())} mutants of {len(MUTATIONS)} kinds")

    for fault in args.fault:
        name, _, program = fault.partition("=")
        validation.fault(name, program, work / "faults" / name)

    if validation.failures:
        print(f"trace: {len(validation.failures)} failure(s); the traces are in {work}")
        return 1
    print(f"trace: every run of the program was a run of the model; "
          f"each of {len(args.fault)} planted faults was rejected")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except check_trace.CheckerError as error:
        print(f"FAILED: {error}")
        sys.exit(1)
