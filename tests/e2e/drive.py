#!/usr/bin/env python3
"""Uses mt-playground as a person does.

Input is real X input (xdotool: pointer clicks, keys, the window manager's
Alt+F4); what the window shows is read back through its accessibility tree
(AT-SPI), the same view a screen reader has. Run it inside tests/e2e/session.

  --check             the end-to-end test: runs, aborts, and closes mid-run
  --screenshots DIR   one complete and one aborted run, saved as pictures
  --scale N           GTK at scale N (GDK_SCALE): drawn at that scale, laid
                      out with nothing clipped, clicks landing; with
                      --screenshots, saves scaleN-finished.png there
  --catalog FILE      with --screenshots: the program's compiled catalog for
                      the language it is started in (LANG)
  --open-and-close    opens the window and closes it, once it takes input,
                      with Alt+F4: the program must end with exit status 0
"""
import argparse
import os
import subprocess
import sys

import accessible
from desktop import (ENGLISH, TITLE, Failure, Texts, click_at, expect, settle, wait, x_geometry,
                     xdotool)

# How long a program that has taken Alt+F4 may take to end: it ends within
# one slice, so past this the close has not landed.
CLOSE_TIMEOUT = 30


class XWindow(accessible.AccessibleWindow):
    """The program's window on an X display, operated with X input. At a
    scale above 1 (GDK_SCALE), GTK lays the window out in logical pixels,
    which its accessibility tree gives too, and draws each as scale x scale
    of the X server's."""

    def __init__(self, program, scale=1, texts=ENGLISH):
        self.scale = scale
        popen = {"env": dict(os.environ, GDK_SCALE=str(scale))} if scale != 1 else {}
        super().__init__(program, texts, **popen)
        self.xid = int(wait(self._find_x_window, 10, "the main window on the X display"))
        self.ready()

    def extents(self, node):
        """Where a control stands on the X screen, in the X server's pixels."""
        return [v * self.scale for v in self.box(node)]

    def _find_x_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                "--name", "^%s$" % TITLE], capture_output=True,
                               text=True)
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
            x, y, w, h = self.extents(self.start)
            # Logical pixels are whole: a window at an odd X position is
            # given a pixel up or left of it.
            x, y = x + self.scale - 1, y + self.scale - 1
            return left <= x and x + w <= left + width and top <= y and y + h <= top + height

        wait(placed_and_active, 20, "the window to be placed and active")
        wait(self.active_with_start_focused, 20, "the window to be active with the focus on Start")

    def click(self, node):
        x, y, w, h = self.extents(node)
        click_at(x + w // 2, y + h // 2)

    def key(self, name):
        xdotool("key", name)


def scaled(program, scale, outdir):
    """GTK at a scale above 1 on X11 (GDK_SCALE): the window is drawn at that
    scale, laid out with nothing clipped before and after a run, and clicks
    land where its accessibility tree says."""
    w = XWindow(program, scale)
    try:
        _, _, width, height = w.box(w.start.parent)
        expect(tuple(x_geometry(w.xid)[2:]) == (width * scale, height * scale),
               "the window's %dx%d logical pixels drawn as %dx%d X pixels"
               % (width, height, width * scale, height * scale))
        accessible.nothing_clipped(w)
        accessible.run_to_end(w, lambda: w.click(w.start))
        accessible.nothing_clipped(w)
        if outdir:
            os.makedirs(outdir, exist_ok=True)
            settle()
            w.screenshot(os.path.join(outdir, "scale%d-finished.png" % scale))
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()
    print("at GDK_SCALE=%d: drawn at scale %d, nothing clipped" % (scale, scale))


def open_and_close(program):
    """The window opened, and closed through the window manager once it is
    ready for input, as a person would do it; a close that does not land
    fails, saying so, instead of waiting for ever."""
    w = XWindow(program)
    try:
        print("window %d is on screen, active, with the focus on Start" % w.xid)
        w.close()
        try:
            status = w.exit_status(CLOSE_TIMEOUT)
        except Failure as failure:
            raise Failure("Alt+F4 did not close the window: %s" % failure) from None
        print("closed, exit status %d" % status)
        expect(status == 0, "exit status 0")
    finally:
        w.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--scale", type=int, metavar="N",
                        help="under GDK_SCALE=N: drawn at scale N, nothing clipped")
    parser.add_argument("--screenshots", metavar="DIR")
    parser.add_argument("--catalog")
    parser.add_argument("--open-and-close", action="store_true")
    parser.add_argument("--close-margin-ms", type=float, default=100,
                        help="a close must end the program within one slice plus this")
    args = parser.parse_args()
    # --screenshots is a mode of its own and, with --scale, where its picture goes.
    if args.check + args.open_and_close + bool(args.scale or args.screenshots) != 1:
        parser.error("give one of --check, --open-and-close, --screenshots DIR or "
                     "--scale N [--screenshots DIR]")
    try:
        if args.open_and_close:
            open_and_close(args.program)
        elif args.check:
            accessible.check(lambda: XWindow(args.program), args.close_margin_ms / 1000)
            print("end-to-end: all checks passed")
        elif args.scale:
            scaled(args.program, args.scale, args.screenshots)
        else:
            texts = Texts(args.catalog)
            accessible.screenshots(XWindow(args.program, texts=texts), args.screenshots)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
