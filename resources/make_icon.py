#!/usr/bin/env python3
"""Write mainicon.ico: a 32x32, 16-colour icon (film frame with a play symbol).

Pure standard library.  One image, BMP-in-ICO with XOR (4 bits per pixel)
and AND (1 bit, 1 = transparent) masks, rows stored bottom-up.

Usage: make_icon.py [OUT.ico]   (default: mainicon.ico next to this script)
"""

import os
import struct
import sys

SIZE = 32

PALETTE = [            # (R, G, B)
    (0, 0, 0),         # 0 transparent
    (16, 20, 44),      # 1 dark tile
    (44, 52, 84),      # 2 film band
    (225, 232, 255),   # 3 sprocket holes
    (40, 30, 110),     # 4 frame, deep violet
    (60, 60, 170),     # 5 frame, blue
    (40, 120, 200),    # 6 frame, sky
    (30, 170, 190),    # 7 frame, teal
    (255, 214, 70),    # 8 play, yellow
    (255, 150, 50),    # 9 play, orange
    (255, 90, 80),     # 10 play, coral
    (255, 255, 255),   # 11 highlight
    (255, 110, 190),   # 12 pink spark
    (8, 10, 24),       # 13 outline
    (90, 100, 140),    # 14 band edge
    (150, 240, 255),   # 15 cyan spark
]


def draw():
    px = [[0] * SIZE for _ in range(SIZE)]
    opaque = [[False] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            # Rounded tile: corners cut with a radius of ~4 pixels.
            cx = min(x, SIZE - 1 - x)
            cy = min(y, SIZE - 1 - y)
            if cx < 4 and cy < 4 and (3.5 - cx) ** 2 + (3.5 - cy) ** 2 > 16:
                continue
            opaque[y][x] = True
            edge = cx == 0 or cy == 0 or (cx < 4 and cy < 4 and
                                          (3.5 - cx) ** 2 + (3.5 - cy) ** 2 > 9)
            if edge:
                px[y][x] = 13
            elif 3 <= y <= 7 or 24 <= y <= 28:
                # Film bands with sprocket holes.
                band_y = y - 3 if y <= 7 else y - 24
                if band_y in (0, 4):
                    px[y][x] = 14
                elif band_y in (1, 2, 3) and x % 4 in (1, 2) and 2 <= x <= 29 \
                        and band_y != 3:
                    px[y][x] = 3
                else:
                    px[y][x] = 2
            elif 9 <= y <= 22 and 2 <= x <= 29:
                # The picture: a diagonal wash from violet to teal.
                t = (x - 2) + (y - 9)
                px[y][x] = 4 + min(3, t * 4 // 42)
            else:
                px[y][x] = 1
    # Play triangle, pointing right, centred in the picture.
    for y in range(10, 22):
        half = min(y - 10, 21 - y)            # 0..5
        for x in range(11, 12 + 2 * half + 1):
            if x > 22:
                break
            if x == 12 + 2 * half:
                px[y][x] = 10
            else:
                px[y][x] = 8 if y < 14 else (9 if y < 18 else 10)
    px[12][13] = 11
    px[13][13] = 11
    # A few sparks in the picture.
    for x, y, c in ((5, 11, 15), (26, 20, 12), (25, 11, 11), (6, 20, 12)):
        px[y][x] = c
    return px, opaque


def encode(px, opaque):
    xor_rows, and_rows = [], []
    for y in reversed(range(SIZE)):
        row = bytearray()
        for x in range(0, SIZE, 2):
            row.append((px[y][x] << 4) | px[y][x + 1])
        xor_rows.append(bytes(row))
        mask = 0
        for x in range(SIZE):
            mask = (mask << 1) | (0 if opaque[y][x] else 1)
        and_rows.append(mask.to_bytes(4, "big"))
    xor = b"".join(xor_rows)
    andm = b"".join(and_rows)
    palette = b"".join(bytes([b, g, r, 0]) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                       len(xor) + len(andm), 0, 0, 16, 0)
    image = info + palette + xor + andm
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return header + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "mainicon.ico")
    data = encode(*draw())
    with open(out, "wb") as f:
        f.write(data)
    print(f"wrote {out}: {len(data)} bytes")


if __name__ == "__main__":
    main()
