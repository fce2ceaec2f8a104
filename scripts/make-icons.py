#!/usr/bin/env python3
"""Draws the program's icon at every size the desktop asks for.

The picture is a small window: a title bar, a progress gauge half full and,
under it, a worker thread running as a zig-zag. It is drawn for each size
rather than shrunk from one large image:

- 16, 24 and 32 px are pixel art in a 16-colour palette, placed by hand on
  the pixel grid, so that every edge is one sharp pixel;
- 48 px and up are vector drawings whose edges fall on whole pixels of that
  size; details that would blur into a smudge (the title bar's buttons, the
  shine on the gauge, the shadow) only appear where there is room for them;
- the scalable SVG is the 128 px drawing, which the desktop scales freely.

Writes resources/icons/hicolor/SIZExSIZE/apps/mt-playground.png and
resources/icons/hicolor/scalable/apps/mt-playground.svg, the icon theme's own
layout, which CMake installs as it stands (and each size again as the scale-2
form of its half) and compiles into the program.
Needs rsvg-convert (librsvg2-bin) for the large sizes. Run it again after
changing the drawing; the outputs are committed.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
THEME = os.path.join(HERE, "..", "resources", "icons", "hicolor")
NAME = "mt-playground"

PIXEL_SIZES = (16, 24, 32)
VECTOR_SIZES = (48, 64, 96, 128, 256, 512)
SCALABLE_SIZE = 128

COLOURS = {
    "o": "#1B3A5C",  # outline
    "b": "#2F6EA8",  # title bar, dark end
    "l": "#4F93D1",  # title bar, light end
    "w": "#F4F7FA",  # panel
    "g": "#3DAA55",  # gauge fill
    "G": "#6CCB7F",  # gauge shine
    "d": "#9AA6B2",  # gauge track
    "y": "#F2B632",  # worker thread
    "Y": "#C98A12",  # worker thread's edge
}

# Pixel art: (x0, y0, x1, y1, colour) boxes, painted in order, per size.
# The zig-zag is a row of steps; each size gets as many as fit cleanly.
PIXEL_ART = {
    16: [(0, 1, 16, 15, "o"), (1, 2, 15, 14, "w"), (1, 2, 15, 5, "l"),
         (2, 7, 14, 10, "o"), (3, 8, 13, 9, "d"), (3, 8, 8, 9, "g")]
        + [(x, 11 + i % 2, x + 2, 12 + i % 2, "y") for i, x in enumerate(range(3, 13, 2))],
    24: [(0, 2, 24, 22, "o"), (1, 3, 23, 21, "w"), (1, 3, 23, 7, "l"),
         (3, 9, 21, 13, "o"), (4, 10, 20, 12, "d"), (4, 10, 13, 12, "g")]
        + [(x, 15 + i % 2 * 2, x + 3, 17 + i % 2 * 2, "y") for i, x in enumerate(range(3, 21, 3))],
    32: [(1, 3, 31, 29, "o"), (2, 4, 30, 28, "w"), (2, 4, 30, 9, "l"),
         (4, 12, 28, 17, "o"), (5, 13, 27, 16, "d"), (5, 13, 18, 16, "g")]
        + [(x, 21 + i % 2 * 2, x + 4, 23 + i % 2 * 2, "y") for i, x in enumerate(range(4, 28, 4))],
}


def rgba(colour):
    return bytes(int(colour[i:i + 2], 16) for i in (1, 3, 5)) + b"\xff"


def png(size, pixels):
    """A PNG file's bytes: size x size RGBA pixels, rows top to bottom."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + b"".join(row) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def pixel_art(size):
    pixels = [[b"\0\0\0\0"] * size for _ in range(size)]
    for x0, y0, x1, y1, c in PIXEL_ART[size]:
        for y in range(y0, y1):
            for x in range(x0, x1):
                pixels[y][x] = rgba(COLOURS[c])
    return png(size, pixels)


def svg(size):
    """The vector drawing for one size. Lengths are given on the 32-unit grid
    of the pixel art and rounded to whole pixels of this size."""
    u = size / 32.0

    def px(v):
        return round(v * u)

    border = max(1, px(1))  # the outline, as thick as one pixel at 32 px
    radius = px(1.5)
    # The window: an outline with the panel inside it.
    wx0, wy0, wx1, wy1 = px(1), px(3), px(31), px(29)
    ix0, iy0, ix1, iy1 = wx0 + border, wy0 + border, wx1 - border, wy1 - border
    caption = px(9)
    # The gauge: a frame, its track and the fill, a little over half.
    gx0, gy0, gx1, gy1 = px(4), px(12), px(28), px(17)
    tx0, ty0, tx1, ty1 = gx0 + border, gy0 + border, gx1 - border, gy1 - border
    fill = tx0 + round((tx1 - tx0) * 0.55)
    # The worker thread: a zig-zag between two lines, fewer steps when small.
    steps = 6 if size >= 128 else 4
    zx0, zx1, ztop, zbottom = px(5.5), px(26.5), px(21.5), px(25)
    zig = " ".join("%g,%g" % (zx0 + (zx1 - zx0) * i / steps, ztop if i % 2 else zbottom)
                   for i in range(steps + 1))
    thread = max(2, px(2))

    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (size, size, size, size)]
    parts.append("<defs>")
    parts.append('<linearGradient id="caption" x1="0" y1="0" x2="0" y2="1">'
                 '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/>'
                 "</linearGradient>" % (COLOURS["l"], COLOURS["b"]))
    parts.append('<clipPath id="panel"><rect x="%d" y="%d" width="%d" height="%d" rx="%g"/></clipPath>'
                 % (ix0, iy0, ix1 - ix0, iy1 - iy0, max(0, radius - border)))
    if size >= 64:
        parts.append('<filter id="shadow" x="-10%%" y="-10%%" width="120%%" height="130%%">'
                     '<feGaussianBlur stdDeviation="%g"/></filter>' % (u * 0.6))
    parts.append("</defs>")
    if size >= 64:
        parts.append('<rect x="%d" y="%d" width="%d" height="%d" rx="%g" fill="#000000" '
                     'opacity="0.3" filter="url(#shadow)"/>'
                     % (wx0, wy0 + px(0.75), wx1 - wx0, wy1 - wy0, radius))
    parts.append('<rect x="%d" y="%d" width="%d" height="%d" rx="%g" fill="%s"/>'
                 % (wx0, wy0, wx1 - wx0, wy1 - wy0, radius, COLOURS["o"]))
    parts.append('<g clip-path="url(#panel)">')
    parts.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                 % (ix0, iy0, ix1 - ix0, iy1 - iy0, COLOURS["w"]))
    parts.append('<rect x="%d" y="%d" width="%d" height="%d" fill="url(#caption)"/>'
                 % (ix0, iy0, ix1 - ix0, caption - iy0))
    parts.append("</g>")
    if size >= 64:
        # The title bar's three buttons.
        r = u * 0.9
        cy = (iy0 + caption) / 2
        for i in range(3):
            parts.append('<circle cx="%g" cy="%g" r="%g" fill="%s" opacity="0.85"/>'
                         % (ix1 - px(2) - i * px(2.75), cy, r, COLOURS["w"]))
    gr = px(1) if size >= 64 else 0
    parts.append('<rect x="%d" y="%d" width="%d" height="%d" rx="%g" fill="%s"/>'
                 % (gx0, gy0, gx1 - gx0, gy1 - gy0, gr, COLOURS["o"]))
    parts.append('<rect x="%d" y="%d" width="%d" height="%d" rx="%g" fill="%s"/>'
                 % (tx0, ty0, tx1 - tx0, ty1 - ty0, max(0, gr - border), COLOURS["d"]))
    parts.append('<rect x="%d" y="%d" width="%d" height="%d" rx="%g" fill="%s"/>'
                 % (tx0, ty0, fill - tx0, ty1 - ty0, max(0, gr - border), COLOURS["g"]))
    if size >= 64:
        # A shine along the top of the fill.
        parts.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                     % (tx0 + border, ty0 + border, fill - tx0 - 2 * border,
                        max(1, (ty1 - ty0) // 4), COLOURS["G"]))
    line = 'fill="none" stroke-linecap="round" stroke-linejoin="round"'
    if size >= 128:
        parts.append('<polyline points="%s" %s stroke="%s" stroke-width="%d"/>'
                     % (zig, line, COLOURS["Y"], thread + 2 * max(1, px(0.25))))
    parts.append('<polyline points="%s" %s stroke="%s" stroke-width="%d"/>'
                 % (zig, line, COLOURS["y"], thread))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def write(folder, extension, data):
    """Puts one drawing into the theme: folder is "SIZExSIZE" or "scalable"."""
    path = os.path.join(THEME, folder, "apps", NAME + extension)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(os.path.relpath(path))


def main():
    if not shutil.which("rsvg-convert"):
        sys.exit("make-icons: rsvg-convert is missing (Debian: librsvg2-bin)")
    for size in PIXEL_SIZES:
        write("%dx%d" % (size, size), ".png", pixel_art(size))
    for size in VECTOR_SIZES:
        drawn = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size)],
                               input=svg(size).encode(), capture_output=True, check=True)
        write("%dx%d" % (size, size), ".png", drawn.stdout)
    write("scalable", ".svg", svg(SCALABLE_SIZE).encode())


if __name__ == "__main__":
    main()
