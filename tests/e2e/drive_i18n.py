#!/usr/bin/env python3
"""Reads mt-playground back in each language it may be started in, as a
screen reader does (AT-SPI): its labels, its gauge's name, the outcome of a
complete and of an aborted run, the direction its window is laid out in, and
that no text is clipped, at scale 1 and at scale 2.

The programs of every case run side by side on one desktop, each operated
through its accessibility tree's actions, which need no keyboard focus: what
is checked here is what they say, not how input reaches them (drive.py).
Run it inside tests/e2e/session, with LOCPATH naming the compiled locales.

  --prefix DIR      where the program is installed (DIR/bin/mt-playground)
  --languages L...  the languages it ships catalogs for
  --move            also the first of them with the installation moved elsewhere
"""
import argparse
import os
import shutil
import sys
import tempfile

import accessible
import pyatspi
from desktop import ENGLISH, GAUGE_STEPS, HYPHENS, Failure, Texts, expect, wait

# Where each shipped language is spoken, as its locale's name.
LOCALES = {"ar": "ar_EG", "de": "de_DE", "es": "es_ES", "fr": "fr_FR", "ja": "ja_JP"}
RIGHT_TO_LEFT = {"ar", "fa", "he", "ur"}
# The variables that choose the language and the regional formats; each case
# sets what it needs, on an environment without any of them.
LOCALE_VARIABLES = ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_TIME",
                    "LC_NUMERIC")


def cases(prefix, moved, languages):
    """(what, program, environment, texts, right to left) for every case."""
    program = os.path.join(prefix, "bin", "mt-playground")
    catalogs = os.path.join(prefix, "share", "locale")
    english = [
        ("C", {"LANG": "C"}),
        ("C.UTF-8", {"LANG": "C.UTF-8"}),
        ("English", {"LANG": "en_US.UTF-8"}),
        ("a language without a catalog (Italian)", {"LANG": "it_IT.UTF-8"}),
        # The system has not generated this locale: the C library speaks C.
        ("a locale not generated (de_AT)", {"LANG": "de_AT.UTF-8"}),
        ("English with Arabic formats",
         {"LANG": "en_US.UTF-8", "LC_TIME": "ar_EG.UTF-8", "LC_NUMERIC": "ar_EG.UTF-8"}),
    ]
    found = [(what, program, env, ENGLISH, False) for what, env in english]
    for lang in languages:
        catalog = os.path.join(catalogs, lang, "LC_MESSAGES", "mt-playground.mo")
        texts = Texts(catalog)
        expect(not texts.untranslated(), "%s: the catalog %s leaves %s untranslated"
               % (lang, catalog, texts.untranslated()))
        env = {"LANG": LOCALES[lang] + ".UTF-8"}
        found.append((lang, program, env, texts, lang in RIGHT_TO_LEFT))
    if moved:
        # The catalogs go with the program when its installation is moved.
        what, _, env, texts, rtl = found[len(english)]
        found.append(("%s, installed and moved" % what,
                      os.path.join(moved, "bin", "mt-playground"), env, texts, rtl))
    return found


class Window(accessible.AccessibleWindow):
    """One case's program, operated through its controls' actions."""

    def __init__(self, program, what, env, texts, rtl, scale):
        self.what = "%s at scale %d" % (what, scale)
        self.rtl = rtl
        base = {k: v for k, v in os.environ.items() if k not in LOCALE_VARIABLES}
        base.update(env, GDK_SCALE=str(scale))
        try:
            super().__init__(program, texts, env=base)
        except Failure as failure:
            raise Failure("%s: %s" % (self.what, failure))

    def click(self, node):
        node.queryAction().doAction(0)

    def direction(self):
        """The direction GTK lays the status text out in, as its text
        attributes give it: 'ltr' or 'rtl'."""
        self.status.clear_cache()
        attributes = dict(a.split(":", 1) for a in
                          self.status.queryText().getDefaultAttributes().split(";") if ":" in a)
        return attributes.get("direction", "none")

    def expect(self, cond, what):
        expect(cond, "%s: %s (%s)" % (self.what, what, self.describe()))


def check(prefix, languages, move):
    if not move:
        run_all(cases(prefix, None, languages))
        return
    with tempfile.TemporaryDirectory(prefix="mtp-i18n.") as tmp:
        # A copy made and then moved, as a user moves an installation.
        shutil.copytree(prefix, os.path.join(tmp, "installed"), symlinks=True)
        moved = os.path.join(tmp, "moved")
        os.rename(os.path.join(tmp, "installed"), moved)
        run_all(cases(prefix, moved, languages))


def run_all(table):
    windows = []
    try:
        for scale in (1, 2):
            for what, program, env, texts, rtl in table:
                # Nothing is clipped at scale 2 either, in each language the
                # program really speaks; English is checked there by drive.py.
                if scale == 1 or texts is not ENGLISH:
                    windows.append(Window(program, what, env, texts, rtl, scale))
        for w in windows:
            w.expect(w.gauge.name == w.texts.gauge, "the gauge named %r" % w.texts.gauge)
            w.expect(w.text() == HYPHENS, "the idle status")
            w.expect(w.direction() == ("rtl" if w.rtl else "ltr"), "%s " % w.direction() +
                     "laid out %s" % ("right to left" if w.rtl else "left to right"))
            accessible.nothing_clipped(w)

        for w in windows:
            w.click(w.start)
        for w in windows:
            wait(lambda: w.text() == w.texts.finished and w.enabled(w.start), 15,
                 "%s: the finished text %r" % (w.what, w.texts.finished))
            accessible.nothing_clipped(w)

        for w in windows:
            w.click(w.start)
        for w in windows:
            wait(lambda: 0 < w.tick() < GAUGE_STEPS, 5, "%s: a tick" % w.what)
            w.click(w.abort)
        for w in windows:
            wait(lambda: w.text() == w.texts.aborted and w.enabled(w.start), 5,
                 "%s: the aborted text %r" % (w.what, w.texts.aborted))
            accessible.nothing_clipped(w)
            # Still running, and nothing shown but its window: no dialog came.
            shown = [int(n.getRole()) for n in w.app
                     if n is not None and w.state(n, pyatspi.STATE_SHOWING)]
            w.expect(shown == [accessible.ROLE_FRAME] and w.proc.poll() is None,
                     "its window alone shown (roles %s), still running" % shown)
            print("%-40s %-3s %r, %r, %r" % (w.what, w.direction(), w.texts.start,
                                             w.texts.finished, w.texts.aborted))
    finally:
        for w in windows:
            w.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--languages", nargs="+", required=True)
    parser.add_argument("--move", action="store_true")
    args = parser.parse_args()
    try:
        check(args.prefix, args.languages, args.move)
        print("i18n: all checks passed")
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
