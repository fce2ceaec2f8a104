#!/usr/bin/env python3
"""Uses mt-playground.exe, or the line counter, under Wine as a person does.

Input is real X input (xdotool: pointer clicks, keys, the window manager's
Alt+F4) into the window that Wine maps for the program. What the window shows
is read back by window_probe.exe, which asks Win32 from a second Windows
process. Run it inside tests/e2e/session.

  --check             the end-to-end test: title, icon, runs, aborts, and
                      closes mid-run within one slice plus a margin
  --screenshots DIR   idle, mid-run, finished and aborted, saved as pictures
  --catalog FILE      the program's compiled catalog for the language it is
                      started in (LANG): each text of the window in it
  --line-counter      the program is the line counter (examples/line_counter):
                      a count, and failures with the system's reason
  --readme-primes     the program is the README's program of one file: it
                      counts the primes below a million, and closes
  --checksum-dialog   the program is the checksum dialog
                      (examples/checksum_dialog): a checksum in its modal
                      dialog, shown by the frame once ShowModal has returned
"""
import argparse
import json
import ntpath
import os
import subprocess
import sys
import tempfile

import desktop
from desktop import (HYPHENS, TITLE, Failure, Program, Texts, click_at, closes_mid_run, expect,
                     fnv1a, settle, start, wait, x_geometry)

# Wine takes from a fraction of a second to several to start a program.
START_TIMEOUT = 60


def xprop(window, prop):
    return subprocess.run(["xprop", "-id", str(window), prop], capture_output=True,
                          text=True).stdout


class Probe:
    """window_probe.exe, kept running: one line of JSON per question."""

    def __init__(self, wine_run, probe, program):
        self.proc = start([wine_run, probe, ntpath.basename(program)], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)

    def _ask(self):
        self.proc.stdin.write("state\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise Failure("the probe ended")
        return json.loads(line)

    def window(self):
        return self._ask()["window"]

    def announced(self):
        """The texts of the live-region changes announced since the probe started."""
        return self._ask()["announced"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(20)


class WineProgram(Program):
    """A program under Wine, started as wine-run PROGRAM ARGS..., and its X
    window. Its controls are named as the probe names them: "start" and
    "abort" for its two buttons, "gauge" and "status"."""

    def __init__(self, wine_run, probe, program, *args):
        super().__init__(start([wine_run, program, *args]))
        self.probe = probe
        self.xid = int(wait(self._find_x_window, START_TIMEOUT, "the window on screen"))
        self.ready()

    def _find_x_window(self):
        # wine-run becomes Wine, and Wine marks each X window it maps with
        # the process's own id.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.proc.pid)], capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def state(self):
        return self.probe.window()

    def ready(self):
        """Input goes where it is meant to only once the window manager has
        placed and activated the window, Wine has learnt where it stands (the
        client origin it reports is the X window's), and the start button has
        the keyboard focus."""

        def placed_and_active():
            s = self.state()
            if not (s and s["visible"] and s["active"] and s["foreground"]):
                return None
            if not self.active():
                return None
            return s if list(x_geometry(self.xid)[:2]) == s["client"] else None

        wait(placed_and_active, 20, "the window to be placed and active")
        wait(lambda: self.state()["focus"] == "start", 10, "the focus on Start")

    def click(self, name):
        """A pointer click in the middle of a control, in the window's own
        coordinates, so that a move of the window cannot misplace it."""
        s = self.state()
        left, top, right, bottom = s[name]["rect"]
        cx, cy = (left + right) // 2 - s["client"][0], (top + bottom) // 2 - s["client"][1]
        origin = x_geometry(self.xid)[:2]
        click_at(origin[0] + cx, origin[1] + cy)

    def key(self, name):
        desktop.xdotool("key", "--clearmodifiers", name)

    def click_start(self):
        self.click("start")

    def running(self):
        return not self.state()["start"]["enabled"]

    def tick(self):
        return self.state()["gauge"]["pos"]

    def run(self):
        """Runs once, started with a click; the status text it ends with,
        which differs from the one before it."""
        before = self.state()["status"]
        self.click("start")
        return wait(lambda: (lambda s: s["status"] != before and s["start"]["enabled"] and s)(
            self.state()), 15, "the run to end")


def screenshot(w, outdir, name):
    if outdir:
        w.screenshot(os.path.join(outdir, name))


def announced_once(probe, before, text):
    """After a run has ended: its outcome was announced to screen readers,
    once, as a live-region change of the status text."""
    new = wait(lambda: probe.announced()[before:], 2, "the outcome announced")
    expect(new == [text], "announced %r, not %r" % ([text], new))


def tour(wine_run, program, probe, outdir, texts):
    """A complete run started with a click and an aborted run started with
    Space, checking what the window shows on the way, in the language of
    texts."""
    # With command-line options that it must ignore.
    w = WineProgram(wine_run, probe, program, "--help", "--no-such-option")
    try:
        title = desktop.xdotool("getwindowname", w.xid).strip()
        expect(title == TITLE, "the title %r, not %r" % (TITLE, title))
        s = w.state()
        expect((s["start"]["text"], s["abort"]["text"]) == (texts.start, texts.abort),
               "the buttons labelled %r and %r, not %r and %r"
               % (texts.start, texts.abort, s["start"]["text"], s["abort"]["text"]))
        expect(not s["mirrored"], "the window laid out left to right")
        expect(s["start"]["enabled"] and s["abort"]["enabled"], "both buttons enabled at start")
        expect(s["gauge"]["max"] == 100 and s["gauge"]["pos"] == 0, "an empty gauge of range 100")
        expect(s["status"] == HYPHENS, "initial status text")
        icons = xprop(w.xid, "_NET_WM_ICON")
        expect("Icon (32 x 32)" in icons, "a 32x32 window icon on the X window")
        settle()
        screenshot(w, outdir, "idle.png")

        print("complete run, started with a click")
        before = len(probe.announced())
        w.click("start")
        wait(lambda: not w.state()["start"]["enabled"], 3, "the start button to be disabled")
        wait(lambda: w.state()["gauge"]["pos"] >= 25, 10, "the gauge half full")
        expect(w.state()["gauge"]["max"] == 50, "the gauge's range is the run's 50 steps")
        screenshot(w, outdir, "mid-run.png")
        done = wait(lambda: (lambda s: s["status"] == texts.finished and s)(w.state()), 10,
                    "the finished text")
        expect(done["gauge"]["pos"] == 50, "the gauge full at the end")
        wait(lambda: (lambda s: s["start"]["enabled"] and s["focus"] == "start")(w.state()), 5,
             "start enabled and focused")
        announced_once(probe, before, texts.finished)
        settle()
        screenshot(w, outdir, "finished.png")

        print("aborted run, started with Space on the focused start button")
        before = len(probe.announced())
        w.key("space")
        wait(lambda: not w.state()["start"]["enabled"], 3, "a run to start from the keyboard")
        wait(lambda: w.state()["focus"] == "abort", 3, "the focus on Abort once the run is on")
        wait(lambda: 3 <= w.state()["gauge"]["pos"] < 50, 5, "a few ticks")
        w.click("abort")
        end = wait(lambda: (lambda s: s["status"] == texts.aborted and s)(w.state()), 2,
                   "the aborted text")
        expect(0 < end["gauge"]["pos"] < 50, "the gauge left where the last tick put it")
        wait(lambda: (lambda s: s["start"]["enabled"] and s["focus"] == "start")(w.state()), 2,
             "start enabled and focused")
        announced_once(probe, before, texts.aborted)
        settle()
        screenshot(w, outdir, "aborted.png")

        print("close while idle")
        w.close()
        expect(w.exit_status(10) == 0, "exit status 0")
    finally:
        w.kill()


LINES = 1_000_000
LINE_COUNTER_FAILED = "Could not count the lines: "


def windows_path(path):
    """The path as the program sees it: Wine's drive Z: is the Unix root."""
    return "Z:" + path.replace("/", "\\")


def line_counter(wine_run, program, probe, folder):
    """A count of a file of a million lines; a folder and a missing file,
    each failing with the C runtime's reason (a folder cannot be opened as a
    file: access is denied), after which the program counts the file that
    then stands at the path. (A FIFO, whose read blocks, is
    the Linux test's: Windows has none.)"""
    path = os.path.join(folder, "lines.txt")
    with open(path, "w") as f:
        f.writelines("%07d\n" % n for n in range(LINES))
    w = WineProgram(wine_run, probe, program, windows_path(path))
    try:
        end = w.run()
        expect(end["status"] == "%d lines" % LINES, "the count, not %r" % end["status"])
        expect(end["gauge"]["pos"] == end["gauge"]["max"], "the gauge full")
        print("%r, the gauge full" % end["status"])
        w.close()
        expect(w.exit_status(10) == 0, "exit status 0")
    finally:
        w.kill()

    directory = os.path.join(folder, "directory")
    os.mkdir(directory)
    for path, reason in ((directory, "Permission denied"),
                         (os.path.join(folder, "missing"), "No such file or directory")):
        w = WineProgram(wine_run, probe, program, windows_path(path))
        try:
            text = w.run()["status"]
            want = "%s%s: %s" % (LINE_COUNTER_FAILED, windows_path(path), reason)
            expect(text == want, "the system's reason: %r, not %r" % (want, text))
            print("%r" % text)
            if os.path.isdir(path):
                os.rmdir(path)
            with open(path, "w") as f:
                f.write("a\nb\nc\n")
            text = w.run()["status"]
            expect(text == "3 lines", "then a count of the file, not %r" % text)
            w.close()
            expect(w.exit_status(10) == 0, "exit status 0")
        finally:
            w.kill()


def checksum_dialog(wine_run, program, probe, folder):
    """A checksum of a file of 3 MiB in the modal dialog: the dialog ends its
    ShowModal and the frame shows the sum. (Closes mid-run, which need a
    read that waits, are the Linux test's: Windows has no FIFO.)"""
    path = os.path.join(folder, "data.bin")
    data = os.urandom(3 * 1024 * 1024 + 17)
    with open(path, "wb") as f:
        f.write(data)
    w = WineProgram(wine_run, probe, program, windows_path(path))
    try:
        w.click("start")
        # The probe reads the program's first window, the dialog while it is up.
        wait(lambda: w.state()["status"] == fnv1a(data), 20,
             "the frame to show the checksum %s (%r)" % (fnv1a(data), w.state()["status"]))
        print("the checksum through the modal dialog: %s" % fnv1a(data))
        w.close()
        expect(w.exit_status(10) == 0, "exit status 0")
    finally:
        w.kill()


def readme_primes(wine_run, program, probe):
    w = WineProgram(wine_run, probe, program)
    try:
        end = w.run()
        expect(end["status"] == "78498 primes", "the primes counted, not %r" % end["status"])
        expect(end["gauge"]["pos"] == end["gauge"]["max"], "the gauge full")
        print("the README's program: %r, the gauge full" % end["status"])
        w.close()
        expect(w.exit_status(10) == 0, "exit status 0")
    finally:
        w.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="mt-playground.exe")
    parser.add_argument("--probe", required=True, help="window_probe.exe")
    parser.add_argument("--wine-run", required=True, help="scripts/windows/wine-run")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--screenshots", metavar="DIR")
    parser.add_argument("--close-margin-ms", type=float, default=250,
                        help="a close must end the program within one slice plus this")
    parser.add_argument("--catalog")
    parser.add_argument("--line-counter", action="store_true")
    parser.add_argument("--checksum-dialog", action="store_true")
    parser.add_argument("--readme-primes", action="store_true")
    args = parser.parse_args()
    texts = Texts(args.catalog)
    if args.catalog and texts.untranslated():
        parser.error("%s leaves %s untranslated" % (args.catalog, texts.untranslated()))
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    probe = Probe(args.wine_run, args.probe, args.program)
    try:
        if args.line_counter:
            with tempfile.TemporaryDirectory(prefix="mtp-lines.") as folder:
                line_counter(args.wine_run, args.program, probe, folder)
            print("the line counter under Wine: all checks passed")
            return 0
        if args.readme_primes:
            readme_primes(args.wine_run, args.program, probe)
            print("the README's program under Wine: all checks passed")
            return 0
        if args.checksum_dialog:
            with tempfile.TemporaryDirectory(prefix="mtp-checksum.") as folder:
                checksum_dialog(args.wine_run, args.program, probe, folder)
            print("the checksum dialog under Wine: all checks passed")
            return 0
        tour(args.wine_run, args.program, probe, args.screenshots, texts)
        if args.check:
            closes_mid_run(lambda: WineProgram(args.wine_run, probe, args.program),
                           args.close_margin_ms / 1000)
            print("end-to-end under Wine: all checks passed")
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        probe.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
