#!/usr/bin/env python3
"""Uses mt-playground as a person does on a GNOME Wayland desktop.

The program runs as a native Wayland client, with no X server anywhere.
Input goes through the compositor's seat, as a person's does: mutter's remote
desktop interface creates a virtual keyboard and pointer. What the window
shows is read back through its accessibility tree, as under X11. Run it
inside tests/e2e/wayland-session.

  --check             the end-to-end test under mutter: runs, aborts, and
                      closes mid-run within one slice plus a margin
  --shell             under GNOME Shell (wayland-session --shell), with the
                      program installed: the shell matches its window to the
                      desktop entry; saves wayland-mid-run.png in --screenshots
  --hidpi PREFIX      the same at scale 2 (wayland-session --shell --scale 2):
                      drawn at scale 2, the icon sharp; saves
                      gnome-scale2-overview.png in --screenshots
  --speaks CATALOG    under mutter, in the language it is started in (LANG),
                      whose compiled catalog of the program's is CATALOG: a
                      complete and an aborted run from the keyboard, each
                      text of the window in that language
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import gi
import pyatspi
from gi.repository import Gio, GLib

import accessible
from desktop import (ENGLISH, FINISHED, GAUGE_STEPS, TITLE, Failure, Texts, expect, settle,
                     wait)

# Linux input event codes (linux/input-event-codes.h), as the compositor takes them.
KEY_ESC, KEY_TAB, KEY_LEFTSHIFT, KEY_LEFTALT = 1, 15, 42, 56
KEY_SPACE, KEY_F4, KEY_F10 = 57, 62, 68
KEYS = {"escape": [KEY_ESC], "Tab": [KEY_TAB], "space": [KEY_SPACE],
        "alt+F4": [KEY_LEFTALT, KEY_F4], "alt+F10": [KEY_LEFTALT, KEY_F10]}
BTN_LEFT = 0x110
MONITOR = (1024, 768)  # wayland-session's virtual monitor


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(bus, name, path, interface, method, args=None, reply=None):
    # GNOME Shell can leave a call unanswered for tens of seconds while its
    # start-up runs on a busy machine.
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                         60000, None)


def has_owner(bus, name):
    return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)").unpack()[0]


class VirtualSeat:
    """A keyboard and pointer that a compositor feeds into its seat as a
    person's. A subclass says how a key, a button and a pointer's move to a
    point of the screen reach the compositor."""

    def _key(self, code, down):
        raise NotImplementedError

    def _button(self, code, down):
        raise NotImplementedError

    def _point_at(self, x, y):
        raise NotImplementedError

    def key(self, name):
        """Presses the keys of a chord in order and lets go in reverse. Returns
        the moment the compositor has taken the last of them."""
        codes = KEYS[name]
        for code in codes:
            self._key(code, True)
        for code in reversed(codes):
            self._key(code, False)
        return time.monotonic()

    def click_at(self, x, y):
        """A left click at a point of the screen."""
        self._point_at(x, y)
        self._button(BTN_LEFT, True)
        self._button(BTN_LEFT, False)


class Seat(VirtualSeat):
    """A virtual keyboard and pointer on mutter's seat, through its remote
    desktop interface. The remote desktop session lives as long as the D-Bus
    connection that made it, so one connection serves the whole test."""

    NAME = "org.gnome.Mutter.RemoteDesktop"

    def __init__(self, bus):
        self.bus = bus
        wait(lambda: has_owner(bus, self.NAME), 20, "the compositor's remote desktop interface")
        self.path = call(bus, self.NAME, "/org/gnome/Mutter/RemoteDesktop", self.NAME,
                         "CreateSession", reply="(o)").unpack()[0]
        self._session("Start")
        # The virtual devices come into being with their first event, which
        # is lost: a key that means nothing here, and a move by nothing (a
        # client hears of the pointer only then, as the seat gains it).
        self._key(KEY_LEFTSHIFT, True)
        self._key(KEY_LEFTSHIFT, False)
        self._move(0, 0)

    def _session(self, method, args=None):
        call(self.bus, self.NAME, self.path, self.NAME + ".Session", method, args)

    def _key(self, code, down):
        self._session("NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, down)))

    def _move(self, dx, dy):
        self._session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (dx, dy)))

    def _button(self, code, down):
        self._session("NotifyPointerButton", GLib.Variant("(ib)", (code, down)))

    def _point_at(self, x, y):
        # Relative motion stops at the screen's edges, so a long move up and
        # left lands in the corner, and from there a move of (x, y) lands on
        # the point.
        self._move(-10 * MONITOR[0], -10 * MONITOR[1])
        self._move(x, y)


class ProtocolLog:
    """The program's own record of what it sends the compositor and hears
    from it (WAYLAND_DEBUG=client, on its standard error). A line with "->"
    is a request the program sent, any other an event it received; objects
    are named interface@id there, interface#id since libwayland 1.22."""

    def __init__(self):
        self.file = tempfile.TemporaryFile("w+")

    def popen(self):
        """How to start the program so that it keeps the record here."""
        return dict(stderr=self.file, env=dict(os.environ, WAYLAND_DEBUG="client"))

    def read(self):
        self.file.seek(0)
        return self.file.read()


def wayland_client(pid):
    """The process holds a connection to the compositor's Wayland socket: ss
    lists each connection that the compositor accepted there with the
    inode of its client's end."""
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
    ours = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        # A program still starting opens and closes files (themes, fonts,
        # icons) while we look; its Wayland connection stays for its life,
        # so a descriptor gone by now is not that connection.
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except FileNotFoundError:
            continue
        if target.startswith("socket:["):
            ours.add(target[len("socket:["):-1])
    listing = subprocess.run(["ss", "-x", "-n"], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[4] == socket and fields[7] in ours:
            return True
    return False


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(item.decode().split("=", 1) for item in f.read().split(b"\0") if b"=" in item)


def expect_native_client(w, compositor):
    """The program runs as a native Wayland client: with no X display to
    fall back on, connected to the compositor's socket. Returns the window."""
    expect("DISPLAY" not in environment_of(w.proc.pid), "no X display in the program's environment")
    expect(wayland_client(w.proc.pid), "the program is a client of %s" % compositor)
    return w


def holds_pointer(record):
    """Whether the program has taken the seat's pointer, by its ProtocolLog
    record: a click reaches it only from then on."""
    return re.search(r"-> wl_seat[@#]\d+\.get_pointer\(", record)


class WaylandWindow(accessible.AccessibleWindow):
    """The program's window under GNOME's compositor, operated through its
    seat. Once ready, the focus is on Abort: its click showed that clicks land."""

    # Where the window's own coordinates, which are all that Wayland tells a
    # client, stand on the screen: maximised, at its corner.
    origin = (0, 0)

    def __init__(self, program, seat, pointer=True, texts=ENGLISH, **popen):
        self.seat = seat
        self.pointer = pointer
        # Where the compositor has the window is in no accessibility tree:
        # for the pointer, the program's protocol log tells.
        self.protocol = None
        if pointer:
            self.protocol = ProtocolLog()
            popen.update(self.protocol.popen())
        super().__init__(program, texts, **popen)
        self.ready()

    def ready(self):
        """The compositor places and activates the window; once it has, and
        the start button has the focus, keys go to it. For the pointer, the
        window is then maximised, so that its own coordinates, which are all
        that Wayland tells a client, are the screen's."""
        wait(self.active_with_start_focused, 20, "the window to be active with the focus on Start")
        if not self.pointer:
            return
        self.seat.key("alt+F10")

        def maximised_and_laid_out():
            # The panel lays its controls out after the window has its new
            # size: the buttons stand in the middle of the screen only then.
            if tuple(self.box(self.frame, pyatspi.WINDOW_COORDS)[2:]) != MONITOR:
                return False
            x, _, w, _ = self.box(self.start, pyatspi.WINDOW_COORDS)
            return abs(x + w / 2 - MONITOR[0] / 2) <= 1

        wait(maximised_and_laid_out, 10, "the window to be maximised and laid out")

        # The program lays itself out at the new size before it has drawn a
        # frame of that size, while the compositor moves the window only with
        # that frame: a click sent in between lands where the window was.
        def clicks_land():
            record = self.protocol.read()
            return holds_pointer(record) and shown_at_size(record, MONITOR)

        wait(clicks_land, 10, "the program to hold the pointer and be shown maximised")
        self.first_click()

    def first_click(self):
        """A click on Abort, which does nothing while no run is on: once it
        has moved the focus there, clicks land where they are aimed."""
        self.click(self.abort)
        wait(lambda: self.focused(self.abort), 5, "a click on Abort to move the focus there")

    def active(self):
        return self.state(self.frame, pyatspi.STATE_ACTIVE)

    def click(self, node):
        x, y, w, h = self.box(node, pyatspi.WINDOW_COORDS)
        self.seat.click_at(self.origin[0] + x + w // 2, self.origin[1] + y + h // 2)

    def key(self, name):
        self.seat.key(name)

    def click_start(self):
        if self.pointer:
            self.click(self.start)
        else:
            self.key("space")  # on the focused Start

    def close(self):
        """Alt+F4, the compositor's close binding, which sends the window
        xdg_toplevel.close; returns when the compositor has taken the key."""
        wait(self.active, 10, "the window to be active")
        return self.seat.key("alt+F4")


def shown_at_size(record, size):
    """Whether the compositor has shown a frame that the program drew after
    accepting a window size of (width, height), by its ProtocolLog record:
    from then on the compositor has the window at that size and where it
    goes with it, and input follows."""
    offered = None  # the window size of the configure being announced
    sizes = {}  # each configure's serial: the window size it carried
    accepted = False
    frames = set()  # frame callbacks asked for since the size was accepted
    for line in record.splitlines():
        sent = "->" in line
        if not sent and (m := re.search(r"xdg_toplevel[@#]\d+\.configure\((\d+), (\d+),", line)):
            offered = (int(m.group(1)), int(m.group(2)))
        elif not sent and (m := re.search(r"xdg_surface[@#]\d+\.configure\((\d+)\)", line)):
            sizes[m.group(1)] = offered
        elif sent and (m := re.search(r"xdg_surface[@#]\d+\.ack_configure\((\d+)\)", line)):
            accepted = accepted or sizes.get(m.group(1)) == size
        elif sent and accepted and (
                m := re.search(r"wl_surface[@#]\d+\.frame\(new id wl_callback[@#](\d+)\)", line)):
            frames.add(m.group(1))
        elif not sent and (m := re.search(r"wl_callback[@#](\d+)\.done\(", line)):
            if m.group(1) in frames:
                return True
    return False


def check(program, close_margin):
    seat = Seat(session_bus())

    def open_window(pointer=True):
        return expect_native_client(WaylandWindow(program, seat, pointer),
                                    "the Wayland compositor")

    # The pointer is tried on the first window. Each window closed mid-run
    # starts its run from the keyboard instead, with no maximising: under
    # load, about one run in ten saw a click on Start in a freshly maximised
    # third window start nothing, after the click on Abort had landed. Its
    # cause is not known; what these windows test is the close.
    accessible.check(open_window, close_margin, lambda: open_window(pointer=False))
    print("end-to-end under Wayland: all checks passed")


def speaks(program, catalog):
    """The window in another language: found by its translated labels, its
    gauge's name and both outcomes translated too."""
    texts = Texts(catalog)
    expect(not texts.untranslated(), "%s translates every text" % catalog)
    w = expect_native_client(WaylandWindow(program, Seat(session_bus()), pointer=False,
                                           texts=texts), "the Wayland compositor")
    try:
        expect(w.gauge.name == texts.gauge, "the gauge named %r" % texts.gauge)
        accessible.run_to_end(w, lambda: w.key("space"))
        w.key("space")
        wait(lambda: 0 < w.tick() < GAUGE_STEPS, 5, "a tick of the second run")
        wait(lambda: w.focused(w.abort), 3, "the focus on Abort once the run is on")
        w.key("space")
        wait(lambda: w.text() == texts.aborted, 2, "the aborted text %r" % texts.aborted)
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()
    print("under Wayland: %r, %r and %r" % (texts.start, texts.finished, texts.aborted))


class ShellStartFailed(Exception):
    """GNOME Shell did not finish its start-up."""


# wayland-session starts a new session once when its command exits with this.
EXIT_DESKTOP_FAILED = 75


class Shell:
    """GNOME Shell's own interfaces. It answers only a few well-known
    callers: this connection takes the name of one of them."""

    TRUSTED_NAME = "org.freedesktop.impl.portal.desktop.gnome"

    def __init__(self, bus):
        self.bus = bus
        Gio.bus_own_name_on_connection(bus, self.TRUSTED_NAME, Gio.BusNameOwnerFlags.NONE, None,
                                       None)
        wait(lambda: has_owner(bus, "org.gnome.Shell.Introspect"), 60, "GNOME Shell")
        wait(lambda: self._owner(self.TRUSTED_NAME) == bus.get_unique_name(), 10,
             "the trusted bus name")
        # The shell ends its start-up by opening the Activities overview over
        # every window (its OverviewActive reads false until then). Should it
        # stop answering before that (wayland-session mends the one such hang
        # known), the desktop failed before the program was started, not the
        # program, and wayland-session starts a new one.
        try:
            wait(self._overview_active, 120, "the shell's start-up to end in the overview")
        except (Failure, GLib.Error) as error:
            raise ShellStartFailed(str(error))

    def _overview_active(self):
        return call(self.bus, "org.gnome.Shell", "/org/gnome/Shell",
                    "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")),
                    "(v)").unpack()[0]

    def set_overview(self, active):
        """Opens or closes the overview as the shell's own interface does,
        without input; so no remote desktop, whose indicator the top bar
        would show, is needed for it."""
        call(self.bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
             "Set", GLib.Variant("(ssv)", ("org.gnome.Shell", "OverviewActive",
                                           GLib.Variant("b", active))))
        wait(lambda: self._overview_active() == active, 10,
             "the overview to %s" % ("open" if active else "close"))

    def leave_overview(self, seat):
        """Escape leaves the overview, as it would for a person."""
        seat.key("escape")
        wait(lambda: not self._overview_active(), 10, "the overview to close")

    def _owner(self, name):
        GLib.MainContext.default().iteration(False)  # lets the name request complete
        if not has_owner(self.bus, name):
            return None
        return call(self.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "GetNameOwner", GLib.Variant("(s)", (name,)),
                    "(s)").unpack()[0]

    def windows(self):
        """The shell's view of each window: title, app-id, wm-class, ..."""
        return call(self.bus, "org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                    "org.gnome.Shell.Introspect", "GetWindows",
                    reply="(a{ta{sv}})").unpack()[0].values()

    def window_of(self, desktop_id):
        """The shell's view of the program's window, which must be matched to
        the desktop entry (that gives it the entry's name and icon)."""
        mine = wait(lambda: [v for v in self.windows() if v.get("title") == TITLE],
                    10, "the window among the shell's")
        expect(mine[0].get("app-id") == desktop_id,
               "the shell matches the window to %s (its app-id: %s)"
               % (desktop_id, mine[0].get("app-id")))
        return mine[0]

    def screenshot(self, path):
        """The whole screen."""
        call(self.bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
             "org.gnome.Shell.Screenshot", "Screenshot", GLib.Variant("(bbs)", (False, False, path)),
             "(bs)")
        print(path)

    def screenshot_window(self, path):
        """The focused window with its frame, as the shell draws it."""
        ok, _ = call(self.bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                     "org.gnome.Shell.Screenshot", "ScreenshotWindow",
                     GLib.Variant("(bbbs)", (True, False, False, path)), "(bs)").unpack()
        expect(ok, "the shell took a screenshot")
        print(path)


def picture(outdir, name):
    """Where a screenshot called name goes: the shell wants an absolute path."""
    os.makedirs(outdir, exist_ok=True)
    return os.path.abspath(os.path.join(outdir, name))


def shell(program, outdir):
    bus = session_bus()
    gnome = Shell(bus)
    seat = Seat(bus)
    gnome.leave_overview(seat)
    try:
        w = WaylandWindow(program, seat, pointer=False)  # the keyboard does here
    except Failure:
        if outdir:
            gnome.screenshot(picture(outdir, "wayland-failure.png"))
        raise
    try:
        mine = gnome.window_of("mt-playground.desktop")
        print("the shell's view of the window:", {k: mine[k] for k in ("app-id", "wm-class")})
        expect(mine.get("wm-class") == "mt-playground", "wm-class mt-playground")

        w.key("space")
        wait(lambda: w.filled() >= 0.5, 10, "the gauge half full")
        if outdir:
            # The shell draws the window from its last frame: let the gauge's
            # step reach the screen.
            settle()
            gnome.screenshot_window(picture(outdir, "wayland-mid-run.png"))
        wait(lambda: w.text() == FINISHED and w.enabled(w.start), 10, "the run to end")
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()
    print("GNOME Shell: the window belongs to the installed desktop entry")


def buffer_scales(record):
    """The scale each toplevel surface last said its buffers are drawn at, by
    the program's ProtocolLog record."""
    toplevels, scales = set(), {}
    for line in record.splitlines():
        made = re.search(r"-> xdg_wm_base[@#]\d+\.get_xdg_surface\(new id xdg_surface[@#]\d+, "
                         r"wl_surface[@#](\d+)\)", line)
        if made:
            toplevels.add(made.group(1))
        scaled = re.search(r"-> wl_surface[@#](\d+)\.set_buffer_scale\((\d+)\)", line)
        if scaled:
            scales[scaled.group(1)] = int(scaled.group(2))
    return {surface: scales.get(surface, 1) for surface in toplevels}


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    expect(header[:8] == b"\x89PNG\r\n\x1a\n", "%s is a PNG image" % path)
    return int.from_bytes(header[16:20], "big")


def icon_sources(prefix, scale):
    """The shell draws application icons from the icon theme, at up to 128
    logical pixels (the dock up to 64, the app grid 96): at each size, the
    theme must give the program's own icon from a source at least as large
    as the pixels drawn, or a scalable one."""
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    expect(Gtk.init_check(None)[0], "GTK can read the desktop's icon theme")
    theme = Gtk.IconTheme.get_default()
    ours = os.path.join(os.path.realpath(prefix), "share", "icons", "hicolor") + os.sep
    for size in (16, 24, 32, 48, 64, 96, 128):
        info = theme.lookup_icon_for_scale("mt-playground", size, scale, 0)
        path = info.get_filename() if info else None
        expect(path is not None and os.path.realpath(path).startswith(ours),
               "the theme gives the program's own icon at %d@%d (got %s)" % (size, scale, path))
        source = "scalable" if path.endswith(".svg") else "%d px" % png_size(path)
        expect(path.endswith(".svg") or png_size(path) >= size * scale,
               "the icon at %d@%d comes from a source of %d px or more (got %s, %s)"
               % (size, scale, size * scale, path, source))
        print("icon at %d@%d: %s (%s)" % (size, scale, os.path.relpath(path, ours), source))


def hidpi(program, prefix, outdir):
    """Under GNOME Shell with its monitor at scale 2 (wayland-session
    --scale 2): the window is drawn at scale 2, and the shell's icon for it
    is the program's own, from a source large enough; saves the overview with
    the program in the dock as gnome-scale2-overview.png in outdir."""
    bus = session_bus()
    gnome = Shell(bus)
    gnome.set_overview(False)
    protocol = ProtocolLog()
    # Only looked at: without a seat of ours, nothing would give it focus.
    w = accessible.AccessibleWindow(program, **protocol.popen())
    try:
        gnome.window_of("mt-playground.desktop")  # whose icon the shell shows
        record = protocol.read()
        scales = buffer_scales(record)
        print("the window's surfaces and the scale of their buffers:", scales)
        if not scales:
            print("".join(line for line in record.splitlines(True)
                          if "get_xdg_surface" in line or "set_buffer_scale" in line))
        expect(scales and all(scale == 2 for scale in scales.values()),
               "the window is drawn at scale 2")
        icon_sources(prefix, 2)
        if outdir:
            gnome.set_overview(True)
            settle()  # the overview's first frame reaches the screen
            gnome.screenshot(picture(outdir, "gnome-scale2-overview.png"))
            gnome.set_overview(False)
    finally:
        w.kill()
    print("GNOME Shell at scale 2: drawn at scale 2, the program's own icon")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--shell", action="store_true")
    mode.add_argument("--hidpi", metavar="PREFIX",
                      help="under GNOME Shell at scale 2, the program installed in PREFIX")
    mode.add_argument("--speaks", metavar="CATALOG",
                      help="in the language of LANG, whose catalog of the program's is CATALOG")
    parser.add_argument("--screenshots", metavar="DIR")
    parser.add_argument("--close-margin-ms", type=float, default=150,
                        help="a close must end the program within one slice plus this")
    args = parser.parse_args()
    try:
        if args.check:
            check(args.program, args.close_margin_ms / 1000)
        elif args.hidpi:
            hidpi(args.program, args.hidpi, args.screenshots)
        elif args.speaks:
            speaks(args.program, args.speaks)
        else:
            shell(args.program, args.screenshots)
    except ShellStartFailed as error:
        print("GNOME Shell did not finish its start-up: %s" % error, file=sys.stderr)
        return EXIT_DESKTOP_FAILED
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
