#!/usr/bin/env python3
"""Writes korvane.ico: the programs' icon with seven 32-bit images (256, 128, 64, 48, 32, 24, 16 pixels).

The art is drawn here from a few shapes (a rounded dark-blue tile with a light "K"), so the icon is made from
this file alone: python3 resources/windows/make_icon.py [output.ico]

With --cpp FILE it writes instead the source file that holds the window icon's three PNG images (64, 128 and
256 pixels), which the programs carry for SDL's window icon:
python3 resources/windows/make_icon.py --cpp runtime/host/window_icon_data.cpp
"""
import math
import struct
import sys
import zlib

SIZES = (256, 128, 64, 48, 32, 24, 16)
TILE = (31, 44, 74)
EDGE = (80, 135, 225)
GLYPH = (230, 233, 240)


def coverage(size, inside):
    """A size x size list of 0..1 coverage values, 4x4 samples a pixel."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            hits = 0
            for sy in range(4):
                for sx in range(4):
                    u = (x + (sx + 0.5) / 4) / size
                    v = (y + (sy + 0.5) / 4) / size
                    hits += inside(u, v)
            row.append(hits / 16)
        rows.append(row)
    return rows


def in_tile(u, v, inset=0.04, radius=0.18):
    lo, hi = inset, 1 - inset
    if not (lo <= u <= hi and lo <= v <= hi):
        return False
    cx = min(max(u, lo + radius), hi - radius)
    cy = min(max(v, lo + radius), hi - radius)
    return (u - cx) ** 2 + (v - cy) ** 2 <= radius ** 2


def near_segment(u, v, a, b, half_width):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(u - px, v - py) <= half_width


def in_glyph(u, v):
    w = 0.075
    return (near_segment(u, v, (0.34, 0.24), (0.34, 0.76), w) or
            near_segment(u, v, (0.36, 0.52), (0.68, 0.24), w) or
            near_segment(u, v, (0.45, 0.44), (0.68, 0.76), w))


def pixels(size):
    """RGBA rows, top row first."""
    tile = coverage(size, in_tile)
    inner = coverage(size, lambda u, v: in_tile(u, v, inset=0.04 + max(1.5 / size, 0.02), radius=0.16))
    glyph = coverage(size, in_glyph)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a_tile, a_inner, a_glyph = tile[y][x], inner[y][x], glyph[y][x]
            # The edge colour shows where the tile covers but its inner part does not.
            base = [EDGE[i] * (1 - a_inner) + TILE[i] * a_inner for i in range(3)] if a_tile else list(TILE)
            rgb = [base[i] * (1 - a_glyph) + GLYPH[i] * a_glyph for i in range(3)]
            row.append((round(rgb[0]), round(rgb[1]), round(rgb[2]), round(255 * a_tile)))
        rows.append(row)
    return rows


def png(size, rows):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(size, rows):
    """A 32-bit BGRA device-independent bitmap with its (unused, all-zero) AND mask, rows bottom first."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + colour + b"\0" * (mask_row * size)


PNG_SIZES = (64, 128, 256)


def write_icon_source(out):
    lines = ["// The window icon's PNG images (64, 128 and 256 pixels), written by resources/windows/make_icon.py --cpp.",
             '#include "runtime/host/window_icon.h"', "", "namespace kv::runtime {", "namespace {", ""]
    for size in PNG_SIZES:
        data = png(size, pixels(size))
        lines.append(f"constexpr std::uint8_t kIcon{size}[] = {{")
        for at in range(0, len(data), 20):
            lines.append("    " + " ".join(f"0x{b:02X}," for b in data[at:at + 20]))
        lines.append("};")
        lines.append("")
    lines += ["}  // namespace", "", "const std::array<IconImage, 3> kWindowIconImages = {{"]
    lines += [f"    {{{size}, kIcon{size}}}," for size in PNG_SIZES]
    lines += ["}};", "", "}  // namespace kv::runtime", ""]
    with open(out, "w") as f:
        f.write("\n".join(lines))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--cpp":
        write_icon_source(sys.argv[2])
        return
    out = sys.argv[1] if len(sys.argv) > 1 else "korvane.ico"
    images = []
    for size in SIZES:
        rows = pixels(size)
        # The largest image is stored as PNG (as Windows itself does), the others as bitmaps.
        images.append((size, png(size, rows) if size >= 256 else dib(size, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size >= 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
