#!/usr/bin/env python3
# Draws the Zembrix application icon and writes it as an .ico holding PNG images of
# 256, 64 and 32 pixels (largest first). Reproducible: same output bytes on every run.
# Usage: make_icon.py OUTPUT.ico
import math
import struct
import sys

from png_image import rgba_png


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def rounded_rect_distance(x, y, cx, cy, half, radius):
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * t, py - dy * t)


def draw(size):
    s = size / 256.0
    top = (38, 132, 255)
    bottom = (88, 52, 214)
    # The "Z": two bars joined by a diagonal, drawn as round-capped strokes.
    strokes = [(78, 84, 178, 84), (178, 84, 78, 172), (78, 172, 178, 172)]
    width = 15.0
    rows = []
    for j in range(size):
        row = bytearray([0])  # PNG filter type: none
        for i in range(size):
            x = (i + 0.5) / s
            y = (j + 0.5) / s
            d = rounded_rect_distance(x, y, 128, 128, 120, 52)
            coverage = clamp(0.5 - d * s)
            t = clamp((x + y) / 512.0)
            r, g, b = (top[k] + (bottom[k] - top[k]) * t for k in range(3))
            glyph = min(segment_distance(x, y, *seg) for seg in strokes) - width
            ink = clamp(0.5 - glyph * s)
            r, g, b = (c + (255 - c) * ink for c in (r, g, b))
            row += bytes((round(r), round(g), round(b), round(255 * coverage)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    return rgba_png(size, size, draw(size))


def ico(sizes):
    images = [png(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        dim = 0 if n >= 256 else n
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(ico([256, 64, 32]))
