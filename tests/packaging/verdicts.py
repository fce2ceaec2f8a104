"""The packaging checks' one way of saying what passed and what failed."""
import sys

failures = []


def check(cond, what):
    print(("ok: " if cond else "FAILED: ") + what)
    if not cond:
        failures.append(what)


def exit_status():
    """0 when every check passed; else says how many failed and gives 1."""
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    return 0
