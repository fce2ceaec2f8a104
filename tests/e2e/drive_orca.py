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
import subprocess
import sys
import tempfile

from desktop import Failure, Texts, expect, wait
from drive import XWindow

# The languages the recording voice takes, so that Orca speaks in any of them.
VOICES = ("en", "ar", "de", "es", "fr", "ja")


class Orca:
    """Orca and its speech server, each in a home of its own; stopped by stop()."""

    def __init__(self, home, log):
        self.log = log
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
        os.environ.update(HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime)
        self.procs = [subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", speechd],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        socket = os.path.join(runtime, "speech-dispatcher", "speechd.sock")
        wait(lambda: os.path.exists(socket), 10, "Speech Dispatcher's socket")
        self.procs.append(subprocess.Popen(
            ["orca", "--user-prefs", os.path.join(home, "orca"), "--debug-file", self.log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # Its first words say that it is on, in the user's language.
        wait(self.speech, 30, "Orca to say that it is on")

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
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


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
        w.key("Tab")
        wait(lambda: w.focused(w.abort), 3, "the focus on the abort button")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--check", action="store_true", required=True)
    parser.add_argument("--log", required=True, help="where Orca's debug log goes")
    parser.add_argument("--catalog")
    args = parser.parse_args()
    texts = Texts(args.catalog)
    with tempfile.TemporaryDirectory(prefix="mtp-orca.") as home:
        orca = None
        try:
            orca = Orca(home, args.log)
            check(orca, args.program, texts)
            print("a11y: all checks passed")
        except Failure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            if orca:
                print("Orca said, in order: %s\n(its debug log: %s)" % (orca.speech(), args.log),
                      file=sys.stderr)
            return 1
        finally:
            if orca:
                orca.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
