"""What the end-to-end drivers share: the program's texts, waiting on a
condition, the processes a driver starts, and the X display as the X server
(not the toolkit) sees it."""
import atexit
import ctypes
import gettext
import os
import select
import signal
import subprocess
import sys
import time

# The program's name, and the idle status: the same in every language.
TITLE = "playground wxWidgets Multithread quorvane"
HYPHENS = "-" * 30


class Texts:
    """What the program says in one language: the English of its sources,
    or what a compiled catalog of its own (mt-playground.mo) makes of it."""

    def __init__(self, catalog=None):
        if catalog:
            with open(catalog, "rb") as f:
                tr = gettext.GNUTranslations(f)
        else:
            tr = gettext.NullTranslations()
        self.start = tr.gettext("Start Background Worker")
        self.abort = tr.gettext("Abort Background Worker")
        self.gauge = tr.gettext("Background Worker progress")
        self.finished = tr.gettext("Background Worker finished")
        self.aborted = tr.gettext("Aborted by user")

    def untranslated(self):
        """The texts that are still the sources' English."""
        return [text for text in vars(self).values() if text in vars(ENGLISH).values()]


ENGLISH = Texts()
FINISHED = ENGLISH.finished
ABORTED = ENGLISH.aborted
SLICE = 0.050
GAUGE_STEPS = 50  # the gauge's range during a run


class Failure(Exception):
    pass


def fnv1a(data):
    """The checksum dialog's checksum: FNV-1a, 64 bits, in hexadecimal."""
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def wait(pred, timeout, what, every=0.02):
    """The first true value of pred(), polled every `every` seconds; Failure
    after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(every)


def expect(cond, what):
    if not cond:
        raise Failure(what)


# Nothing that a driver starts outlives it, however it ends. Each process is
# stopped when the driver exits, and is killed by the kernel should the
# driver itself be killed (its parent-death signal, which setpriv sets before
# it runs the program in its place, with the same process id). CTest's
# time-out ends a test with SIGTERM: it exits the driver as a failure would,
# through its finally clauses and the stop below. And the driver is the
# subreaper of whatever its processes leave behind (PR_SET_CHILD_SUBREAPER),
# so that such orphans come back to it, not to init, and can be found: see
# leftovers().
_PR_SET_CHILD_SUBREAPER = 36
_started = []


def start(args, **popen):
    """subprocess.Popen(args, **popen), for a process that ends with the driver."""
    proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *args], **popen)
    _started.append(proc)
    return proc


def stop(proc, grace=10):
    """Asks a process to end (SIGTERM), and kills it if it has not within grace seconds."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def _stop_started():
    for proc in reversed(_started):
        stop(proc)


def leftovers():
    """The processes that the driver's own have left behind, which came to
    it as their subreaper: each its process id and its command line.
    Those that have ended are reaped first; call it once every process that
    the driver started has been stopped, since the reaping takes the exit
    status of any child."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            break
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                # The command's name may hold spaces and parentheses: the
                # fields that follow it start after the last ')'.
                state, ppid = f.read().rsplit(")", 1)[1].split()[:2]
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # it has just gone
        if int(ppid) == os.getpid() and state != "Z":
            found.append((int(pid), command))
    return found


ctypes.CDLL(None).prctl(_PR_SET_CHILD_SUBREAPER, 1)
atexit.register(_stop_started)
signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))


class open_pidfd:
    """A process's pidfd, readable once the process has ended; closed on leaving."""

    def __init__(self, pid):
        self.fd = os.pidfd_open(pid)

    def __enter__(self):
        return self.fd

    def __exit__(self, *exc):
        os.close(self.fd)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


def x_geometry(window):
    """Where an X window stands on the root window, and its size, as the X
    server has it now. (xdotool's getwindowgeometry adds the window manager's
    decoration to the position; xwininfo does not.)"""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          check=True).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                          "Width", "Height"))


def x_active_window():
    """The window the window manager has made active (0 if none)."""
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True,
                         text=True).stdout
    return int(out.split("#")[-1].strip(), 16) if "#" in out else 0


def click_at(x, y):
    """A left click at a point of the screen. No --sync: with the pointer
    already on the spot it waits 15 s for a move that never comes. The X server
    handles the move before the click anyway, since both travel in order on
    one connection."""
    xdotool("mousemove", x, y, "click", "1")


def alt_f4():
    """Alt+F4 to the active window, through the window manager as the close
    box would. Returns the moment the key has reached the X server: starting
    a process to send it can take longer than the close itself on a busy
    machine, and is no part of what the program does."""
    xdotool("key", "--delay", "0", "alt+F4")
    return time.monotonic()


def screenshot(left, top, width, height, path):
    """A window's client area at (left, top) with the decoration around it."""
    title, side = 24, 4
    crop = "%dx%d+%d+%d" % (width + 2 * side, height + title + side, left - side, top - title)
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path], check=True)
    print(path)


def settle():
    # Only for pictures: lets the controls repaint after their last change.
    time.sleep(0.4)


class Program:
    """A running program whose main window is one X window. Each driver reads
    the window its own way (click_start, running, tick); input and closing go
    through the X server alike."""

    def __init__(self, proc):
        self.proc = proc
        self.xid = None  # the main window's X window, once the driver has found it

    def click_start(self):
        raise NotImplementedError

    def running(self):
        """The start button is disabled: a run is on."""
        raise NotImplementedError

    def tick(self):
        """Where the gauge stands, in the run's steps."""
        raise NotImplementedError

    def describe(self):
        """What the window shows, for a failure's message."""
        return "running" if self.running() else "idle"

    def active(self):
        return x_active_window() == self.xid

    def close(self):
        """Alt+F4 once the window is active; returns when the key landed."""
        wait(self.active, 10, "the window to be active")
        return alt_f4()

    def exit_status(self, timeout):
        """The program's exit status once it has ended, told the moment it
        ends (subprocess's own wait looks only every 50 ms, which a close's
        timing would count); Failure after timeout seconds."""
        if self.proc.poll() is not None:
            return self.proc.returncode
        with open_pidfd(self.proc.pid) as ended:
            if not select.select([ended], [], [], timeout)[0]:
                raise Failure("timed out after %g s waiting for the program to end (%s)"
                              % (timeout, self.describe()))
        return self.proc.wait()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def screenshot(self, path):
        screenshot(*x_geometry(self.xid), path)


def closes_mid_run(open_program, close_margin):
    """Alt+F4 right after a start, mid-run and in the last slice: each time the
    program must end with status 0 within one slice plus close_margin seconds."""
    for label, tick in (("right after the start click", 0), ("mid-run", 10),
                        ("in the last slice", GAUGE_STEPS - 1)):
        w = open_program()
        try:
            w.click_start()
            wait(w.running, 3, "the run to start")
            try:
                wait(lambda: w.tick() >= tick, 10, "tick %d" % tick)
            except Failure as failure:
                raise Failure("%s (%s)" % (failure, w.describe()))
            closed = w.close()
            status = w.exit_status(10)
            took = time.monotonic() - closed
            print("close %s: exit status %d after %.0f ms" % (label, status, took * 1000))
            expect(status == 0, "exit status 0")
            expect(took <= SLICE + close_margin, "exit within one slice plus the margin")
        finally:
            w.kill()
