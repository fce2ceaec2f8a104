"""The program's window as a screen reader sees it (AT-SPI), and what the
end-to-end tests do with it. The X11 and Wayland drivers differ only in how
their input reaches the window and how they know it is ready for it."""
import os
import subprocess

import pyatspi

from desktop import (ENGLISH, GAUGE_STEPS, HYPHENS, TITLE, Failure, Program, closes_mid_run,
                     expect, settle, start, wait)

# Controls are found by their role's value in AT-SPI's enumeration, which
# never changes; the role's name is the accessibility library's to rename
# (at-spi2-core 2.53 made "push button" "button").
ROLE_FRAME = 23
ROLE_LABEL = 29
ROLE_PROGRESS_BAR = 42
ROLE_PUSH_BUTTON = 43


class AccessibleWindow(Program):
    """The running program and the four controls of its main window, read
    through its accessibility tree. A driver adds input (click, key, close)
    and waits in ready() until that input lands where it is meant to."""

    def __init__(self, program, texts=ENGLISH, **popen):
        """texts: what the program says in the language it is started in;
        popen: how to start it (env, stderr), where it matters."""
        self.texts = texts
        popen.setdefault("stderr", subprocess.DEVNULL)
        super().__init__(start([program, "--help", "--no-such-option"], **popen))
        try:
            self.app = wait(lambda: app_of(self.proc.pid), 20,
                            "the program in the accessibility tree")
        except Failure as failure:
            status = self.proc.poll()
            raise Failure("%s; the program %s" % (failure, "still runs" if status is None else
                                                   "ended with exit status %d" % status))
        try:
            self.frame = wait(lambda: self.find(self.app, ROLE_FRAME, TITLE), 10,
                              "the main window (a frame named %r)" % TITLE)
        except Failure as failure:
            raise Failure("%s; the program's accessibility tree:\n%s" % (failure,
                                                                          tree(self.app)))
        self.start = self.require(self.frame, ROLE_PUSH_BUTTON, texts.start)
        self.abort = self.require(self.frame, ROLE_PUSH_BUTTON, texts.abort)
        # In the panel that holds the buttons: under Wayland the window's
        # title bar, which GTK draws itself, has a label of its own.
        panel = self.start.parent
        self.gauge = self.require(panel, ROLE_PROGRESS_BAR)
        self.status = self.require(panel, ROLE_LABEL)

    def find(self, root, role, name=None):
        """The first node under root with the role's value (and the name)."""
        for node in root:
            if node.getRole() == role and (name is None or node.name == name):
                return node
            found = self.find(node, role, name)
            if found is not None:
                return found
        return None

    def require(self, root, role, name=None):
        """As find(), but a missing control fails with what was looked for
        and what the window holds instead."""
        node = self.find(root, role, name)
        if node is None:
            raise Failure("no node of role %d%s in the main window; its accessibility tree:\n%s"
                          % (role, "" if name is None else " named %r" % name, tree(self.frame)))
        return node

    @staticmethod
    def box(node, coords=pyatspi.DESKTOP_COORDS):
        """Where a control stands now: x, y, width and height, in the logical
        pixels of the screen (or, with WINDOW_COORDS, of its window)."""
        node.clear_cache()
        return node.queryComponent().getExtents(coords)

    @staticmethod
    def state(node, state):
        node.clear_cache()
        return node.getState().contains(state)

    def enabled(self, node):
        return self.state(node, pyatspi.STATE_SENSITIVE)

    def focused(self, node):
        return self.state(node, pyatspi.STATE_FOCUSED)

    def active_with_start_focused(self):
        return self.state(self.frame, pyatspi.STATE_ACTIVE) and self.focused(self.start)

    def text(self):
        self.status.clear_cache()
        return self.status.name

    def filled(self):
        """How full the gauge is, 0 to 1: the native progress bar shows a fraction."""
        return self.gauge.queryValue().currentValue

    def describe(self):
        return "start %s%s, abort%s, gauge %.2f, status %r, exit status %s" % (
            "enabled" if self.enabled(self.start) else "disabled",
            " focused" if self.focused(self.start) else "",
            " focused" if self.focused(self.abort) else "", self.filled(), self.text(),
            self.proc.poll())

    def click(self, node):
        raise NotImplementedError

    def key(self, name):
        raise NotImplementedError

    def click_start(self):
        self.click(self.start)

    def running(self):
        return not self.enabled(self.start)

    def tick(self):
        return self.filled() * GAUGE_STEPS


def app_of(pid):
    """The accessibility tree's program that runs as process pid, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    # The desktop's list of programs is cached here and kept up to date by
    # events from the registry; one missed on a busy machine would hide the
    # program for good. Ask the registry afresh each time.
    desktop.clear_cache()
    return next((app for app in desktop if app is not None and app.get_process_id() == pid),
                None)


def tree(root, depth=0):
    """An accessibility tree as text: each node's role (value and name) and
    accessible name, indented by depth."""
    lines = ["%s%d %s %r" % ("  " * depth, root.getRole(), root.getRoleName(), root.name)]
    lines += [tree(node, depth + 1) for node in root if node is not None]
    return "\n".join(lines)


def run_to_end(w, start):
    """Starts a run with the given input and waits until it has finished."""
    start()
    wait(lambda: not w.enabled(w.start), 3, "the start button to be disabled")
    # The gauge stays full from a last run until this run's first tick.
    wait(lambda: w.filled() < 1, 5, "the run's first tick")
    wait(lambda: w.filled() == 1, 15, "the gauge to fill")
    wait(lambda: w.text() == w.texts.finished, 5, "the finished text")
    wait(lambda: w.enabled(w.start) and w.focused(w.start), 5, "start enabled and focused")


def nothing_clipped(w):
    """The column's controls stand inside the window's panel, one under the
    other without overlapping, and the status text's characters inside its
    label, whatever the text is now."""
    px, py, pw, ph = w.box(w.start.parent)
    bottom = py
    for node in (w.start, w.abort, w.gauge, w.status):
        x, y, width, height = w.box(node)
        expect(px <= x and x + width <= px + pw and py <= y and y + height <= py + ph,
               "%r inside the window (%s in %s)" % (node.name, (x, y, width, height),
                                                    (px, py, pw, ph)))
        expect(y >= bottom, "%r under the control above it" % node.name)
        bottom = y + height

    def text_inside_label():
        text = w.status.queryText()
        tx, ty, tw, th = text.getRangeExtents(0, text.characterCount, pyatspi.DESKTOP_COORDS)
        x, y, width, height = w.box(w.status)
        return tw > 0 and x <= tx and tx + tw <= x + width and y <= ty and ty + th <= y + height

    # A new label text is readable at once, but GTK gives the label its new
    # size only when it next lays the window out, before drawing it.
    wait(text_inside_label, 5, "the whole status text %r inside its label" % w.text())


def check(open_window, close_margin, open_window_to_close=None):
    """The end-to-end test: the initial state, a complete run started with a
    click, an aborted run started with Space, a close while idle, and closes
    mid-run within one slice plus close_margin seconds (in windows from
    open_window_to_close, if given)."""
    w = open_window()  # with command-line options that it must ignore
    try:
        expect(w.text() == HYPHENS and w.enabled(w.start) and w.enabled(w.abort)
               and w.filled() == 0, "the initial state: the status text hyphens, both "
               "buttons enabled, an empty gauge (%s)" % w.describe())

        print("complete run, started with a click")
        run_to_end(w, lambda: w.click(w.start))

        print("aborted run, started with Space on the focused start button")
        w.key("space")
        wait(lambda: not w.enabled(w.start), 3, "a run to start from the keyboard")
        wait(lambda: w.focused(w.abort), 3, "the focus on the abort button once the run is on")
        # The gauge stays full from the last run until this run's first tick.
        wait(lambda: 3 / 50 <= w.filled() < 1, 5, "a few ticks")
        w.click(w.abort)
        wait(lambda: w.text() == w.texts.aborted, 2, "the aborted text")
        expect(0 < w.filled() < 1, "the gauge left where the last tick put it")
        wait(lambda: w.enabled(w.start) and w.focused(w.start), 2, "start enabled and focused")

        print("close while idle")
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()

    closes_mid_run(open_window_to_close or open_window, close_margin)


def screenshots(w, outdir):
    """One complete and one aborted run, with a picture at each stage."""
    os.makedirs(outdir, exist_ok=True)
    try:
        w.screenshot(os.path.join(outdir, "idle.png"))
        w.click(w.start)
        wait(lambda: w.filled() >= 0.5, 10, "the gauge half full")
        w.screenshot(os.path.join(outdir, "mid-run.png"))
        wait(lambda: w.text() == w.texts.finished and w.enabled(w.start), 10, "the run to end")
        settle()
        w.screenshot(os.path.join(outdir, "finished.png"))
        w.key("space")
        wait(lambda: 0.3 <= w.filled() < 1, 10, "some progress")
        w.click(w.abort)
        wait(lambda: w.text() == w.texts.aborted and w.enabled(w.start), 2, "the run to end")
        settle()
        w.screenshot(os.path.join(outdir, "aborted.png"))
        w.close()
        w.exit_status(5)
    finally:
        w.kill()
