"""What a build compiled the program with, from CMake's compile_commands.json:
the evidence for what cannot be read back from a program."""
import json
import os
import re


def program_commands(build_dir):
    """The compile commands of the program's own sources (app/ and worker/)."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    source_dir = None
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                source_dir = line.split("=", 1)[1].strip()
    own = [os.path.join(source_dir, part) + os.sep for part in ("app", "worker")]
    return [c for c in commands if any(c["file"].startswith(prefix) for prefix in own)]


def object_file(command):
    return os.path.join(command["directory"], re.search(r" -o (\S+)", command["command"]).group(1))


def unfortified_sources(build_dir):
    """The program's sources compiled without _FORTIFY_SOURCE or without the
    optimisation it needs; None when the build has no sources of the program."""
    commands = program_commands(build_dir)
    if not commands:
        return None
    return [c["file"] for c in commands
            if not re.search(r"(^| )-D_FORTIFY_SOURCE=[1-9]( |$)", c["command"])
            or not re.search(r"(^| )-O[1-3s]( |$)", c["command"])]
