#!/usr/bin/python3
"""The pages hold what they name (CTest's `docs_links`).

For the README, docs/*.md and model/README.md:
- every relative link and picture resolves, and so does its anchor: a
  heading of the page it names, or a line of a source file (#L12) that holds
  the code the link's text names;
- every file the pages name in `code` exists in the repository;
- every function or member named as `Class::Member` or `Name()` exists in
  the project's sources or the toolkit's headers;
- every command in a sh code block is in the repository, is built here (a
  CMake target of that name), or is on this system's PATH;
- docs/performance.md carries the benchmark's table as `scripts/bench --docs`
  wrote it (docs/bench-table.md).

    check_docs.py [ROOT]
"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
TOOLKIT_HEADERS = Path("/usr/include/wx-3.2")
LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`]+)`")
FENCE = re.compile(r"^```(\w*)")
PATH_LIKE = re.compile(r"^[\w.-]+(/[\w.-]+)+/?$|^[\w-]+\.(cpp|h|py|md|cmake|pml|patch|c|rc|xml|supp)$")
FUNCTION_LIKE = re.compile(r"^~?[A-Za-z_]\w*(::~?[A-Za-z_]\w*)+(\(\))?$|^~?[A-Za-z_]\w*\(\)$")
SHELL_WORDS = {"cd", "export", "set", "source", "echo", "sudo", "env", "for", "do", "done", "then"}


def pages():
    return [ROOT / "README.md", ROOT / "model" / "README.md",
            *sorted(p for p in (ROOT / "docs").glob("*.md") if not p.name.endswith(".in.md"))]


def tracked():
    out = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True)
    if out.returncode == 0:
        return out.stdout.split()
    # Outside a checkout: the files as they are.
    return [str(p.relative_to(ROOT)) for p in ROOT.rglob("*")
            if p.is_file() and ".git" not in p.parts and not p.parts[len(ROOT.parts)].startswith("build")]


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip()).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(page):
    found, fenced = set(), False
    for line in page.read_text().splitlines():
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            found.add(slug(line.lstrip("#")))
    return found


def prose(page):
    """The page with its code blocks blanked out (lines keep their numbers),
    and the lines of its sh blocks."""
    text, commands, fence, previous = [], [], None, ""
    for number, line in enumerate(page.read_text().splitlines(), 1):
        m = FENCE.match(line)
        if m and fence is None:
            fence = m[1]
        elif m:
            fence = None
        elif fence in ("sh", "bash"):
            commands.append((number, "" if previous.endswith("\\") else line))
        previous = line
        text.append(line if fence is None and not m else "")
    return "\n".join(text), commands



def holds(line, code):
    """Whether a line of code holds the named code whole: `Wait` is not
    found in `WaitUntilReleased`, nor `WaitUntilReleased` in
    `WaitUntilReleasedRenamed`."""
    before = r"(?<!\w)" if re.match(r"\w", code) else ""
    after = r"(?!\w)" if re.search(r"\w$", code) else ""
    return re.search(before + re.escape(code) + after, line) is not None

class Checker:
    def __init__(self):
        self.files = tracked()
        self.sources = [ROOT / f for f in self.files
                        if f.endswith((".cpp", ".h", ".c", ".py", ".pml", ".cmake", ".txt"))
                        or "/" in f and Path(f).parent.name in ("scripts", "e2e", "packaging")]
        self.words = set()
        for source in self.sources:
            if source.is_file():
                self.words.update(re.findall(r"~?\w+", source.read_text(errors="replace")))
        self.targets = set(re.findall(r"add_(?:executable|traced_program)\(([\w-]+)",
                                      " ".join(p.read_text() for p in self.sources
                                               if p.suffix in (".txt", ".cmake"))))
        self.failures = []

    def fail(self, page, number, message):
        self.failures.append(f"{page.relative_to(ROOT)}:{number}: {message}")

    def link(self, page, number, text, target):
        if re.match(r"^[a-z]+:", target):
            return
        path, _, anchor = target.partition("#")
        resolved = (page.parent / path).resolve() if path else page
        if not resolved.exists():
            return self.fail(page, number, f"the link to {target} leads nowhere")
        if not anchor:
            return
        if resolved.suffix == ".md":
            if anchor not in anchors(resolved):
                self.fail(page, number, f"{target}: {resolved.name} has no heading #{anchor}")
            return
        m = re.fullmatch(r"L(\d+)", anchor)
        lines = resolved.read_text().splitlines()
        if not m or not 1 <= int(m[1]) <= len(lines):
            return self.fail(page, number, f"{target}: no such line")
        code = re.fullmatch(r"`([^`]+)`", text)
        if not code:
            return self.fail(page, number, f"{target}: a link to a line must name its code in `...`")
        line = lines[int(m[1]) - 1]
        named = code[1].removesuffix("()")
        if not holds(line, named) and not holds(line, named.split("::")[-1]):
            self.fail(page, number, f"{target}: line {m[1]} does not hold `{code[1]}`: {line.strip()}")

    def code(self, page, number, token):
        if PATH_LIKE.match(token) and not re.match(r"^(build[\w-]*|/)|[<>…*$]", token):
            plain = token.rstrip("/")
            if not ((ROOT / plain).exists() or (page.parent / plain).exists()
                    or any(f == plain or f.startswith(plain + "/") or f.endswith("/" + plain)
                           or f"/{plain}/" in f
                           for f in self.files)
                    or (TOOLKIT_HEADERS / plain).exists()):
                self.fail(page, number, f"`{token}`: no such file in the repository")
        elif FUNCTION_LIKE.match(token) and not token.startswith("std::"):
            name = token.removesuffix("()").split("::")[-1]
            if name not in self.words and not self.in_toolkit(name):
                self.fail(page, number, f"`{token}`: no such function in the sources or the toolkit")

    def in_toolkit(self, name):
        out = subprocess.run(["grep", "-rqw", "--include=*.h", name.lstrip("~"), str(TOOLKIT_HEADERS)])
        return out.returncode == 0

    def command(self, page, number, line):
        line = line.split(" #")[0].strip()
        if not line or line.startswith("#") or line.startswith("-"):
            return
        for part in re.split(r"&&|\|\||;|\|", line):
            words = [w for w in part.replace("(", " ").replace(")", " ").split()
                     if not re.match(r"^\w+=", w)]
            while words and words[0] in SHELL_WORDS:
                words = words[1:] if words[0] != "cd" else []
            if not words:
                continue
            word = words[0]
            if "/" in word:
                plain = word.removeprefix("./")
                built = re.match(r"^build[\w-]*/", plain) and Path(plain).name.removesuffix(".exe") in self.targets
                if not ((ROOT / plain).exists() or built):
                    self.fail(page, number, f"the command {word} is neither in the repository nor built here")
            elif not shutil.which(word):
                self.fail(page, number, f"the command {word} is not on this system")

    def page(self, page):
        text, commands = prose(page)
        line = lambda m: text.count("\n", 0, m.start()) + 1
        for m in LINK.finditer(text):
            self.link(page, line(m), " ".join(m[1].split()), m[2])
        for m in CODE.finditer(text):
            self.code(page, line(m), " ".join(m[1].split()))
        for number, line in commands:
            self.command(page, number, line)


def bench_table(checker):
    page = ROOT / "docs" / "performance.md"
    table = (ROOT / "docs" / "bench-table.md").read_text().strip()
    if table not in page.read_text():
        checker.fail(page, 1, "its table is not docs/bench-table.md's: copy it from there")


def main():
    checker = Checker()
    checked = pages()
    for page in checked:
        checker.page(page)
    bench_table(checker)
    for failure in checker.failures:
        print(f"FAILED: {failure}")
    if checker.failures:
        return 1
    print(f"docs: the links, anchors, files, functions and commands of {len(checked)} pages hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
