"""Writes the launcher's icon, travik.ico: a 32x32 image in 16 colours and a
64x64 image in 256 colours (a teal badge with a white T and a red breakpoint
dot). The output is deterministic; run it again after changing the drawing:

    python3 make_icon.py [output.ico]
"""
from __future__ import print_function

import os
import struct
import sys

TEAL_TOP = (0x2a, 0x8c, 0x9e)
TEAL_BOTTOM = (0x0b, 0x3c, 0x49)
WHITE = (0xff, 0xff, 0xff)
RED = (0xd8, 0x2b, 0x2b)
DARK_RED = (0x7a, 0x10, 0x10)
BLACK = (0, 0, 0)


def inside_badge(u, v):
    """Rounded square; corners outside are transparent."""
    lo, hi, r = 0.03, 0.97, 0.18
    if not (lo <= u <= hi and lo <= v <= hi):
        return False
    cu = min(max(u, lo + r), hi - r)
    cv = min(max(v, lo + r), hi - r)
    return (u - cu) ** 2 + (v - cv) ** 2 <= r * r


def shade(u, v):
    """What the drawing holds at (u, v): None (transparent) or a tag."""
    if not inside_badge(u, v):
        return None
    d2 = (u - 0.75) ** 2 + (v - 0.75) ** 2
    if d2 <= 0.13 ** 2:
        return 'rim' if d2 >= 0.10 ** 2 else 'dot'
    if (0.20 <= u <= 0.80 and 0.20 <= v <= 0.35) or (0.42 <= u <= 0.58 and 0.20 <= v <= 0.82):
        return 'letter'
    return ('background', v)


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def palette_and_index(levels, size):
    """A palette of `size` entries and a function from tag to index."""
    palette = [lerp(TEAL_TOP, TEAL_BOTTOM, i / float(levels - 1)) for i in range(levels)]
    fixed = {'letter': WHITE, 'dot': RED, 'rim': DARK_RED}
    base = len(palette)
    names = sorted(fixed)
    palette += [fixed[n] for n in names]
    palette += [BLACK] * (size - len(palette))

    def index(tag):
        if tag is None:
            return size - 1  # black under the transparent mask
        if tag[0] == 'background':
            v = min(max((tag[1] - 0.03) / 0.94, 0.0), 1.0)
            return int(round(v * (levels - 1)))
        return base + names.index(tag)

    return palette, index


def bitmap(width, bits, levels):
    colours = 1 << bits
    palette, index = palette_and_index(levels, colours)
    rows, mask_rows = [], []
    for y in range(width - 1, -1, -1):  # bottom-up
        indices, mask_bits = [], []
        for x in range(width):
            tag = shade((x + 0.5) / width, (y + 0.5) / width)
            indices.append(index(tag))
            mask_bits.append(1 if tag is None else 0)
        if bits == 4:
            row = bytearray((indices[i] << 4) | indices[i + 1] for i in range(0, width, 2))
        else:
            row = bytearray(indices)
        rows.append(bytes(row) + b'\0' * (-len(row) % 4))
        mask = bytearray()
        for i in range(0, width, 8):
            byte = 0
            for b in mask_bits[i:i + 8]:
                byte = (byte << 1) | b
            mask.append(byte)
        mask_rows.append(bytes(mask) + b'\0' * (-len(mask) % 4))
    pixels = b''.join(rows) + b''.join(mask_rows)
    header = struct.pack('<IiiHHIIiiII', 40, width, width * 2, 1, bits, 0, len(pixels), 0, 0,
                         colours, 0)
    quads = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette)
    return header + quads + pixels


def icon():
    images = [(32, 4, 12), (64, 8, 200)]  # size, bits per pixel, gradient levels
    datas = [bitmap(size, bits, levels) for size, bits, levels in images]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits, _), data in zip(images, datas):
        colour_count = 16 if bits == 4 else 0  # 0 means 256 or more
        out += struct.pack('<BBBBHHII', size, size, colour_count, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b''.join(datas)


def main():
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'travik.ico')
    target = sys.argv[1] if len(sys.argv) > 1 else default
    with open(target, 'wb') as f:
        f.write(icon())
    print('wrote', target)


if __name__ == '__main__':
    main()
