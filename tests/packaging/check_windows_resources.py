#!/usr/bin/env python3
"""Compiles resources/mt-playground.rc with the MinGW resource compiler and
reads the compiled .res back: the icon groups, their images and the manifest.

  check_windows_resources.py SOURCE_DIR WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def read_id(data, pos):
    """A resource type or name: 0xFFFF and an ordinal, or a NUL-ended UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def parse_res(data):
    """The entries of a 32-bit .res file as (type, name, bytes)."""
    entries, pos = [], 0
    while pos < len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        body = data[pos + header_size:pos + header_size + data_size]
        if not (rtype == 0 and name == 0):  # the file starts with an empty entry
            entries.append((rtype, name, body))
        pos += header_size + data_size
        pos += -pos % 4
    return entries


def check(cond, what):
    if not cond:
        raise SystemExit("FAILED: " + what)
    print("ok:", what)


def icon_groups(entries):
    icons = {name: body for rtype, name, body in entries if rtype == RT_ICON}
    groups = {}
    for rtype, name, body in entries:
        if rtype != RT_GROUP_ICON:
            continue
        _, kind, count = struct.unpack_from("<HHH", body, 0)
        images = []
        for i in range(count):
            w, h, colours, _, planes, bpp, size, icon_id = struct.unpack_from(
                "<BBBBHHIH", body, 6 + 14 * i)
            image = icons[icon_id]
            # The image itself: a BITMAPINFOHEADER whose height covers the mask too.
            _, bw, bh, _, bits = struct.unpack_from("<IiiHH", image, 0)
            images.append({"size": (w or 256, h or 256), "bpp": bpp, "colours": colours,
                           "bitmap": (bw, bh // 2, bits), "data": image})
        groups[name] = images
    return groups


def check_manifest(text):
    root = ET.fromstring(text)
    deps = [a.attrib for a in root.iter(ASM_V1 + "assemblyIdentity")
            if a.attrib.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(deps) == 1 and deps[0].get("version", "").startswith("6."),
          "manifest requests common controls version 6")
    levels = [e.attrib for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
    check(levels == [{"level": "asInvoker", "uiAccess": "false"}],
          "manifest: execution level asInvoker without UI access")
    check(not [e for e in root.iter() if e.tag.endswith(("dpiAware", "dpiAwareness"))],
          "manifest declares no DPI awareness")


def main():
    source, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    windres = shutil.which("x86_64-w64-mingw32-windres")
    check(windres is not None, "the MinGW resource compiler is installed")
    res = os.path.join(work, "mt-playground.res")
    subprocess.run([windres, "--preprocessor=cpp",
                    "-I", os.path.join(source, "tests", "packaging", "msw-standins"),
                    "-I", os.path.join(source, "resources"),
                    "-i", os.path.join(source, "resources", "mt-playground.rc"),
                    "-O", "res", "-o", res], check=True)
    with open(res, "rb") as f:
        entries = parse_res(f.read())

    groups = icon_groups(entries)
    check({"A0000000", "ICOPROJECT"} <= set(groups), "icon groups A0000000 and ICOPROJECT")
    # Named resources come before numbered ones, each in order; the shell takes the first.
    named = sorted(n for n in groups if isinstance(n, str))
    check(named and named[0] == "A0000000", "A0000000 is the first icon group by name")
    for name in ("A0000000", "ICOPROJECT"):
        images = groups[name]
        check(sorted(i["size"] for i in images) == [(16, 16), (32, 32)],
              name + " holds a 32x32 and a 16x16 image")
        check(all(i["bpp"] == 4 and i["colours"] == 16 and i["bitmap"][2] == 4 for i in images),
              name + " images have 16 colours, 4 bits per pixel")
    check(groups["A0000000"] == groups["ICOPROJECT"], "both groups hold the same images")

    manifests = [(name, body) for rtype, name, body in entries if rtype == RT_MANIFEST]
    check(len(manifests) == 1 and manifests[0][0] == 1, "exactly one manifest, resource 1")
    check_manifest(manifests[0][1])


if __name__ == "__main__":
    main()
