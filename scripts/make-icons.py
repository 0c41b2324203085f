#!/usr/bin/env python3
"""Draws LumiVane's logo and icons (our own artwork) and writes them into the repo.

The mark is a weather vane's arrow over a rising light arc, in the app's navy and
blue. Everything is drawn with plain Python (supersampled coverage), so the script
needs nothing beyond the standard library:

  icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.icns, icons/icon.ico
  frontend/lumivane-logo.png and frontend/src/assets/lumivane-logo.png (2172x724 wordmark)
  frontend/lumivane-logo-1024.png (1024x1024, served to phones)
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAVY = (7, 26, 45)
BLUE = (31, 122, 224)
GLOW = (79, 209, 165)
WHITE = (248, 251, 253)


def png_bytes(width, height, rgba):
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)
        raw.extend(rgba[y * stride:(y + 1) * stride])

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def mark_shapes(u, v):
    """Colour (rgb, alpha) of the mark at unit coordinates u, v in [0, 1]."""
    cx, cy = 0.5, 0.5
    dx, dy = u - cx, v - cy
    r = math.hypot(dx, dy)
    # rounded-square tile
    q = max(abs(dx), abs(dy))
    corner = 0.14
    ax, ay = max(abs(dx) - (0.5 - corner), 0), max(abs(dy) - (0.5 - corner), 0)
    if q > 0.5 or math.hypot(ax, ay) > corner:
        return None
    colour = NAVY
    # light arc (rising sun)
    if 0.28 < r < 0.36 and dy > 0.02:
        colour = GLOW
    # vane shaft
    if abs(dy + 0.05) < 0.035 and -0.30 < dx < 0.22:
        colour = WHITE
    # arrow head
    if 0.14 < dx < 0.34 and abs(dy + 0.05) < (0.34 - dx) * 0.9:
        colour = BLUE
    # tail feathers
    for off in (-0.30, -0.22):
        if off - 0.04 < dx < off + 0.04 and abs(dy + 0.05) < 0.14 - abs(dx - off) * 0.6 and abs(dy + 0.05) > 0.03:
            colour = BLUE
    # pole
    if abs(dx + 0.02) < 0.025 and -0.05 < dy < 0.30:
        colour = WHITE
    return colour


def render(width, height, shade, samples=3):
    out = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    c = shade((x + (sx + 0.5) / samples) / width, (y + (sy + 0.5) / samples) / height)
                    if c is not None:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = samples * samples
            i = (y * width + x) * 4
            if acc[3]:
                out[i:i + 4] = bytes((int(acc[0] / acc[3]), int(acc[1] / acc[3]), int(acc[2] / acc[3]),
                                      int(255 * acc[3] / n)))
    return out


def scale_nearest(src, sw, sh, dw, dh):
    out = bytearray(dw * dh * 4)
    for y in range(dh):
        sy = min(sh - 1, y * sh // dh)
        for x in range(dw):
            sx = min(sw - 1, x * sw // dw)
            out[(y * dw + x) * 4:(y * dw + x) * 4 + 4] = src[(sy * sw + sx) * 4:(sy * sw + sx) * 4 + 4]
    return out


# A tiny 5x7 pixel font for the wordmark's letters.
GLYPHS = {
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
}


def wordmark(width, height):
    mark_size = height
    mark = render(256, 256, mark_shapes, samples=2)
    mark = scale_nearest(mark, 256, 256, mark_size, mark_size)
    out = bytearray(width * height * 4)
    for y in range(height):
        out[y * width * 4:y * width * 4 + mark_size * 4] = mark[y * mark_size * 4:(y + 1) * mark_size * 4]
    text = "LUMIVANE"
    cell = (width - mark_size - 80) // (len(text) * 6)
    cell = min(cell, height // 9)
    top = (height - 7 * cell) // 2
    left = mark_size + 60
    for k, ch in enumerate(text):
        colour = NAVY if k < 4 else BLUE
        for gy, row in enumerate(GLYPHS[ch]):
            for gx, bit in enumerate(row):
                if bit != "1":
                    continue
                x0, y0 = left + (k * 6 + gx) * cell, top + gy * cell
                for y in range(y0, y0 + cell):
                    base = (y * width + x0) * 4
                    out[base:base + cell * 4] = bytes((*colour, 255)) * cell
    return out


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def main():
    master = render(512, 512, mark_shapes, samples=2)
    pngs = {}
    for size in (16, 32, 48, 128, 256, 512):
        pngs[size] = png_bytes(size, size, scale_nearest(master, 512, 512, size, size))
    write("icons/32x32.png", pngs[32])
    write("icons/128x128.png", pngs[128])
    write("icons/128x128@2x.png", pngs[256])
    # ICO: a directory of PNG images.
    sizes = (16, 32, 48, 256)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries, blobs = b"", b""
    for s in sizes:
        data = pngs[s]
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    write("icons/icon.ico", header + entries + blobs)
    # ICNS: PNG-backed entries (ic07 128, ic08 256, ic09 512).
    body = b""
    for kind, s in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
        body += kind + struct.pack(">I", 8 + len(pngs[s])) + pngs[s]
    write("icons/icon.icns", b"icns" + struct.pack(">I", 8 + len(body)) + body)
    logo = png_bytes(2172, 724, wordmark(2172, 724))
    write("frontend/lumivane-logo.png", logo)
    write("frontend/src/assets/lumivane-logo.png", logo)
    write("frontend/lumivane-logo-1024.png", png_bytes(1024, 1024, scale_nearest(master, 512, 512, 1024, 1024)))


if __name__ == "__main__":
    main()
