#!/usr/bin/python3
"""A counterexample of the model, told as the program's own steps.

Replays the trail that SPIN's verifier wrote (spin -t, the model compiled
with -DNARRATE, which prints each step the model takes) and says what each
step is in the program: which thread, which function, what it read or
queued. The last line says which check failed.

    model/counterexample.py --fault N [--claim NAME] [--work DIR]

DIR holds protocol.pml and its trail (model/check leaves both there).
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_trace import NONE, model_numbers  # noqa: E402

GUI = 0  # the event loop is the model's first process

# What each step is in the program; {run} is the run's number (from 1),
# {id} the notification's id, {read} what the flag read gave.
SAYS = {
    "start": ("OnStartWorker: Start launches the thread of run {run}",
              "OnStartWorker: Start cannot create the thread of run {run}"),
    "abort_click": "OnAbortWorker: m_abortRequested = true",
    "abort_close": "OnClose: m_abortRequested = true",
    "abort_destroy": "~MyFrame: m_abortRequested = true",
    "close_vetoed": "OnClose: the close is vetoed, the window hidden",
    "close_accepted": ("OnClose: Destroy(), the window goes at the next idle time",
                       "OnClose, a close that cannot be refused: Destroy(), the window goes "
                       "at the next idle time"),
    "wait_begun": "~MyFrame: WaitUntilReleased begins",
    "wait_ended": "~MyFrame: WaitUntilReleased returns",
    "window_lets_go": "the window's shared_ptr lets go of the record of run {run}",
    "thread_lets_go": "the thread's shared_ptr lets go of the record",
    "queue": "Send: wxQueueEvent({id})",
    "handle": "{handler}",
    "slice_unchecked": "a slice ends; m_abortRequested is not read",
    "check": "a slice ends: m_abortRequested reads {read}",
    "final_check": "after the loop, a fresh read: m_abortRequested reads {read}",
    "result": "*result = the run's text (MyFrame::m_resultText)",
    "released": "m_released.set_value(): the run is done with the window",
    "destroyed": "~MyFrame has returned: the window is gone",
}
HANDLERS = {"range": "OnWorkerRange", "progress": "OnWorkerProgress",
            "finished": "OnWorkerFinished"}

# The model's checks, as the program would suffer them.
ASSERTIONS = [
    (r"window_alive", "the window is used after it is gone"),
    (r"record_alive", "the record is used after it was freed"),
    (r"result_written", "finished is handled before the result was written"),
    (r"slices_while_destroying", "the destructor waits through more than one slice"),
    (r"ABORTED_BY_USER\)==abort_clicked", "the status says \"Aborted by user\" without an "
                                          "abort click in this run, or the other way round"),
    (r"m_worker==255", "a start click while the window still holds a run"),
    (r"finished_handled", "finished is handled twice"),
    (r"records<=", "a record outlives both of its owners"),
]
CLAIMS = {
    "every_run_ends": "a run never ends",
    "close_ends_with_destruction": "the close never ends: the window is never destroyed",
    "destruction_returns": "the destructor never returns",
}


def replay(fault, work):
    """SPIN's replay of the trail; the trail names the claim it was found with."""
    return subprocess.run(["spin", "-t", f"-DFAULT={fault}", "-DNARRATE", "protocol.pml"],
                          cwd=work, check=True, capture_output=True, text=True).stdout


def narrate(out, claim):
    steps, ids = model_numbers()
    step_names = {number: name for name, number in steps.items()}
    id_names = {number: name for name, number in ids.items()}
    runs = {}  # a worker process's number -> its run
    lines = []
    previous = None
    cycle = None  # where a liveness error's endless cycle begins
    for line in out.splitlines():
        if "START OF CYCLE" in line:
            cycle = len(lines)
            continue
        m = re.match(r"\s*step (\d+) (\d+) (\d+) (\d+)$", line)
        if not m:
            continue
        pid, step, run, value = (int(g) for g in m.groups())
        name = step_names.get(step, "slice_unchecked")
        # A run reads the flag afresh once; SPIN's replay prints that read
        # twice when a loop's break lands on it.
        if name == "final_check" and m.groups() == previous:
            continue
        previous = m.groups()
        if pid != GUI and run != NONE:
            runs[pid] = run
        said = SAYS[name]
        if isinstance(said, tuple):
            said = said[0] if value else said[1]
        text = said.format(run=run + 1, read="true" if value else "false",
                           id=id_names.get(value, value),
                           handler=f"{HANDLERS.get(id_names.get(value), '?')} handles "
                                   f"{id_names.get(value, value)}")
        who = "GUI thread" if pid == GUI else f"worker {runs.get(pid, run) + 1}"
        lines.append(f"{who:<11} {text}")
    if cycle is not None:
        lines.insert(cycle, "and from here on, again and again:" if cycle < len(lines)
                     else "then no step follows, ever")
    failed = re.search(r"text of failed assertion: assert\((.*)\)", out)
    if failed:
        why = next((says for pattern, says in ASSERTIONS
                    if re.search(pattern, failed[1].replace(" ", ""))), failed[1])
        lines.append(f"FAILS: {why}")
    elif claim:
        lines.append(f"FAILS: {CLAIMS.get(claim, claim)}")
    else:
        lines.append("FAILS: no process can take another step: a deadlock")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fault", required=True)
    parser.add_argument("--claim", help="the liveness property whose search found the error")
    parser.add_argument("--work", default=".")
    args = parser.parse_args()
    print(narrate(replay(args.fault, args.work), args.claim))


if __name__ == "__main__":
    main()
