#!/usr/bin/env python3
"""Gives the icon picture a clean alpha edge: its rim was smoothed against black, so a pixel
there holds the teapot's colour darkened by how much of it the pixel covered. Each rim pixel
(up to two pixels from the transparent background) takes the colour of the nearest pixel
inside the teapot and, as its alpha, how much darker than that it was. Shown pixels apart
from the teapot's silhouette are cleared; the rest is kept.

  icon_alpha.py IN.png OUT.png    (reads and writes through netpbm's pngtopam and pamtopng)
"""
import subprocess
import sys

RIM = 2      # pixels from the background that the smoothing reached
REACH = 4    # how far to look for a pixel inside the teapot


def read_rgba(path):
    data = subprocess.run(["pngtopam", "-alphapam", path], capture_output=True,
                          check=True).stdout
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    header = dict(line.split(" ", 1) for line in data[:end].decode().splitlines() if " " in line)
    if header.get("TUPLTYPE") != "RGB_ALPHA" or header.get("MAXVAL") != "255":
        sys.exit(f"{path}: not an 8-bit RGBA picture")
    return int(header["WIDTH"]), int(header["HEIGHT"]), bytearray(data[end:])


def luminance(pixel):
    return 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2]


def unblend(width, height, rgba):
    def alpha(x, y):
        return rgba[(y * width + x) * 4 + 3] if 0 <= x < width and 0 <= y < height else 0

    # Chebyshev distance of each shown pixel to the background, up to RIM + 1.
    distance = {}
    for y in range(height):
        for x in range(width):
            if alpha(x, y) == 0:
                continue
            near = RIM + 1
            for r in range(1, RIM + 1):
                if any(alpha(x + dx, y + dy) == 0 for dx in range(-r, r + 1)
                       for dy in range(-r, r + 1)):
                    near = r
                    break
            distance[(x, y)] = near
    out = bytearray(rgba)
    for (x, y), near in distance.items():
        if near > RIM:
            continue
        inside = [(dx * dx + dy * dy, x + dx, y + dy) for dx in range(-REACH, REACH + 1)
                  for dy in range(-REACH, REACH + 1) if distance.get((x + dx, y + dy)) == RIM + 1]
        if not inside:
            continue
        _, ix, iy = min(inside)
        at, inner = (y * width + x) * 4, (iy * width + ix) * 4
        own, full = luminance(rgba[at:at + 3]), luminance(rgba[inner:inner + 3])
        if full <= 0 or own >= full:
            continue
        cover = round(255 * own / full)
        out[at:at + 4] = rgba[inner:inner + 3] + bytes([cover]) if cover >= 8 else bytes(4)
    return only_the_teapot(width, height, out)


def only_the_teapot(width, height, rgba):
    """Clears every shown pixel outside the teapot's silhouette: the largest region of shown
    pixels joined edge to edge. Specks of the smoothing that lie apart from it, near-black
    and opaque, would show on a light background."""
    region = [-1] * (width * height)
    sizes = []
    for start in range(width * height):
        if rgba[start * 4 + 3] == 0 or region[start] >= 0:
            continue
        label, stack, size = len(sizes), [start], 0
        region[start] = label
        while stack:
            at = stack.pop()
            size += 1
            x, y = at % width, at // width
            for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                near = ny * width + nx
                if (0 <= nx < width and 0 <= ny < height and region[near] < 0
                        and rgba[near * 4 + 3] != 0):
                    region[near] = label
                    stack.append(near)
        sizes.append(size)
    teapot = sizes.index(max(sizes)) if sizes else -1
    out = bytearray(rgba)
    for at, label in enumerate(region):
        if label >= 0 and label != teapot:
            out[at * 4:at * 4 + 4] = bytes(4)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    width, height, rgba = read_rgba(sys.argv[1])
    header = (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 255\n"
              "TUPLTYPE RGB_ALPHA\nENDHDR\n").encode()
    with open(sys.argv[2], "wb") as out:
        subprocess.run(["pamtopng"], input=header + unblend(width, height, rgba), stdout=out,
                       check=True)


if __name__ == "__main__":
    main()
