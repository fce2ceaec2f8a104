#!/usr/bin/env python3
"""Uses the programs built on the background task as a person does: real X
input, and what the window shows read back through its accessibility tree.
Each has a window of two buttons (start, stop), a gauge and a status text.
Run it inside tests/e2e/session, in English (their texts are not translated).

  --line-counter PATH   the line counter (examples/line_counter): a count,
                        failures with the system's reason, and work blocked
                        in a read that Cancel, a close and a TERM signal
                        each end
  --readme-primes PATH  the README's program of one file: it counts the
                        primes below a million, and closes
  --checksum-dialog PATH  the checksum dialog (examples/checksum_dialog): a
                        checksum in a modal dialog, and the dialog closed
                        mid-run by Escape, its close box and Alt+F4, each
                        time ending ShowModal once and leaving the program
                        ready for the next
"""
import argparse
import errno
import os
import signal
import sys
import subprocess
import tempfile
import threading
import time

import pyatspi

from accessible import (ROLE_FRAME, ROLE_LABEL, ROLE_PROGRESS_BAR, ROLE_PUSH_BUTTON,
                        AccessibleWindow, app_of)
from desktop import (Failure, Program, alt_f4, click_at, expect, fnv1a, start, wait,
                     x_active_window, x_geometry, xdotool)

# How long Cancel, or a close, may take to end work blocked in a read: the
# interrupt wakes it at once, so this is the time the two threads and the
# event loop need, with room for a busy machine. (A sanitized build's exit
# also scans for leaks: --close-ms gives its close more.)
STOP_TIMEOUT = 0.100
LINES = 1_000_000
CHUNK = 64 * 1024


def descendants(root, role):
    """Every node below root that has the role, in the tree's order."""
    found = []
    for node in root:
        if node.getRole() == role:
            found.append(node)
        found += descendants(node, role)
    return found


class TaskWindow(Program):
    """The program's window: its two buttons, in the order it makes them,
    its gauge and its status text, found by role."""

    def __init__(self, *command):
        super().__init__(start(command))
        self.app = wait(lambda: app_of(self.proc.pid), 20, "the program in the accessibility tree")
        self.frame = wait(lambda: descendants(self.app, ROLE_FRAME), 10, "its window")[0]
        buttons = descendants(self.frame, ROLE_PUSH_BUTTON)
        expect(len(buttons) == 2, "two buttons, not %d" % len(buttons))
        self.count, self.cancel = buttons
        self.gauge = descendants(self.frame, ROLE_PROGRESS_BAR)[0]
        self.status = descendants(self.frame, ROLE_LABEL)[0]
        self.xid = int(wait(self._find_x_window, 10, "its window on the X display"))
        wait(lambda: self.active() and AccessibleWindow.state(self.count, pyatspi.STATE_FOCUSED),
             20, "the window active with the focus on its first button")


    def _find_x_window(self):
        ids = xdotool("search", "--onlyvisible", "--pid", self.proc.pid).split()
        return ids[0] if ids else None

    def click(self, node):
        x, y, w, h = AccessibleWindow.box(node)
        click_at(x + w // 2, y + h // 2)

    def running(self):
        return not AccessibleWindow.state(self.count, pyatspi.STATE_SENSITIVE)

    def text(self):
        self.status.clear_cache()
        return self.status.name

    def full(self):
        value = self.gauge.queryValue()
        return value.currentValue == value.maximumValue

    def describe(self):
        return "%s, status %r" % ("running" if self.running() else "idle", self.text())

    def run(self):
        """Counts once; the status text it ends with, which differs from the
        one before it (the file's name, at first)."""
        before = self.text()
        self.click(self.count)
        wait(lambda: self.text() != before and not self.running(), 15,
             "the count to end (%s)" % self.describe())
        return self.text()


def counted(program, folder):
    path = os.path.join(folder, "lines.txt")
    with open(path, "w") as f:
        f.writelines("%07d\n" % n for n in range(LINES))
    chunks = -(-os.path.getsize(path) // CHUNK)
    expect(50 % chunks and chunks % 50, "%d chunks, which do not divide the gauge" % chunks)
    w = TaskWindow(program, path)
    try:
        text = w.run()
        expect(text == "%d lines" % LINES, "the count in the status text, not %r" % text)
        expect(w.full(), "the gauge full")
        print("a file of %d chunks: %r, the gauge full" % (chunks, text))
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()


def failed(program, folder):
    """A folder, and a file that is not there: the system's reason. The
    program stays usable: once a file with three lines stands at the path,
    the next count counts it."""
    missing = os.path.join(folder, "missing")
    directory = os.path.join(folder, "directory")
    os.mkdir(directory)
    for path, error in ((directory, errno.EISDIR), (missing, errno.ENOENT)):
        w = TaskWindow(program, path)
        try:
            text = w.run()
            expect(text == "Could not count the lines: %s: %s" % (path, os.strerror(error)),
                   "the system's reason, not %r" % text)
            print("%r" % text)
            if os.path.isdir(path):
                os.rmdir(path)
            with open(path, "w") as f:
                f.write("a\nb\nc\n")
            text = w.run()
            expect(text == "3 lines", "then a count of the file, not %r" % text)
            w.close()
            expect(w.exit_status(5) == 0, "exit status 0")
        finally:
            w.kill()


def blocked(program, folder, close_timeout):
    """A FIFO that no one writes to: the read waits for ever, and Cancel, a
    close mid-run and a destruction mid-run each end it through the interrupt."""
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    w = TaskWindow(program, fifo)
    try:
        w.click(w.count)
        wait(w.running, 3, "the count to start")
        w.click(w.cancel)
        clicked = time.monotonic()
        # Polled closely: the poll's own pauses count in the time measured.
        wait(lambda: w.text() == "Cancelled", 5, "the cancelled text (%s)" % w.describe(),
             every=0.002)
        took = time.monotonic() - clicked
        print("Cancel in a blocked read: %r after %.0f ms" % (w.text(), took * 1000))
        expect(took <= STOP_TIMEOUT, "cancelled within %d ms" % (STOP_TIMEOUT * 1000))
        wait(lambda: not w.running(), 2, "the count button enabled again")

        ends_mid_run(w, "close", w.close, close_timeout)
    finally:
        w.kill()

    # A TERM signal closes the window with no chance of a veto: the window is
    # destroyed mid-run, and the task's destructor stops the read.
    w = TaskWindow(program, fifo)
    try:
        def terminate():
            w.proc.send_signal(signal.SIGTERM)
            return time.monotonic()
        ends_mid_run(w, "destruction", terminate, close_timeout)
    finally:
        w.kill()


def ends_mid_run(w, what, end, timeout):
    """A count blocked in its read, then end(), which returns the moment it
    has acted: the program must exit with status 0 within timeout seconds."""
    w.click(w.count)
    wait(w.running, 3, "a count to start before the %s" % what)
    ended = end()
    status = w.exit_status(5)
    took = time.monotonic() - ended
    print("%s in a blocked read: exit status %d after %.0f ms" % (what, status, took * 1000))
    expect(status == 0, "exit status 0 after the %s" % what)
    expect(took <= timeout, "the %s done within %d ms" % (what, timeout * 1000))


def readme_primes(program):
    w = TaskWindow(program)
    try:
        text = w.run()
        expect(text == "78498 primes", "the primes below a million counted, not %r" % text)
        expect(w.full(), "the gauge full")
        print("the README's program: %r, the gauge full" % text)
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()


class ChecksumProgram(Program):
    """The checksum frame, its one button and status text, and the modal
    dialog that the button opens, found by role; what the program prints
    each time ShowModal returns, read as it comes."""

    def __init__(self, program, path):
        super().__init__(start([program, path], stdout=subprocess.PIPE, text=True))
        self.returns = []
        threading.Thread(target=self._read, daemon=True).start()
        self.app = wait(lambda: app_of(self.proc.pid), 20, "the program in the accessibility tree")
        self.frame = wait(lambda: self._frames(), 10, "its window")[0]
        self.compute = descendants(self.frame, ROLE_PUSH_BUTTON)[0]
        self.status = descendants(self.frame, ROLE_LABEL)[0]
        self.xid = int(wait(lambda: self._windows()[:1], 10, "its window on the X display")[0])
        wait(self.active, 20, "the window active")

    def _read(self):
        for line in self.proc.stdout:
            self.returns.append(line.strip())

    def _frames(self):
        return [n for n in self.app if n is not None and n.getRole() == ROLE_FRAME]

    def dialog(self):
        """The dialog: the program's top-level window after its frame."""
        self.app.clear_cache()
        windows = [n for n in self.app if n is not None and n.getRole() == ROLE_FRAME]
        return windows[1] if len(windows) > 1 else None


    def _windows(self):
        return [int(w) for w in xdotool("search", "--onlyvisible", "--pid", self.proc.pid).split()]

    def text(self):
        self.status.clear_cache()
        return self.status.name

    def has_open(self, path):
        """Whether the program has path open: the work has begun to read it."""
        folder = "/proc/%d/fd" % self.proc.pid
        for fd in os.listdir(folder):
            try:
                if os.readlink(os.path.join(folder, fd)) == path:
                    return True
            except FileNotFoundError:
                pass
        return False

    def click_compute(self):
        x, y, w, h = AccessibleWindow.box(self.compute)
        click_at(x + w // 2, y + h // 2)

    def open_dialog(self):
        """Clicks the button; the dialog's X window once it is up and active."""
        self.click_compute()
        wait(self.dialog, 10, "the dialog in the accessibility tree")
        dialog_xid = wait(lambda: [w for w in self._windows() if w != self.xid], 10,
                          "the dialog on the X display")[0]
        wait(lambda: x_active_window() == dialog_xid, 10, "the dialog active")
        return dialog_xid


def close_box(xid):
    """A click on the close box of the window manager's title bar: its
    right-most button, just above the window's top right corner."""
    left, top, width, _ = x_geometry(xid)
    click_at(left + width - 10, top - 10)


def checksum_dialog(program, folder):
    path = os.path.join(folder, "data.bin")
    data = os.urandom(3 * 1024 * 1024 + 17)
    with open(path, "wb") as f:
        f.write(data)
    w = ChecksumProgram(program, path)
    try:
        # Done perhaps before the dialog is drawn.
        w.click_compute()
        wait(lambda: w.returns == ["ShowModal returned OK"], 15, "the checksum (%r)" % w.returns)
        wait(lambda: w.text() == fnv1a(data), 5, "the checksum shown, not %r" % w.text())
        print("a checksum in the dialog: %s, ShowModal returned once" % w.text())
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()

    # A FIFO that no one writes to: the read waits for ever, so each close
    # comes mid-run, and only the interrupt ends the run.
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    w = ChecksumProgram(program, fifo)
    try:
        closes = (("Escape", lambda xid: xdotool("key", "--delay", "0", "Escape")),
                  ("its close box", close_box),
                  ("Alt+F4", lambda xid: alt_f4()))
        for n, (name, close) in enumerate(closes, 1):
            dialog_xid = w.open_dialog()
            wait(lambda: w.has_open(fifo), 5, "the work to open the FIFO")
            close(dialog_xid)
            wait(lambda: not w.dialog(), 5, "the dialog to go after %s" % name)
            wait(lambda: len(w.returns) == n, 5, "ShowModal to return after %s" % name)
            wait(lambda: w.text() == "Cancelled", 5, "the frame told, not %r" % w.text())
            expect(w.returns == ["ShowModal returned Cancel"] * n,
                   "ShowModal returned once for each dialog: %r" % w.returns)
            expect(w.proc.poll() is None, "the program still running after %s" % name)
            print("the dialog closed mid-run by %s: ShowModal returned once, Cancel" % name)
        # And usable for the next run: a writer comes, and the gauge has
        # had no total to go by.
        wait(w.active, 10, "the frame active again")
        w.open_dialog()
        with open(fifo, "wb") as writer:
            writer.write(data[:100000])
        wait(lambda: w.returns[-1:] == ["ShowModal returned OK"], 15, "the FIFO's checksum")
        wait(lambda: w.text() == fnv1a(data[:100000]), 5, "its checksum, not %r" % w.text())
        print("then a FIFO's checksum, of no size known: %s" % w.text())
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    program = parser.add_mutually_exclusive_group(required=True)
    program.add_argument("--line-counter", metavar="PATH")
    program.add_argument("--readme-primes", metavar="PATH")
    program.add_argument("--checksum-dialog", metavar="PATH")
    parser.add_argument("--close-ms", type=float, default=STOP_TIMEOUT * 1000,
                        help="a close in a blocked read must end the program within this")
    args = parser.parse_args()
    try:
        if args.line_counter:
            with tempfile.TemporaryDirectory(prefix="mtp-lines.") as folder:
                counted(args.line_counter, folder)
                failed(args.line_counter, folder)
                blocked(args.line_counter, folder, args.close_ms / 1000)
        elif args.checksum_dialog:
            with tempfile.TemporaryDirectory(prefix="mtp-checksum.") as folder:
                checksum_dialog(args.checksum_dialog, folder)
        else:
            readme_primes(args.readme_primes)
        print("all checks passed")
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
