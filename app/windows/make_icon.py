#!/usr/bin/env python3
"""Draws the uploader's icon: uploader.ico beside this script, and the PNGs of
the Linux desktop's hicolor theme under app/linux/icons/.

The picture: a white arrow rising from a bar (firmware going up into the
device) on a blue rounded square; in the .ico from 16x16 to 256x256, 32-bit
with alpha, so that Windows finds the small and large icon at 125, 150 and
200 % without scaling one, and as PNGs from 16x16 to 256x256.
Run it again only to change the picture; what it writes is kept in the
repository so that a build needs no Python.
"""
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4
BACKGROUND_TOP = (0x2F, 0x80, 0xED)
BACKGROUND_BOTTOM = (0x12, 0x4A, 0x9E)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y, radius):
    """(x, y) in the unit square, corners rounded by `radius`."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_arrow(x, y):
    """An upward arrow over a device bar, in unit coordinates, y downwards."""
    head = 0.18 <= y <= 0.48 and abs(x - 0.5) <= (y - 0.18) * 0.9
    shaft = 0.46 <= y <= 0.66 and abs(x - 0.5) <= 0.09
    bar = 0.74 <= y <= 0.84 and 0.22 <= x <= 0.78
    return head or shaft or bar


def pixel(size, px, py):
    """Average of a supersampled grid: (r, g, b, a) with 0..255 channels."""
    coverage = 0
    white = 0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            x = (px + (sx + 0.5) / SUPERSAMPLE) / size
            y = (py + (sy + 0.5) / SUPERSAMPLE) / size
            if inside_rounded_square(x, y, 0.2):
                coverage += 1
                if inside_arrow(x, y):
                    white += 1
    samples = SUPERSAMPLE * SUPERSAMPLE
    if coverage == 0:
        return (0, 0, 0, 0)
    t = py / max(size - 1, 1)
    base = [round(a + (b - a) * t) for a, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM)]
    mix = white / coverage
    rgb = [round(c + (w - c) * mix) for c, w in zip(base, WHITE)]
    return (*rgb, round(255 * coverage / samples))


def bitmap(size):
    """The icon image as a DIB: header, bottom-up BGRA rows, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for py in reversed(range(size)):
        row = bytearray()
        mask = bytearray(mask_stride)
        for px in range(size):
            r, g, b, a = pixel(size, px, py)
            row += bytes((b, g, r, a))
            if a == 0:
                mask[px // 8] |= 0x80 >> (px % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def icon(sizes):
    # The 256x256 image as a PNG, as Windows takes it, rather than 256 KiB of
    # bitmap; a width or height of 256 is written as 0.
    images = [png(size) if size == 256 else bitmap(size) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def png(size):
    """The icon image as a PNG: 8-bit RGBA, unfiltered rows."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(
        b"\0" + b"".join(bytes(pixel(size, px, py)) for px in range(size)) for py in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


PNG_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
# 16 and 32 (small and large icon) at 100, 125, 150 and 200 %, and 256.
ICO_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    # The app folder, or another one given as the only argument.
    here = os.path.dirname(os.path.abspath(__file__))
    app = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    write(os.path.join(app, "windows", "uploader.ico"), icon(ICO_SIZES))
    for size in PNG_SIZES:
        write(os.path.join(app, "linux", "icons", "hicolor", f"{size}x{size}", "apps", "qumo-uploader.png"), png(size))
