#!/usr/bin/env python3
"""Draws the program's icon at 32x32 and 16x16 in a 16-colour palette.

Writes resources/mt-playground-{32,16}.xpm (compiled into the program) and,
when ImageMagick and icoutils are present, the matching PNGs and the Windows
.ico with both images at 4 bits per pixel. Run it again after changing the
drawing; the outputs are committed.
"""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources")

PALETTE = {  # at most 16 colours, so the images fit 4 bits per pixel
    " ": "None",
    "o": "#1B3A5C",  # outline
    "b": "#2F6EA8",  # window body
    "l": "#4F93D1",  # title bar
    "w": "#F4F7FA",  # panel
    "g": "#3DAA55",  # gauge fill
    "d": "#9AA6B2",  # gauge track
    "y": "#F2B632",  # worker thread
}


def draw(size):
    s = size / 32.0
    px = [[" "] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, c):
        for y in range(round(y0 * s), round(y1 * s)):
            for x in range(round(x0 * s), round(x1 * s)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = c

    rect(1, 3, 31, 29, "o")   # window outline
    rect(2, 4, 30, 28, "w")   # client area
    rect(2, 4, 30, 9, "l")    # caption
    rect(4, 12, 28, 17, "o")  # gauge frame
    rect(5, 13, 27, 16, "d")  # gauge track
    rect(5, 13, 18, 16, "g")  # gauge, half full
    # the worker: a zig-zag thread running under the gauge
    for i, x in enumerate(range(4, 28, 4)):
        rect(x, 21 + (i % 2) * 2, x + 4, 23 + (i % 2) * 2, "y")
    return ["".join(row) for row in px]


def write_xpm(size, rows):
    name = "mt_playground_%d_xpm" % size
    used = sorted({c for row in rows for c in row})
    lines = ['"%d %d %d 1",' % (size, size, len(used))]
    lines += ['"%s c %s",' % (c, PALETTE[c]) for c in used]
    lines += ['"%s",' % row for row in rows]
    lines[-1] = lines[-1].rstrip(",")
    path = os.path.join(OUT, "mt-playground-%d.xpm" % size)
    with open(path, "w") as f:
        f.write("/* XPM */\nstatic const char* const %s[] = {\n" % name)
        f.write("\n".join(lines) + "\n};\n")
    return path


def main():
    xpms = [write_xpm(size, draw(size)) for size in (32, 16)]
    if not (shutil.which("convert") and shutil.which("icotool")):
        print("ImageMagick or icoutils missing: PNGs and .ico not rebuilt")
        return
    pngs = []
    for xpm in xpms:
        png = xpm[:-4] + ".png"
        subprocess.run(["convert", xpm, png], check=True)
        pngs.append(png)
    ico = os.path.join(OUT, "mt-playground.ico")
    subprocess.run(["icotool", "-c", "--bit-depth=4", "-o", ico] + pngs, check=True)


if __name__ == "__main__":
    main()
