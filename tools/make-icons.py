#!/usr/bin/env python3
"""Draws the plug-in's two icons (a knob in the theme's colours) as PNG files.

    tools/make-icons.py resources/icons

Writes icon_large.png (128 x 128) and icon_small.png (24 x 24). Only the
standard library is used; each pixel is the average of a grid of samples.
The results are committed; run this again only to change the drawing.
"""
import math
import os
import struct
import sys
import zlib

PANEL = (0x2B, 0x2B, 0x2B)
WINDOW = (0x38, 0x38, 0x38)
INACTIVE = (0x6D, 0x6D, 0x6D)
ACCENT = (0xF8, 0x84, 0x32)

START = math.radians(-135.0)  # knob angles, clockwise from twelve o'clock
END = math.radians(135.0)
VALUE = 0.7


def rounded_rect(px, py, size, corner):
    # distance outside a square [0, size]^2 with rounded corners
    qx = max(abs(px - size / 2) - (size / 2 - corner), 0.0)
    qy = max(abs(py - size / 2) - (size / 2 - corner), 0.0)
    return math.hypot(qx, qy) <= corner


def on_arc(px, py, cx, cy, radius, width, a0, a1):
    dx, dy = px - cx, py - cy
    r = math.hypot(dx, dy)
    angle = math.atan2(dx, -dy)  # 0 at twelve o'clock, clockwise positive
    if a0 <= angle <= a1 and abs(r - radius) <= width / 2:
        return True
    # rounded ends
    for a in (a0, a1):
        ex, ey = cx + radius * math.sin(a), cy - radius * math.cos(a)
        if math.hypot(px - ex, py - ey) <= width / 2:
            return True
    return False


def on_pointer(px, py, cx, cy, inner, outer, width, angle):
    dx, dy = px - cx, py - cy
    along = dx * math.sin(angle) - dy * math.cos(angle)
    across = dx * math.cos(angle) + dy * math.sin(angle)
    return inner <= along <= outer and abs(across) <= width / 2


def colour_at(px, py, size):
    """The colour of the topmost shape under a sample point, or None."""
    s = size / 128.0
    c = size / 2.0
    if not rounded_rect(px, py, size, 22 * s):
        return None
    value_angle = START + VALUE * (END - START)
    colour = PANEL
    radius = 40 * s
    width = 12 * s if size >= 64 else 16 * s
    if on_arc(px, py, c, c, radius, width, START, END):
        colour = INACTIVE
    if on_arc(px, py, c, c, radius, width, START, value_angle):
        colour = ACCENT
    body = 26 * s if size >= 64 else 20 * s
    if math.hypot(px - c, py - c) <= body:
        colour = INACTIVE
        if size >= 64 and on_pointer(px, py, c, c, 6 * s, body - 5 * s, 6 * s, value_angle):
            colour = WINDOW
    return colour


def render(size, grid=8):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type: none
        for x in range(size):
            r = g = b = n = 0
            for j in range(grid):
                for i in range(grid):
                    col = colour_at(x + (i + 0.5) / grid, y + (j + 0.5) / grid, size)
                    if col is not None:
                        r, g, b, n = r + col[0], g + col[1], b + col[2], n + 1
            if n == 0:
                row += bytes(4)
            else:
                row += bytes([round(r / n), round(g / n), round(b / n), round(255 * n / grid ** 2)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    usage = "usage: tools/make-icons.py [FOLDER]   (default: resources/icons)\n"
    args = sys.argv[1:]
    if args in (["--help"], ["-h"]):
        sys.stdout.write(usage)
        return 0
    # An option this tool does not know is never taken for a folder's name.
    if len(args) > 1 or any(a.startswith("-") for a in args):
        sys.stderr.write(usage)
        return 2
    folder = args[0] if args else "resources/icons"
    os.makedirs(folder, exist_ok=True)
    for name, size in (("icon_large.png", 128), ("icon_small.png", 24)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png(size, render(size)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
