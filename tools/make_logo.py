#!/usr/bin/env python3
"""Draws the Zembrix logo (a white Z on a warm orange rounded square) as a 1024x1024 RGBA PNG.

Usage: tools/make_logo.py [OUTPUT]   (default: web-ui/logo.png beside this folder)
Pure standard library and fully deterministic, so the committed image can be rebuilt byte for byte.
"""
import math
import sys
from pathlib import Path

from png_image import rgba_png

SIZE = 1024
INSET = 72            # free margin around the square
RADIUS = 230          # corner radius of the square
TOP = (0xFF, 0xA4, 0x62)
BOTTOM = (0xF4, 0x74, 0x24)
MARK = (0xFF, 0xFF, 0xFF)
STROKE = 64           # half the width of the Z's strokes
Z_POINTS = [(318.0, 326.0), (706.0, 326.0), (318.0, 698.0), (706.0, 698.0)]


def rounded_square_distance(x, y):
    """Signed distance from (x, y) to the rounded square, negative inside."""
    half = (SIZE - 2 * INSET) / 2
    cx = cy = SIZE / 2
    qx = abs(x - cx) - (half - RADIUS)
    qy = abs(y - cy) - (half - RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - RADIUS


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    h = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    h = min(max(h, 0.0), 1.0)
    return math.hypot(x - ax - dx * h, y - ay - dy * h)


def mark_distance(x, y):
    """Signed distance to the Z: three round-capped strokes through its four corners."""
    d = min(segment_distance(x, y, Z_POINTS[i], Z_POINTS[i + 1]) for i in range(3))
    return d - STROKE


def coverage(distance):
    # One pixel of anti-aliasing across the edge.
    return min(max(0.5 - distance, 0.0), 1.0)


def render():
    rows = []
    for py in range(SIZE):
        y = py + 0.5
        shade = py / (SIZE - 1)
        base = [round(TOP[c] + (BOTTOM[c] - TOP[c]) * shade) for c in range(3)]
        row = bytearray([0])  # filter type: none
        near_mark = 326 - STROKE - 2 <= py <= 698 + STROKE + 2
        for px in range(SIZE):
            x = px + 0.5
            alpha = coverage(rounded_square_distance(x, y))
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
            mix = coverage(mark_distance(x, y)) if near_mark else 0.0
            colour = [round(base[c] + (MARK[c] - base[c]) * mix) for c in range(3)]
            row += bytes(colour) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web-ui" / "logo.png"
    out.write_bytes(rgba_png(SIZE, SIZE, render()))


if __name__ == "__main__":
    main()
