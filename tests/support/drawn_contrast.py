# Contrast of text as a screenshot shows it: a text's most covered pixels (those within nine
# tenths of the farthest any of them lies from the fill behind it, which is how far coverage
# carried them towards the text's colour), their mean colour set against that fill by WCAG 2's
# contrast ratio. The window's headless contrast test judges the frames it renders itself the
# same way; this reads what the real renderer put on screen.
from collections import Counter


class Image:
    """A binary PPM (P6, 8-bit) as the screenshot tool writes it."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields, at = [], 0
        while len(fields) < 4:  # magic, width, height, maximum
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[at + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


def luminance(colour):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def measure(image, box):
    """(drawn colour, fill, ratio) of the text inside `box` (left, top, right, bottom), which
    holds that text on one fill: the fill is the colour most of the box shows."""
    left, top, right, bottom = (int(round(v)) for v in box)
    left, top = max(left, 0), max(top, 0)
    right, bottom = min(right, image.width), min(bottom, image.height)
    pixels = [image.pixel(x, y) for y in range(top, bottom) for x in range(left, right)]
    fill = Counter(pixels).most_common(1)[0][0]
    distance = [max(abs(c - f) for c, f in zip(p, fill)) for p in pixels]
    farthest = max(distance)
    assert farthest > 0, f"no text in {box}"
    inked = [p for p, d in zip(pixels, distance) if d >= 0.9 * farthest]
    drawn = tuple(round(sum(p[i] for p in inked) / len(inked)) for i in range(3))
    return drawn, fill, contrast(drawn, fill)
