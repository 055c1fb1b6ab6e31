#!/usr/bin/env python3
"""Draws the application icon set into this folder.

A rounded square in deep teal with a white "V" and an amber dot, drawn from signed distance
fields so that every size is anti-aliased on its own pixel grid. Standard library only, so the
output is the same on every machine; run it again after changing the drawing and commit the
files it writes.

    python3 desktop-icons/render.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TEAL_TOP = (22, 138, 126)
TEAL_BOTTOM = (9, 84, 78)
GLYPH = (255, 255, 255)
DOT = (245, 184, 65)


def clamp(x, lo=0.0, hi=1.0):
    return lo if x < lo else hi if x > hi else x


def rounded_square(x, y, half, radius):
    # Distance to a square centred at (0.5, 0.5); negative inside.
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - t * dx, py - t * dy)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def render(size):
    """Returns straight-alpha RGBA rows for one square size."""
    px = 1.0 / size
    # Small sizes get relatively heavier strokes so the glyph stays readable at 32 pixels.
    half_stroke = max(0.072, 1.25 * px)
    dot_radius = max(0.058, 1.6 * px)
    margin = 0.055
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) * px
        for i in range(size):
            x = (i + 0.5) * px
            d_bg = rounded_square(x, y, 0.5 - margin, 0.2)
            a_bg = clamp(0.5 - d_bg / px)
            if a_bg <= 0.0:
                row += b"\0\0\0\0"
                continue
            colour = mix(TEAL_TOP, TEAL_BOTTOM, clamp((y - margin) / (1 - 2 * margin)))
            # A soft light from the upper left keeps the square from looking flat.
            glow = clamp(1.0 - math.hypot(x - 0.3, y - 0.2) / 0.75) * 0.18
            colour = mix(colour, (255, 255, 255), glow)
            d_v = min(segment(x, y, 0.30, 0.34, 0.50, 0.72), segment(x, y, 0.70, 0.34, 0.50, 0.72))
            colour = mix(colour, GLYPH, clamp(0.5 - (d_v - half_stroke) / px))
            d_dot = math.hypot(x - 0.5, y - 0.30) - dot_radius
            colour = mix(colour, DOT, clamp(0.5 - d_dot / px))
            row += bytes(int(round(c)) for c in colour) + bytes([int(round(a_bg * 255))])
        rows.append(bytes(row))
    # A pixel whose alpha rounds to 0 carries no colour.
    for n, row in enumerate(rows):
        fixed = bytearray(row)
        for k in range(0, len(fixed), 4):
            if fixed[k + 3] == 0:
                fixed[k:k + 3] = b"\0\0\0"
        rows[n] = bytes(fixed)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(rows):
    # Icon bitmap: BGRA bottom-up, height doubled for the (unused, all-opaque) AND mask.
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for k in range(0, len(row), 4):
            r, g, b, a = row[k:k + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_stride * size)


def ico(images):
    # Sizes below 256 as bitmaps, which every reader takes; 256 as PNG, which keeps the file small.
    entries = []
    for size, rows in images:
        entries.append((size, png(rows) if size >= 256 else dib(rows)))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in entries)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    cache = {}

    def rows(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    write("32x32.png", png(rows(32)))
    write("128x128.png", png(rows(128)))
    write("128x128@2x.png", png(rows(256)))
    write("icon.png", png(rows(512)))
    write("icon.ico", ico([(s, rows(s)) for s in (16, 24, 32, 48, 64, 128, 256)]))


if __name__ == "__main__":
    main()
