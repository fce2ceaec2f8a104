#!/usr/bin/env python3
"""Uses mt-playground as a person does on a KDE Plasma desktop.

The program runs installed, as a native Wayland client of KWin, Plasma's
compositor, with no X server anywhere. Input goes through KWin's seat from
its fake-input protocol (tests/e2e/kwin_input); windows are found and closed
through KWin's own scripting, which is what Plasma's task manager and title
bars ask of it too. What the window shows is read back through its
accessibility tree, as everywhere else. Run it inside
tests/e2e/wayland-session --kde --fake-input KWIN_INPUT, which tells it
(MTP_FAKE_INPUT) the client that KWin was made to trust.

  --check             the end-to-end test: KWin's record of the window (its
                      desktop entry, the frame KWin draws around it), runs,
                      an abort, and closes mid-run within one slice plus a
                      margin
  --show DIR          one run, with a picture of the window in its frame
                      saved in DIR as kde-mid-run.png where KWin composites
                      with OpenGL (it takes screenshots only then)
"""
import argparse
import itertools
import json
import os
import re
import string
import subprocess
import sys
import tempfile
import time

import gi
import pyatspi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib

import accessible
from desktop import FINISHED, Failure, expect, settle, start, wait
from drive_wayland import (VirtualSeat, WaylandWindow, call, expect_native_client, has_owner,
                           holds_pointer, session_bus)

DESKTOP_ID = "mt-playground"

# What a script gives back: each window of a process as KWin has it, after
# asking KWin to close it if $close. KWin 6 lists windows with windowList(),
# KWin 5 with clientList(); both give every window these properties.
# bufferGeometry is where the client's own surface stands.
REPORT_WINDOWS = string.Template("""
const rect = (g) => [g.x, g.y, g.width, g.height];
const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
const report = [];
for (const w of windows) {
    if (w.pid !== $pid) continue;
    if ($close) w.closeWindow();
    report.push({resourceClass: String(w.resourceClass), desktopFileName: w.desktopFileName,
                 internalId: String(w.internalId), frame: rect(w.frameGeometry),
                 surface: rect(w.bufferGeometry), noBorder: w.noBorder});
}
callDBus($reply_to, "/", "org.mtplayground.KWinProbe", "Report", $name, JSON.stringify(report));
""")

PROBE_INTERFACE = """<node><interface name="org.mtplayground.KWinProbe">
  <method name="Report"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


class KWin:
    """KWin's D-Bus interfaces: its scripting, which sees and closes every
    window, and its screenshots. A script cannot return a value over D-Bus,
    so each one calls back an object that this connection exports."""

    NAME = "org.kde.KWin"

    def __init__(self, bus):
        self.bus = bus
        self.reports = {}
        self.names = itertools.count()
        info = Gio.DBusNodeInfo.new_for_xml(PROBE_INTERFACE).interfaces[0]
        bus.register_object("/", info, self._on_report)
        self.folder = tempfile.TemporaryDirectory(prefix="mtp-kwin-scripts.")
        wait(lambda: has_owner(bus, self.NAME), 30, "KWin on the session bus")
        self.script_path = None  # found by _start

    def _on_report(self, connection, sender, path, interface, method, args, invocation):
        name, report = args.unpack()
        self.reports[name] = report
        invocation.return_value(None)

    def _call(self, path, interface, method, args=None, reply=None):
        return call(self.bus, self.NAME, path, interface, method, args, reply)

    def _run_script(self, template, **values):
        """Loads, runs and unloads a script made from template and values;
        returns what it reported."""
        name = "mtp-probe-%d" % next(self.names)
        path = os.path.join(self.folder.name, name + ".js")
        with open(path, "w") as f:
            values.update(reply_to=self.bus.get_unique_name(), name=name)
            f.write(template.substitute({k: json.dumps(v) for k, v in values.items()}))
        number = self._call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                            GLib.Variant("(ss)", (path, name)), "(i)").unpack()[0]
        try:
            self._start(number)

            def reported():
                # The report arrives as a call to this connection's object.
                while GLib.MainContext.default().iteration(False):
                    pass
                return name in self.reports

            wait(reported, 10, "KWin's script to report")
            return json.loads(self.reports.pop(name))
        finally:
            self._call("/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                       GLib.Variant("(s)", (name,)), "(b)")

    def _start(self, number):
        """Runs the loaded script of that number. The first script tells
        where this KWin puts them: KWin 6 at /Scripting/ScriptN, KWin 5 at /N."""
        candidates = [self.script_path] if self.script_path else ["/Scripting/Script%d", "/%d"]
        for candidate in candidates:
            try:
                self._call(candidate % number, "org.kde.kwin.Script", "run")
            except GLib.Error as error:
                if not error.matches(Gio.dbus_error_quark(), Gio.DBusError.UNKNOWN_OBJECT):
                    raise
                continue
            self.script_path = candidate
            return
        raise Failure("KWin has no object for its script %d at %s" % (number, candidates))

    def windows_of(self, pid, close=False):
        """KWin's record of each window of the process; with close, KWin has
        also been asked to close them, as its title bar's close button and
        Plasma's task manager ask it."""
        return self._run_script(REPORT_WINDOWS, pid=pid, close=close)

    def window_of(self, pid):
        """KWin's record of the process's one window, once KWin has it."""
        return wait(lambda: (self.windows_of(pid) or [None])[0], 20, "KWin to manage the window")

    def compositing(self):
        """How KWin composites: "gl2" with OpenGL, "qpainter" without."""
        return self._call("/Compositor", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.kwin.Compositing", "compositingType")),
                          "(v)").unpack()[0]

    def screenshot_window(self, window, path):
        """The window with the frame KWin draws around it, saved as a PNG.
        KWin's screenshots are drawn with OpenGL: compositing without it,
        KWin has no screenshot interface, and this says so and returns
        False."""
        compositing = self.compositing()
        if compositing != "gl2":
            print("no picture: KWin composites with %s here, and takes screenshots only with "
                  "OpenGL" % compositing)
            return False
        read, write = os.pipe()
        with os.fdopen(read, "rb") as pipe:
            fds = Gio.UnixFDList.new()
            fds.append(write)  # a copy, which the list closes when it goes
            os.close(write)
            options = {"include-decoration": GLib.Variant("b", True),
                       "include-cursor": GLib.Variant("b", False)}
            result = self.bus.call_with_unix_fd_list_sync(
                self.NAME, "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                "CaptureWindow", GLib.Variant("(sa{sv}h)", (window["internalId"], options, 0)),
                GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 30000, fds, None)
            del fds  # KWin writes the picture and closes its copy: the end of the pipe
            meta = result[0].unpack()[0]
            data = pipe.read()
        save_png(data, meta, path)
        print(path)
        return True


# QImage's formats that KWin's screenshots come in: 32-bit words 0xAARRGGBB.
QIMAGE_RGB32, QIMAGE_ARGB32, QIMAGE_ARGB32_PREMULTIPLIED = 4, 5, 6


def save_png(data, meta, path):
    expect(meta.get("type") == "raw", "a raw screenshot (got %s)" % meta.get("type"))
    width, height, stride, form = (meta[k] for k in ("width", "height", "stride", "format"))
    expect(form in (QIMAGE_RGB32, QIMAGE_ARGB32, QIMAGE_ARGB32_PREMULTIPLIED),
           "a screenshot in 32-bit pixels (got QImage format %d)" % form)
    pixels = bytearray(data)
    # Little-endian words hold blue, green, red, alpha in that order.
    pixels[0::4], pixels[2::4] = pixels[2::4], pixels[0::4]
    if form == QIMAGE_RGB32:
        pixels[3::4] = b"\xff" * (len(pixels) // 4)
    image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(pixels)),
                                            GdkPixbuf.Colorspace.RGB, True, 8, width, height,
                                            stride)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    image.savev(path, "png", [], [])


class FakeInput(VirtualSeat):
    """A keyboard and pointer on KWin's seat: the session's fake-input
    client (MTP_FAKE_INPUT, the program that wayland-session --fake-input
    made KWin trust), which answers each input once KWin has taken it."""

    def __init__(self):
        program = os.environ.get("MTP_FAKE_INPUT")
        expect(program, "a fake-input client for KWin (run inside wayland-session --kde "
               "--fake-input PROGRAM)")
        self.proc = start([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        expect(self.proc.stdout.readline() == "ready\n", "KWin grants fake input to %s" % program)
        # KWin adds its fake pointer to the seat with the pointer's first
        # event: a move into the screen's corner, where no window is.
        self._point_at(0, 0)

    def _send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        expect(answer == "ok\n", "kwin_input took %r (it answered %r)" % (line, answer))

    def _key(self, code, down):
        self._send("key %d %d" % (code, down))

    def _button(self, code, down):
        self._send("button %d %d" % (code, down))

    def _point_at(self, x, y):
        self._send("move %d %d" % (x, y))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)


class KdeWindow(WaylandWindow):
    """The program's window under KWin. Once ready, the focus is on Abort:
    its click showed that clicks land."""

    def __init__(self, program, kwin, seat):
        self.kwin = kwin
        super().__init__(program, seat)

    def ready(self):
        wait(self.active_with_start_focused, 20, "the window to be active with the focus on Start")
        self.record = self.kwin.window_of(self.proc.pid)
        # KWin places a window before it first shows it and leaves it there,
        # so where its surface stands now holds for every click.
        x, y, width, height = self.record["surface"]
        expect(tuple(self.box(self.frame, pyatspi.WINDOW_COORDS)[2:]) == (width, height),
               "the window's own size is its surface's in KWin (%s)" % self.record["surface"])
        self.origin = (x, y)
        wait(lambda: holds_pointer(self.protocol.read()), 10, "the program to hold the pointer")
        self.first_click()

    def close(self):
        """KWin's own close, as its title bar's button does it; returns when
        KWin has sent the window its close."""
        expect(self.kwin.windows_of(self.proc.pid, close=True), "KWin closed the window")
        return time.monotonic()


def server_side_decoration(record):
    """Whether the program asked KWin to draw its title bar, by its
    ProtocolLog record: GTK asks through KDE's server-decoration protocol
    (mode 2, server)."""
    return re.search(r"-> org_kde_kwin_server_decoration[@#]\d+\.request_mode\(2\)", record)


def entry_installed(desktop_id):
    """The desktop entry that Plasma matches the window to, where the
    desktop looks for entries."""
    dirs = os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")
    for folder in dirs:
        path = os.path.join(folder, "applications", desktop_id + ".desktop")
        if os.path.isfile(path):
            return path
    return None


def check_record(w):
    """KWin's record of the window: its desktop entry, by which Plasma's task
    manager shows the entry's name and icon, and the frame KWin draws."""
    record = w.record
    print("KWin's record of the window:",
          {k: record[k] for k in ("desktopFileName", "resourceClass", "frame", "surface")})
    expect(record["desktopFileName"] == DESKTOP_ID,
           "KWin names %s the window's desktop file (it names %r)"
           % (DESKTOP_ID, record["desktopFileName"]))
    entry = entry_installed(DESKTOP_ID)
    expect(entry is not None, "the desktop entry %s.desktop is installed" % DESKTOP_ID)
    print("its desktop entry:", entry)
    expect(server_side_decoration(w.protocol.read()), "the program asks KWin for its title bar")
    fx, fy, fw, fh = record["frame"]
    sx, sy, sw, sh = record["surface"]
    expect(not record["noBorder"] and fx <= sx and sx + sw <= fx + fw and fy < sy
           and sy + sh <= fy + fh, "KWin's frame holds the window with a title bar above it")
    accessible.nothing_clipped(w)


def check(program, close_margin):
    kwin = KWin(session_bus())
    seat = FakeInput()
    try:
        def open_window():
            return expect_native_client(KdeWindow(program, kwin, seat), "KWin")

        w = open_window()
        try:
            check_record(w)
            # The first click left the focus on Abort; a finished run gives
            # it back to Start, where Space starts the next.
            print("complete runs, started with a click, then with Space on the focused Start")
            accessible.run_to_end(w, lambda: w.click(w.start))
            accessible.run_to_end(w, lambda: w.key("space"))
            w.close()
            expect(w.exit_status(5) == 0, "exit status 0")
        finally:
            w.kill()
        accessible.check(open_window, close_margin)
    finally:
        seat.close()
    print("end-to-end under KDE Plasma: all checks passed")


def show(program, outdir):
    kwin = KWin(session_bus())
    seat = FakeInput()
    w = KdeWindow(program, kwin, seat)
    try:
        w.click(w.start)
        wait(lambda: w.filled() >= 0.5, 10, "the gauge half full")
        settle()  # KWin shows the window's last frame: the gauge's step reaches it
        kwin.screenshot_window(w.record, os.path.join(outdir, "kde-mid-run.png"))
        wait(lambda: w.text() == FINISHED and w.enabled(w.start), 10, "the run to end")
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()
        seat.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--show", metavar="DIR")
    parser.add_argument("--close-margin-ms", type=float, default=150,
                        help="a close must end the program within one slice plus this")
    args = parser.parse_args()
    try:
        if args.check:
            check(args.program, args.close_margin_ms / 1000)
        else:
            show(args.program, args.show)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
