#!/usr/bin/python3
"""Each planted fault must fail the test that is chosen to show it (CTest's
`faults`).

Runs each fault's test program with its one test selected, requires it to
fail, and keeps what it printed in WORK/NAME.out: docs/pattern.md shows the
lines that say why (scripts/make-pattern-page.py reads them from there).

    run.py --work DIR NAME=PROGRAM:TEST...
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
from pathlib import Path

# A fault may hang the test until its own waits give up (15 s each).
RUN_TIMEOUT_S = 120


def run(work, entry):
    name, _, rest = entry.partition("=")
    program, _, test = rest.rpartition(":")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", LC_ALL="C")
    try:
        done = subprocess.run([program, f"--gtest_filter={test}"], env=env, timeout=RUN_TIMEOUT_S,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace")
        out, failed = done.stdout, done.returncode != 0
    except subprocess.TimeoutExpired as timeout:
        out, failed = timeout.stdout or "", True
        if isinstance(out, bytes):
            out = out.decode(errors="replace")
    # The command as a reader would type it in the build folder of the fault.
    command = f"$ {Path(program).name.removesuffix('_' + name)} --gtest_filter={test}\n"
    (Path(work) / f"{name}.out").write_text(command + out)
    return name, test, failed, "[ RUN      ]" in out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("faults", nargs="+", metavar="NAME=PROGRAM:TEST")
    args = parser.parse_args()
    Path(args.work).mkdir(parents=True, exist_ok=True)
    missed = 0
    # Two at a time: the CI machine has two cores.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for name, test, failed, ran in pool.map(lambda s: run(args.work, s), args.faults):
            if not ran:
                print(f"FAILED: fault {name}: {test} did not run")
                missed += 1
            elif not failed:
                print(f"FAILED: fault {name}: {test} passed")
                missed += 1
            else:
                print(f"fault {name}: {test} failed, as it must")
    if missed:
        return 1
    print(f"faults: each of {len(args.faults)} planted faults failed its test")
    return 0


if __name__ == "__main__":
    sys.exit(main())
