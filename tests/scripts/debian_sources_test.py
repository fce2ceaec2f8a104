#!/usr/bin/env python3
"""scripts/debian-sources on made-up apt configurations, never the machine's.

Each case lays out an etc/apt tree in a temporary folder and compares the
printed entry with the expected one."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "debian-sources")
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def dedent(text):
    return textwrap.dedent(text).lstrip("\n")


CASES = [
    (
        "deb822, several stanzas: the release's archive and its security archive, "
        "a disabled stanza and a third-party archive left out",
        {
            "sources.list.d/debian.sources": dedent(f"""
                Types: deb
                # a note on the snapshot this came from
                URIs: http://archive.test/debian
                Suites: bookworm bookworm-updates
                Components: main
                Signed-By: {KEYRING}

                Types: deb
                URIs: http://archive.test/debian-security
                Suites: bookworm-security
                Components: main contrib
                Signed-By: {KEYRING}

                Enabled: no
                Types: deb
                URIs: http://old.archive.test/debian
                Suites: bookworm
                Components: main
                """),
            "sources.list.d/vendor.sources": dedent("""
                Types: deb
                URIs: https://vendor.test/apt
                Suites: nodistro
                Components: main
                Signed-By: /usr/share/keyrings/vendor.gpg
                """),
        },
        dedent(f"""
            Types: deb-src
            URIs: http://archive.test/debian
            Suites: bookworm bookworm-updates
            Components: main
            Signed-By: {KEYRING}

            Types: deb-src
            URIs: http://archive.test/debian-security
            Suites: bookworm-security
            Components: main contrib
            Signed-By: {KEYRING}
            """),
    ),
    (
        "one-line sources.list: lines of one archive merged, options and comments read, "
        "a vendor's suite named after the release but without main left out",
        {
            "sources.list": dedent("""
                # deb http://commented.test/debian bookworm main
                deb [arch=amd64 signed-by=/etc/apt/keyrings/debian.gpg] http://archive.test/debian bookworm main non-free-firmware
                deb [arch=amd64 signed-by=/etc/apt/keyrings/debian.gpg] http://archive.test/debian bookworm-updates main non-free-firmware
                deb-src http://archive.test/debian trixie main
                deb https://vendor.test/linux/debian bookworm stable
                deb https://vendor.test/cloud cloud-sdk-bookworm main
                """),
        },
        dedent("""
            Types: deb-src
            URIs: http://archive.test/debian
            Suites: bookworm bookworm-updates
            Components: main non-free-firmware
            Signed-By: /etc/apt/keyrings/debian.gpg
            """),
    ),
    (
        "a company mirror behind a proxy, in a .list file, with no keyring named: "
        "its address kept as it is",
        {
            "sources.list": "",
            "sources.list.d/mirror.list": dedent("""
                deb http://mirror.corp.test:3142/debian/ bookworm main contrib
                deb http://mirror.corp.test:3142/debian-security/ bookworm-security main
                """),
        },
        dedent("""
            Types: deb-src
            URIs: http://mirror.corp.test:3142/debian/
            Suites: bookworm
            Components: main contrib

            Types: deb-src
            URIs: http://mirror.corp.test:3142/debian-security/
            Suites: bookworm-security
            Components: main
            """),
    ),
    (
        "a key written into the stanza: carried over line for line",
        {
            "sources.list.d/debian.sources": dedent("""
                Types: deb deb-src
                URIs: http://archive.test/debian
                Suites: bookworm
                Components: main
                Signed-By:
                 -----BEGIN PGP PUBLIC KEY BLOCK-----
                 .
                 mQINBGPL0BUBEAD
                 -----END PGP PUBLIC KEY BLOCK-----
                """),
        },
        dedent("""
            Types: deb-src
            URIs: http://archive.test/debian
            Suites: bookworm
            Components: main
            Signed-By:
             -----BEGIN PGP PUBLIC KEY BLOCK-----
             .
             mQINBGPL0BUBEAD
             -----END PGP PUBLIC KEY BLOCK-----
            """),
    ),
]


def run(files, codename="bookworm", *options):
    """The script on a tree of files under etc/; with codename None it reads
    the release from etc/os-release."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, "etc", name if name == "os-release" else "apt/" + name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        codename_args = ["--codename", codename] if codename else []
        return subprocess.run([sys.executable, SCRIPT, "--root", root, *codename_args, *options],
                              capture_output=True, text=True)


class DebianSources(unittest.TestCase):
    def test_layouts(self):
        for what, files, expected in CASES:
            with self.subTest(what):
                done = run(files)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, expected)

    def test_no_debian_entry_is_an_error(self):
        done = run({"sources.list.d/vendor.sources": CASES[0][1]["sources.list.d/vendor.sources"]})
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertIn("no 'deb' entry for bookworm", done.stderr)

    def test_codename_from_os_release(self):
        done = run({"os-release": 'PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\n'
                                  "VERSION_CODENAME=trixie\n",
                    "sources.list": "deb http://archive.test/debian bookworm main\n"
                                    "deb http://archive.test/debian trixie main\n"},
                   codename=None)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Suites: trixie\n", done.stdout)
        self.assertNotIn("bookworm", done.stdout)

    def test_binary_entries_of_another_release(self):
        """Each archive's suites become the other release's, in the same
        order; URIs, components and keyring stay the machine's."""
        done = run(CASES[0][1], "bookworm", "--type", "deb", "--release", "trixie")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, CASES[0][2].replace("deb-src", "deb")
                         .replace("bookworm", "trixie"))
        self.assertIn("Suites: trixie trixie-updates\n", done.stdout)
        self.assertIn("Suites: trixie-security\n", done.stdout)


if __name__ == "__main__":
    unittest.main()
