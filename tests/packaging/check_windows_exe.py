#!/usr/bin/env python3
"""Reads the linked mt-playground.exe back, as Windows and its shell see it:
the icon groups and their images (against the toolkit's own standard icon),
the one manifest, the version information, the subsystem, the DLLs it
imports, and its hardening: the header's ASLR, high-entropy and DEP flags,
and for a MinGW-w64 build no link time in the header, the stack protector's
runtime linked in and every source compiled fortified.

  check_windows_exe.py EXE --std-ico wx/msw/std.ico --version X.Y.Z --copyright TEXT
                       [--self-contained] [--mingw BUILD_DIR]
"""
import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

from compile_commands import unfortified_sources
from verdicts import check, exit_status

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
# Present on every Windows since XP: anything else would have to ship beside
# the executable, and then it is not self-contained.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
    "msimg32.dll", "msvcrt.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "rpcrt4.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winmm.dll",
    "winspool.drv", "ws2_32.dll",
}

def resources(pe):
    """{type: [(name, data), ...]} in the order the executable stores them."""
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        entries = []
        for name in rtype.directory.entries:
            key = str(name.name) if name.name is not None else name.id
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                entries.append((key, pe.get_data(rva, size)))
        out[rtype.id] = entries
    return out


def group_images(group, icons):
    """The images of one RT_GROUP_ICON: (width, height, bpp, image bytes)."""
    _, _, count = struct.unpack_from("<HHH", group, 0)
    images = []
    for i in range(count):
        w, h, _, _, _, bpp, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images.append((w or 256, h or 256, bpp, icons[icon_id]))
    return sorted(images, key=lambda image: -image[0])


def ico_images(path):
    """The images of an .ico file, in the same form."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        w, h, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, bpp, data[offset:offset + size]))
    return sorted(images, key=lambda image: -image[0])


def check_icons(res, std_ico):
    icons = dict(res.get(RT_ICON, []))
    groups = res.get(RT_GROUP_ICON, [])
    names = [name for name, _ in groups]
    check(names[:2] == ["A0000000", "ICOPROJECT"],
          "A0000000 is the first icon group and ICOPROJECT the second (found %s)" % names[:3])
    expected = ico_images(std_ico)
    check([(w, h, bpp) for w, h, bpp, _ in expected] == [(32, 32, 4), (16, 16, 4)],
          "the toolkit's standard icon holds 32x32 and 16x16 at 4 bits per pixel")
    for name, group in groups[:2]:
        images = group_images(group, icons)
        check([(w, h, bpp) for w, h, bpp, _ in images] == [(32, 32, 4), (16, 16, 4)],
              name + " holds a 32x32 and a 16x16 image at 4 bits per pixel")
        check(images == expected, name + " images are the toolkit's standard icon, byte for byte")


def check_manifest(res):
    manifests = res.get(RT_MANIFEST, [])
    check(len(manifests) == 1 and manifests[0][0] == 1, "exactly one manifest, resource 1")
    if not manifests:
        return
    root = ET.fromstring(manifests[0][1])
    deps = [a.attrib for a in root.iter(ASM_V1 + "assemblyIdentity")
            if a.attrib.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(deps) == 1 and deps[0].get("version", "").startswith("6."),
          "the manifest requests Common Controls version 6")
    levels = [e.attrib for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
    check(levels == [{"level": "asInvoker", "uiAccess": "false"}],
          "the manifest asks for asInvoker without UI access")
    check(not [e for e in root.iter() if e.tag.endswith(("dpiAware", "dpiAwareness"))],
          "the manifest declares no DPI awareness")


def check_version(pe, version, copyright_text):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check(strings.get("ProductName") == "mt-playground", "VERSIONINFO: product name")
    check(bool(strings.get("FileDescription")), "VERSIONINFO: a file description")
    check(strings.get("FileVersion") == version and strings.get("ProductVersion") == version,
          "VERSIONINFO: file and product version %s" % version)
    check(strings.get("LegalCopyright") == copyright_text, "VERSIONINFO: the copyright")
    check(strings.get("OriginalFilename") == "mt-playground.exe", "VERSIONINFO: the file name")
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(part) for part in version.split("."))
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (major << 16 | minor, patch << 16),
          "VERSIONINFO: the numeric file version is %s.0" % version)


def check_linkage(pe, self_contained):
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          "GUI subsystem: no console window")
    dlls = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    if not self_contained:
        print("imports (not checked; the toolkit and runtime may be DLLs): " + ", ".join(dlls))
        return
    check(set(dlls) <= SYSTEM_DLLS,
          "imports only system DLLs (%s; others: %s)" % (", ".join(dlls),
                                                        sorted(set(dlls) - SYSTEM_DLLS)))


def coff_symbols(pe):
    """The names in the executable's COFF symbol table (MinGW's linker keeps it)."""
    header = pe.FILE_HEADER
    if not header.PointerToSymbolTable:
        return set()
    data = pe.__data__
    table, count = header.PointerToSymbolTable, header.NumberOfSymbols
    strings = table + 18 * count
    names, i = set(), 0
    while i < count:
        raw = data[table + 18 * i:table + 18 * i + 18]
        if raw[:4] == b"\0\0\0\0":
            offset = strings + struct.unpack_from("<I", raw, 4)[0]
            name = data[offset:data.find(b"\0", offset)]
        else:
            name = raw[:8].rstrip(b"\0")
        names.add(name.decode("ascii", "replace"))
        i += 1 + raw[17]  # the auxiliary records that follow it
    return names


def check_hardening(pe, mingw_build_dir):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for flag, what in (("DYNAMIC_BASE", "ASLR"), ("HIGH_ENTROPY_VA", "high-entropy addresses"),
                       ("NX_COMPAT", "DEP")):
        check(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + flag],
              "header: %s (%s)" % (what, flag))
    check(hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"),
          "base relocations, without which the loader cannot move the image")
    if mingw_build_dir is None:
        return
    check(pe.FILE_HEADER.TimeDateStamp == 0, "header: no link time (TimeDateStamp %d)"
          % pe.FILE_HEADER.TimeDateStamp)
    symbols = coff_symbols(pe)
    check("__stack_chk_fail" in symbols and "__stack_chk_guard" in symbols,
          "the stack protector's runtime (libssp) is linked in")
    # MinGW-w64's fortified functions check inline where they can, so the
    # program shows them only where a size is known at run time alone; the
    # build's commands are the evidence.
    unfortified = unfortified_sources(mingw_build_dir)
    checked = sorted(name for name in symbols if re.fullmatch(r"__\w+_chk", name))
    check(unfortified == [], "every source of the program compiled with _FORTIFY_SOURCE and "
          "optimisation%s; run-time checks linked in: %s"
          % (" (not: %s)" % unfortified if unfortified else "", ", ".join(checked) or "none"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("exe")
    parser.add_argument("--std-ico", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--copyright", required=True)
    parser.add_argument("--self-contained", action="store_true",
                        help="the toolkit and the C++ runtime are linked statically")
    parser.add_argument("--mingw", metavar="BUILD_DIR",
                        help="linked by MinGW-w64 with the project's hardening, in BUILD_DIR: "
                             "no link time, the stack protector and fortified functions")
    args = parser.parse_args()

    pe = pefile.PE(args.exe)
    res = resources(pe)
    check_icons(res, args.std_ico)
    check_manifest(res)
    check_version(pe, args.version, args.copyright)
    check_linkage(pe, args.self_contained)
    check_hardening(pe, args.mingw)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
