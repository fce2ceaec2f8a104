#!/usr/bin/env python3
"""Uses mt-playground as a blind user does: keys only, with GNOME's screen
reader Orca running, and checks what Orca says.

Orca runs headless beside the program on the private X desktop of
tests/e2e/session, with Speech Dispatcher behind it. Its voice is a module
that writes each utterance it is given into a file instead of sounding it
(audio, if anything asked for it, would go to libao's null driver): what a
user would hear, in order, as it is said. Orca's own debug log is kept for
a failure's diagnosis; Orca buffers it, so it is read only once Orca ended.

  --check          two complete runs and an aborted one, each outcome spoken once
  --catalog FILE   the program's compiled catalog for the language it is
                   started in (LANG): what Orca must say is what it says
"""
import argparse
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from desktop import Failure, Texts, expect, leftovers, start, stop, wait
from drive import XWindow

# The languages the recording voice takes, so that Orca speaks in any of them.
VOICES = ("en", "ar", "de", "es", "fr", "ja")
SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session")
# CTest's SKIP_RETURN_CODE: the machine cannot run the test.
SKIPPED = 77


def own_process_space():
    """The command that runs a program in a process space of its own, with a
    /proc of its own: Orca at start-up looks for any other process named orca
    of the same user, machine-wide (pgrep), and exits if it finds one, so
    beside a user's own screen reader, or beside another run of this test,
    the test's Orca would never start. Seen from outside, the process stays
    the user's, as visible as any other. Should the command end first, its
    --kill-child kills the space's first process, and with it the space. A
    Failure says why the machine makes none.

    Another user than root gets one inside a user namespace that maps them to
    themselves, so that the session bus still knows them; unshare mounts its
    /proc. Root makes one directly, also inside a chroot, where no user
    namespace can be made; but there unshare's own mount of /proc fails, as
    it first makes the whole tree private from its root, which a chroot's
    root, being no mount point, refuses. So root's /proc is mounted by a
    shell in the space's own mount namespace, over a /proc made private
    there first, and the shell then execs the program in its place."""
    if os.geteuid() != 0:
        space = ["unshare", "--user", "--map-current-user", "--pid", "--fork", "--mount-proc",
                 "--kill-child"]
    else:
        space = ["unshare", "--pid", "--fork", "--kill-child", "--mount", "--propagation",
                 "unchanged", "--", "sh", "-c",
                 'mount --make-rprivate /proc && mount -t proc proc /proc && exec "$0" "$@"']
    probe = subprocess.run(space + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        raise Failure("no process space of its own for Orca: '%s' says %r"
                      % (" ".join(space + ["true"]), probe.stderr.strip()))
    return space


def children(pid):
    """A process's children, by process id; none once it has gone."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def first_child(pid):
    """The first child of a process, or None: in a process space of its own,
    what runs there, which own_process_space's command forks."""
    return next(iter(children(pid)), None)


def is_orca(pid):
    """Whether a process runs under Orca's name, as Orca's own check sees it."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip() == "orca"
    except OSError:
        return False


class Orca:
    """Orca, in a home of its own, started with space (own_process_space(),
    or [] for the machine's): start() waits until it has begun, stop() ends
    it. Its output is kept for the failure that says why it ended early."""

    def __init__(self, home, space, debug_log=None):
        self.home = home
        self.space = space
        self.debug_log = debug_log
        self.output = os.path.join(home, "orca-output")
        self.proc = None

    def start(self, env, begun):
        """Starts Orca, then waits until begun() is true. If Orca ends
        meanwhile, fails at once with what it printed and its exit status."""
        command = ["orca", "--user-prefs", os.path.join(self.home, "orca")]
        if self.debug_log:
            command += ["--debug-file", self.debug_log]
        with open(self.output, "w") as output:
            self.proc = start(self.space + command, env=env, stdout=output,
                              stderr=subprocess.STDOUT)
        self.started = time.monotonic()

        def begun_or_ended():
            if self.proc.poll() is not None:
                raise Failure("Orca ended at start-up with exit status %d after %.1f s; it "
                              "printed: %r" % (self.proc.returncode,
                                               time.monotonic() - self.started, self.printed()))
            return begun()

        wait(begun_or_ended, 30, "Orca to start")

    def printed(self):
        with open(self.output, encoding="utf-8", errors="replace") as f:
            return f.read().strip()

    def pid(self):
        """Orca's own process id as the machine sees it: in a process space
        of its own, the child of the command that made it."""
        return first_child(self.proc.pid) if self.space else self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        """SIGTERM to Orca itself, on which it ends as a user's session does
        and writes out its debug log; the command that made its process
        space passes no signal on."""
        if not self.running():
            return
        pid = self.pid()
        if pid is not None:
            os.kill(pid, signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            stop(self.proc, grace=0)


class ScreenReader:
    """The test's Orca and its speech server, each in a home of its own;
    stopped by stop(), and also when Orca does not start."""

    def __init__(self, home, space):
        # Its own, not the one --log names, which a second run of the test
        # in the same build would write at the same time.
        self.log = os.path.join(home, "orca-debug.log")
        self.said = os.path.join(home, "spoken")
        config = os.path.join(home, "config")
        speechd = os.path.join(config, "speech-dispatcher")
        os.makedirs(os.path.join(speechd, "modules"))
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        with open(os.path.join(speechd, "speechd.conf"), "w") as f:
            f.write('AudioOutputMethod "libao"\nAddModule "record" "sd_generic" "record.conf"\n'
                    'DefaultModule record\n')
        # The generic module runs this for each utterance, with the text,
        # quoted for the shell, in place of $DATA.
        with open(os.path.join(speechd, "modules", "record.conf"), "w") as f:
            f.write('GenericExecuteSynth "printf \'%%s\\\\n\' \'$DATA\' >> %s"\n'
                    % self.said + "".join('AddVoice "%s" "MALE1" "default"\n' % lang
                                          for lang in VOICES))
        with open(os.path.join(home, ".libao"), "w") as f:
            f.write("default_driver=null\n")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime)
        self.speech_server = start(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", speechd],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.orca = Orca(home, space, self.log)
        try:
            socket = os.path.join(runtime, "speech-dispatcher", "speechd.sock")
            wait(lambda: os.path.exists(socket), 10, "Speech Dispatcher's socket")
            # Its first words say that it is on, in the user's language.
            self.orca.start(env, self.speech)
        except BaseException:
            self.stop()
            raise

    def speech(self):
        """Everything Orca has said so far, in order."""
        try:
            with open(self.said, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def spoken(self, text, since=0):
        """How many utterances after the first `since` contain text."""
        return sum(text in said for said in self.speech()[since:])

    def names_of(self, role):
        """The names under which Orca's debug log shows objects of a role
        ('[progress bar | NAME]' in Orca 43, "[progress bar: 'NAME']" in 48,
        "[progress bar: 'NAME' (0x...)]" in 49). Complete only once Orca
        has ended."""
        with open(self.log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        pattern = r"\[%s(?: \| ([^\]]*)\]|: '([^']*)')" % re.escape(role)
        return {a or b for a, b in re.findall(pattern, text)}

    def stop(self):
        self.orca.stop()
        stop(self.speech_server)


class OtherOrca:
    """Another Orca of the same user, as a screen-reader user's own would
    be: on a private desktop of its own (tests/e2e/session), in a home of its
    own, with no speech server. The desktop runs in a process space of its
    own, so that this Orca starts whatever other Orca is about (a second run
    of the tests), and so that all of it ends with the space's first
    process; seen from outside, its Orca is as visible as any. It is the
    test's to start and stop, and only the test's."""

    def __init__(self, home, space):
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        # The desktop's own temporary files in the home too, which the test
        # removes: its process space ends at once, with no time to tidy up.
        env["TMPDIR"] = home
        for name in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "MTP_IN_SESSION"):
            env.pop(name, None)
        # Orca writes its debug log in blocks; the first comes after its own
        # start-up checks, the one that looks for other Orcas among them.
        debug_log = os.path.join(home, "orca-debug.log")
        self.orca = Orca(home, space + [SESSION], debug_log)
        self.orca.start(env, lambda: self._orca_pid() and os.path.exists(debug_log)
                        and os.path.getsize(debug_log) > 0)
        self.pid = self._orca_pid()
        print("another Orca of this user runs on a display of its own: process %d" % self.pid)

    def _orca_pid(self):
        """Orca's process id once it runs: the process named orca among the
        descendants of the command that made the process space."""
        pending = [self.orca.proc.pid]
        while pending:
            pid = pending.pop()
            if is_orca(pid):
                return pid
            pending += children(pid)
        return None

    def still_running(self):
        """The same Orca is still there, untouched."""
        return self.orca.running() and is_orca(self.pid)

    def stop(self):
        """Its whole desktop at once: SIGKILL to the process space's first
        process ends every process in it. Its session bus then has no time
        to remove its socket, which the bus's configuration puts in /tmp
        whatever TMPDIR says; the test removes it."""
        bus = self._bus_socket()
        first = first_child(self.orca.proc.pid)
        if first is not None:
            os.kill(first, signal.SIGKILL)
        stop(self.orca.proc)
        if bus is not None and os.path.exists(bus) and stat.S_ISSOCK(os.stat(bus).st_mode):
            os.unlink(bus)

    def _bus_socket(self):
        """The path of the socket that its Orca reaches the session bus by,
        if the bus listens on one."""
        try:
            with open("/proc/%d/environ" % self.pid, "rb") as f:
                environ = f.read().decode(errors="replace").split("\0")
        except OSError:
            return None
        for entry in environ:
            if entry.startswith("DBUS_SESSION_BUS_ADDRESS="):
                found = re.search(r"unix:path=([^,;]+)", entry)
                return found.group(1) if found else None
        return None


def spoken_once(orca, w, text, since, run):
    """Waits until the run has ended (the status may show the same text as
    before it), then until Orca has said its outcome, and makes sure that it
    was said once only."""
    wait(lambda: w.enabled(w.start) and w.focused(w.start), 15,
         "%s to end, with start enabled and focused" % run)
    expect(w.text() == text, "%s: the status %r, not %r" % (run, text, w.text()))
    wait(lambda: orca.spoken(text, since), 5, "%s: Orca to say %r (it said: %s)"
         % (run, text, orca.speech()[since:]))
    said = orca.spoken(text, since)
    expect(said == 1, "%s: %r said %d times" % (run, text, said))
    print("%s: Orca said %r" % (run, [s for s in orca.speech()[since:] if text in s][0]))


def check(orca, program, texts):
    w = XWindow(program, texts=texts)
    try:
        for run in ("a complete run", "a second complete run"):
            since = len(orca.speech())
            w.key("space")
            wait(w.running, 3, "%s to start from the keyboard" % run)
            spoken_once(orca, w, texts.finished, since, run)

        since = len(orca.speech())
        w.key("space")
        wait(w.running, 3, "a run to start from the keyboard")
        wait(lambda: w.focused(w.abort), 3, "the focus on the abort button once the run is on")
        w.key("space")
        spoken_once(orca, w, texts.aborted, since, "an aborted run")

        expect(w.gauge.name == texts.gauge, "the gauge is named %r, not %r"
               % (texts.gauge, w.gauge.name))
        w.close()
        expect(w.exit_status(5) == 0, "exit status 0")
    finally:
        w.kill()
    orca.stop()
    # Once each, in order, also counting whatever came late.
    outcomes = [o for said in orca.speech() for o in (texts.finished, texts.aborted) if o in said]
    expect(outcomes == [texts.finished, texts.finished, texts.aborted],
           "two finished runs and an abort said once each, not %s" % outcomes)
    # (Once the window is gone, Orca's last events about it name nothing.)
    names = orca.names_of("progress bar")
    expect(texts.gauge in names, "Orca knows the gauge as %r, not only as %s" % (texts.gauge, names))
    print("Orca presents the gauge as %r" % texts.gauge)


def start_failure(home):
    """Orca started in the machine's process space, as the test once did,
    beside another Orca: it must refuse, and the driver must say so at once,
    in Orca's own words, and leave nothing running."""
    other = OtherOrca(os.path.join(home, "other"), own_process_space())
    try:
        begun = time.monotonic()
        try:
            ScreenReader(os.path.join(home, "test"), space=[])
        except Failure as failure:
            took = time.monotonic() - begun
            print("the start failed after %.1f s: %s" % (took, failure))
            # What Orca says when it finds another, in the language it speaks.
            from orca import messages
            expect(repr(messages.CLI_OTHER_ORCAS_ERROR) in str(failure),
                   "Orca's own words in the failure, not: %s" % failure)
            # Orca needs about a second to see the other one and end; one more
            # to be told is plenty (it is polled every 20 ms).
            expect(took < 5, "the failure reported within a second of Orca's end")
        else:
            raise Failure("Orca started beside another Orca, in one process space")
        expect(other.still_running(), "the other Orca still running")
    finally:
        other.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--start-failure", action="store_true")
    parser.add_argument("--beside-orca", action="store_true")
    parser.add_argument("--log", required=True, help="where Orca's debug log goes")
    parser.add_argument("--catalog")
    args = parser.parse_args()
    if args.check and not args.program:
        parser.error("--check needs --program")
    texts = Texts(args.catalog)
    with tempfile.TemporaryDirectory(prefix="mtp-orca.") as home:
        reader = other = None
        try:
            try:
                space = own_process_space()
            except Failure as failure:
                print("SKIPPED: %s" % failure)
                return SKIPPED
            if args.start_failure:
                start_failure(home)
            else:
                if args.beside_orca:
                    other = OtherOrca(os.path.join(home, "other"), space)
                reader = ScreenReader(os.path.join(home, "test"), space)
                check(reader, args.program, texts)
                if other:
                    expect(other.still_running(), "the other Orca still running, untouched")
                    print("the other Orca, process %d, still runs" % other.pid)
            print("a11y: all checks passed")
        except Failure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            if reader:
                print("Orca said, in order: %s\n(its debug log: %s)" % (reader.speech(), args.log),
                      file=sys.stderr)
            return 1
        finally:
            if reader:
                reader.stop()
                if os.path.exists(reader.log):
                    shutil.copyfile(reader.log, args.log)
            if other:
                other.stop()
            left = leftovers()
            for pid, _ in left:
                os.kill(pid, signal.SIGKILL)
        if left:
            print("FAILED: left running: %s" % ", ".join("%d (%s)" % process for process in left),
                  file=sys.stderr)
            return 1
        print("nothing left running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
