#!/usr/bin/env python3
"""Uses mt-playground as a person does.

Input is real X input (xdotool: pointer clicks, keys, the window manager's
Alt+F4); what the window shows is read back through its accessibility tree
(AT-SPI), the same view a screen reader has. Run it inside tests/e2e/session.

  --check             the end-to-end test: runs, aborts, and closes mid-run
  --screenshots DIR   one complete and one aborted run, saved as pictures
"""
import argparse
import os
import subprocess
import sys

import pyatspi

from desktop import (ABORTED, FINISHED, GAUGE_STEPS, HYPHENS, TITLE, Failure, Program, click_at,
                     closes_mid_run, expect, settle, wait, x_geometry, xdotool)


class Window(Program):
    """The running program and the four controls of its main window."""

    def __init__(self, program):
        super().__init__(subprocess.Popen([program, "--help", "--no-such-option"],
                                          stderr=subprocess.DEVNULL))
        self.app = wait(self._find_app, 20, "the program in the accessibility tree")
        self.frame = wait(lambda: self._find(self.app, "frame", TITLE), 10, "the main window")
        self.start = self._find(self.frame, "push button", "Start Background Worker")
        self.abort = self._find(self.frame, "push button", "Abort Background Worker")
        self.gauge = self._find(self.frame, "progress bar")
        self.status = self._find(self.frame, "label")
        self.xid = int(wait(self._find_x_window, 10, "the main window on the X display"))
        self.ready()

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        # The desktop's list of programs is cached here and kept up to date by
        # events from the registry; one missed on a busy machine would hide
        # the program for good. Ask the registry afresh each time.
        desktop.clear_cache()
        for app in desktop:
            if app is not None and app.get_process_id() == self.proc.pid:
                return app
        return None

    def _find_x_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                "--name", "^%s$" % TITLE], capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def ready(self):
        """Input lands where it is meant to only once the window manager has
        placed and activated the window (the X server's word, not the
        toolkit's), the accessibility view agrees with the X server on where
        the window's contents stand, and the start button has the focus."""

        def placed_and_active():
            if not self.active():
                return False
            left, top, width, height = x_geometry(self.xid)
            x, y, w, h = self.start.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return left <= x and x + w <= left + width and top <= y and y + h <= top + height

        wait(placed_and_active, 20, "the window to be placed and active")
        wait(lambda: self._state(self.frame, pyatspi.STATE_ACTIVE) and self.focused(self.start),
             20, "the window to be active with the focus on Start")

    def _find(self, root, role, name=None):
        for node in root:
            if node.getRoleName() == role and (name is None or node.name == name):
                return node
            found = self._find(node, role, name)
            if found is not None:
                return found
        return None

    @staticmethod
    def _state(node, state):
        node.clear_cache()
        return node.getState().contains(state)

    def enabled(self, node):
        return self._state(node, pyatspi.STATE_SENSITIVE)

    def focused(self, node):
        return self._state(node, pyatspi.STATE_FOCUSED)

    def text(self):
        self.status.clear_cache()
        return self.status.name

    def filled(self):
        """How full the gauge is, 0 to 1: the native progress bar shows a fraction."""
        return self.gauge.queryValue().currentValue

    def click(self, node):
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        click_at(x + w // 2, y + h // 2)

    def key(self, name):
        xdotool("key", name)

    def click_start(self):
        self.click(self.start)

    def running(self):
        return not self.enabled(self.start)

    def tick(self):
        return self.filled() * GAUGE_STEPS


def run_to_end(w, start):
    """Starts a run with the given input and waits until it has finished."""
    start()
    wait(lambda: not w.enabled(w.start), 3, "the start button to be disabled")
    wait(lambda: w.filled() == 1, 15, "the gauge to fill")
    wait(lambda: w.text() == FINISHED, 5, "the finished text")
    wait(lambda: w.enabled(w.start) and w.focused(w.start), 5, "start enabled and focused")


def check(program, close_margin):
    w = Window(program)  # with command-line options that it must ignore
    try:
        expect(w.text() == HYPHENS, "initial status text")
        expect(w.enabled(w.start) and w.enabled(w.abort), "both buttons enabled at start")
        expect(w.filled() == 0, "an empty gauge")

        print("complete run, started with a click")
        run_to_end(w, lambda: w.click(w.start))

        print("aborted run, started with Space on the focused start button")
        w.key("space")
        wait(lambda: not w.enabled(w.start), 3, "a run to start from the keyboard")
        # The gauge stays full from the last run until this run's first tick.
        wait(lambda: 3 / 50 <= w.filled() < 1, 5, "a few ticks")
        w.click(w.abort)
        wait(lambda: w.text() == ABORTED, 2, "the aborted text")
        expect(0 < w.filled() < 1, "the gauge left where the last tick put it")
        wait(lambda: w.enabled(w.start) and w.focused(w.start), 2, "start enabled and focused")

        print("close while idle")
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()

    closes_mid_run(lambda: Window(program), close_margin)
    print("end-to-end: all checks passed")


def screenshots(program, outdir):
    os.makedirs(outdir, exist_ok=True)
    w = Window(program)
    try:
        w.screenshot(os.path.join(outdir, "idle.png"))
        w.click(w.start)
        wait(lambda: w.filled() >= 0.5, 10, "the gauge half full")
        w.screenshot(os.path.join(outdir, "mid-run.png"))
        wait(lambda: w.text() == FINISHED and w.enabled(w.start), 10, "the run to end")
        settle()
        w.screenshot(os.path.join(outdir, "finished.png"))
        w.key("space")
        wait(lambda: 0.3 <= w.filled() < 1, 10, "some progress")
        w.click(w.abort)
        wait(lambda: w.text() == ABORTED and w.enabled(w.start), 2, "the run to end")
        settle()
        w.screenshot(os.path.join(outdir, "aborted.png"))
        w.close()
        w.exit_status(5)
    finally:
        w.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--screenshots", metavar="DIR")
    parser.add_argument("--close-margin-ms", type=float, default=100,
                        help="a close must end the program within one slice plus this")
    args = parser.parse_args()
    try:
        if args.check:
            check(args.program, args.close_margin_ms / 1000)
        else:
            screenshots(args.program, args.screenshots)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
