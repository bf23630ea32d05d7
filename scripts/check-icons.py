#!/usr/bin/python3
"""Checks an installed hicolor tree: each PNG has the size its folder names, and the scalable SVG
draws the same picture as the 128-pixel PNG. Usage: check-icons.py <hicolor-dir> <icon-name>"""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

hicolor, name = sys.argv[1], sys.argv[2]
failures = []

for size in (32, 128, 256):
    pb = GdkPixbuf.Pixbuf.new_from_file(f"{hicolor}/{size}x{size}/apps/{name}.png")
    if (pb.get_width(), pb.get_height()) != (size, size):
        failures.append(f"{size}x{size}/apps/{name}.png is {pb.get_width()}x{pb.get_height()}")


def rgba(pb):
    if not pb.get_has_alpha():
        pb = pb.add_alpha(False, 0, 0, 0)
    data, stride = pb.get_pixels(), pb.get_rowstride()
    w, h = pb.get_width(), pb.get_height()
    return [data[y * stride + x * 4 + c] for y in range(h) for x in range(w) for c in range(4)]


# Edges anti-alias a little differently in librsvg and cairo; a changed colour, radius or ring
# moves the mean far more than that.
svg = GdkPixbuf.Pixbuf.new_from_file_at_size(f"{hicolor}/scalable/apps/{name}.svg", 128, 128)
png = GdkPixbuf.Pixbuf.new_from_file(f"{hicolor}/128x128/apps/{name}.png")
a, b = rgba(svg), rgba(png)
mean = sum(abs(x - y) for x, y in zip(a, b)) / len(a)
if (svg.get_width(), svg.get_height()) != (128, 128) or mean > 0.5:
    failures.append(f"the scalable icon differs from the 128-pixel one (mean channel difference {mean:.2f})")

for f in failures:
    print(f"check-icons: {f}")
print(f"check-icons: svg vs png mean channel difference {mean:.2f}")
sys.exit(1 if failures else 0)
