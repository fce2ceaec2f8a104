#!/usr/bin/env python3
"""Checks the program's translations where translators and distributions
meet them:

- the template po/mt-playground.pot holds every message of the sources, as
  scripts/update-translations makes it, and no message they no longer have;
- every catalog of po/LINGUAS translates every message of the template, none
  of them fuzzy, and msgfmt --check finds no fault in it;
- the installed desktop entry and AppStream data carry each language, and a
  software centre's catalog composed from the installation lists them all.

  check_catalogs.py --source DIR --stage DIR
"""
import argparse
import gzip
import glob
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


class Failure(Exception):
    pass


def messages(po):
    """The (context, msgid) of each message of a PO file, as gettext's tools
    write them (one block per message), its header and obsolete messages left
    out."""
    with open(po, encoding="utf-8") as f:
        blocks = f.read().split("\n\n")
    found = set()
    for block in blocks:
        fields, field = {}, None
        for line in block.splitlines():
            m = re.match(r'^(msgctxt|msgid|msgid_plural|msgstr\S*) "(.*)"$', line)
            if m:
                field = m.group(1)
                fields[field] = m.group(2)
            elif line.startswith('"') and field:
                fields[field] += line[1:-1]
        if fields.get("msgid"):
            found.add((fields.get("msgctxt"), fields["msgid"]))
    return found


def check_template(source):
    template = os.path.join(source, "po", "mt-playground.pot")
    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, "fresh.pot")
        subprocess.run([os.path.join(source, "scripts", "update-translations"), "--template",
                        fresh], check=True)
        made, kept = messages(fresh), messages(template)
    missing, stale = made - kept, kept - made
    if missing or stale:
        raise Failure("po/mt-playground.pot is not the sources' template (run "
                      "scripts/update-translations): missing %s, no longer in the sources %s"
                      % (sorted(m for _, m in missing), sorted(m for _, m in stale)))
    print("template: %d messages, as the sources have them" % len(made))
    return made


def check_catalog(source, lang, template):
    po = os.path.join(source, "po", lang + ".po")
    run = subprocess.run(["msgfmt", "--check", "--statistics", "-o", os.devnull, po],
                         capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    report = run.stderr.strip()
    if run.returncode != 0:
        raise Failure("%s: msgfmt --check: %s" % (po, report))
    if "fuzzy" in report or "untranslated" in report:
        raise Failure("%s: not complete: %s" % (po, report))
    missing = template - messages(po)
    if missing:
        raise Failure("%s: lacks %s (run scripts/update-translations)"
                      % (po, sorted(m for _, m in missing)))
    print("%s: %s" % (lang, report))


def check_installed(stage, languages):
    share = os.path.join(stage, "usr", "share")
    desktop = os.path.join(share, "applications", "mt-playground.desktop")
    subprocess.run(["desktop-file-validate", desktop], check=True)
    with open(desktop, encoding="utf-8") as f:
        keys = {line.split("=", 1)[0] for line in f if "=" in line}
    for lang in languages:
        lacking = [k for k in ("GenericName", "Comment", "Keywords") if "%s[%s]" % (k, lang)
                   not in keys]
        if lacking:
            raise Failure("%s: no %s in %s" % (desktop, ", ".join(lacking), lang))

    metainfo = os.path.join(share, "metainfo", "io.github.mt_playground.metainfo.xml")
    root = ET.parse(metainfo).getroot()
    lang_attr = "{http://www.w3.org/XML/1998/namespace}lang"
    summaries = {e.get(lang_attr) for e in root.findall("summary")}
    paragraphs = {e.get(lang_attr) for e in root.findall("description/p")}
    for lang in languages:
        if lang not in summaries or lang not in paragraphs:
            raise Failure("%s: no summary or description in %s" % (metainfo, lang))

    with tempfile.TemporaryDirectory() as catalog:
        subprocess.run(["appstreamcli", "compose", "--no-net", "--no-color", "--origin",
                        "mt-playground", "--result-root", catalog, stage], check=True,
                       capture_output=True)
        xml = glob.glob(os.path.join(catalog, "**", "mt-playground.xml.gz"), recursive=True)
        if not xml:
            raise Failure("compose made no catalog")
        with gzip.open(xml[0]) as f:
            composed = ET.parse(f).getroot()
    listed = {e.text: e.get("percentage") for e in composed.iter("lang")}
    incomplete = [lang for lang in languages if listed.get(lang) != "100"]
    if incomplete:
        raise Failure("the composed catalog lists %s, not each of %s at 100%%"
                      % (listed, languages))
    print("installed: desktop entry and AppStream data in %s; composed: %s"
          % (", ".join(languages), listed))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True)
    parser.add_argument("--stage", required=True)
    args = parser.parse_args()
    with open(os.path.join(args.source, "po", "LINGUAS")) as f:
        languages = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    try:
        template = check_template(args.source)
        for lang in languages:
            check_catalog(args.source, lang, template)
        check_installed(args.stage, languages)
    except (Failure, subprocess.CalledProcessError) as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("catalogs: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
