#!/usr/bin/env python3
"""Converts the Terminus Font code page 437 bitmaps into the character generator table.

Reads the two PCF files of Debian's xfonts-terminus-dos (8 x 16 and 8 x 14, normal weight) and
writes platform/font_data.cpp: 256 glyphs per height, in code page 437 order, one byte per
glyph row, bit 7 the leftmost pixel. Codes 00h and FFh are written blank, and so is any code
the font has no glyph for (it lacks 07h and 0Eh; the tool names them on stderr).

    python3 tools/fontconv/fontconv.py [--fonts DIR] [--out platform/font_data.cpp]

Run once; the output is committed. Uses the standard library only: PCF is a small table
format (a table of contents, then properties, metrics, bitmaps and encodings tables).
"""

import argparse
import gzip
import os
import struct
import sys

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_COMPRESSED_METRICS = 0x100
PCF_BYTE_MSB = 1 << 2
PCF_BIT_MSB = 1 << 3

FONTS = [(16, "ter-u16n_ibm437.pcf.gz"), (14, "ter-u14n_ibm437.pcf.gz")]

NOTICE = """\
// Terminus Font, code page 437, 8 x 16 and 8 x 14 (normal weight), converted from Debian's
// xfonts-terminus-dos by tools/fontconv/fontconv.py. Do not edit by hand.
//
// Copyright (c) 2010-2014 Dimitar Toshkov Zhekov,
// with Reserved Font Name "Terminus Font".
// The font files themselves read: {copyright}.
//
// Terminus Font is licensed under the SIL Open Font License, Version 1.1; the licence text is
// in platform/FONT-LICENSE.txt. This table is a Modified Version of the Font Software (a
// change of format) and is distributed under the same licence.
"""


class Table:
    """One PCF table: its format word and a reader honouring the table's byte order."""

    def __init__(self, data, offset):
        self.data = data
        self.pos = offset
        (self.format,) = struct.unpack_from("<I", data, offset)
        self.pos += 4
        self.order = ">" if self.format & PCF_BYTE_MSB else "<"

    def read(self, kind):
        fmt = self.order + kind
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return values if len(values) > 1 else values[0]


def read_tables(data):
    if data[:4] != b"\x01fcp":
        raise ValueError("not a PCF file")
    (count,) = struct.unpack_from("<I", data, 4)
    tables = {}
    for i in range(count):
        kind, _fmt, _size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
        tables[kind] = offset
    return tables


def read_properties(data, offset):
    t = Table(data, offset)
    count = t.read("i")
    raw = [t.read("ibi") for _ in range(count)]
    t.pos += (4 - count % 4) % 4
    size = t.read("i")
    strings = data[t.pos : t.pos + size]

    def string_at(at):
        return strings[at : strings.index(b"\0", at)].decode("latin-1")

    props = {}
    for name, is_string, value in raw:
        props[string_at(name)] = string_at(value) if is_string else value
    return props


def read_font_ascent_descent(data, offset):
    """The font's ascent and descent from the accelerators table (after 8 flag bytes)."""
    t = Table(data, offset)
    t.pos += 8
    return t.read("ii")


def read_metrics(data, offset):
    t = Table(data, offset)
    metrics = []
    if t.format & PCF_COMPRESSED_METRICS:
        for _ in range(t.read("h")):
            lsb, rsb, width, ascent, descent = (b - 0x80 for b in t.read("BBBBB"))
            metrics.append((lsb, rsb, width, ascent, descent))
    else:
        for _ in range(t.read("i")):
            lsb, rsb, width, ascent, descent, _attr = t.read("hhhhhH")
            metrics.append((lsb, rsb, width, ascent, descent))
    return metrics


def read_bitmaps(data, offset, metrics):
    """Each glyph as a list of rows; a row is a list of 0/1 pixels, leftmost first."""
    t = Table(data, offset)
    count = t.read("i")
    offsets = [t.read("i") for _ in range(count)]
    sizes = [t.read("i") for _ in range(4)]
    pad = 1 << (t.format & 3)
    unit = 1 << ((t.format >> 4) & 3)
    bits = data[t.pos : t.pos + sizes[t.format & 3]]
    msb_bytes = bool(t.format & PCF_BYTE_MSB)
    msb_bits = bool(t.format & PCF_BIT_MSB)
    glyphs = []
    for index, (lsb, rsb, _w, ascent, descent) in enumerate(metrics):
        width = rsb - lsb
        stride = ((width + 7) // 8 + pad - 1) // pad * pad
        rows = []
        for r in range(ascent + descent):
            row = bytearray(bits[offsets[index] + r * stride : offsets[index] + (r + 1) * stride])
            if msb_bytes != msb_bits and unit > 1:
                for u in range(0, len(row), unit):
                    row[u : u + unit] = row[u : u + unit][::-1]
            pixels = []
            for x in range(width):
                byte = row[x // 8]
                bit = 7 - x % 8 if msb_bits else x % 8
                pixels.append((byte >> bit) & 1)
            rows.append(pixels)
        glyphs.append(rows)
    return glyphs


def read_encodings(data, offset):
    t = Table(data, offset)
    min2, max2, min1, max1, _default = t.read("hhhhh")
    if (min1, max1) != (0, 0):
        raise ValueError("expected a single-byte encoding")
    table = {}
    for code in range(min2, max2 + 1):
        index = t.read("H")
        if index != 0xFFFF:
            table[code] = index
    return table


def convert(path, height):
    """The font's copyright line and its 256 glyphs of `height` rows, each row a byte with
    bit 7 the leftmost pixel."""
    with gzip.open(path, "rb") as f:
        data = f.read()
    tables = read_tables(data)
    props = read_properties(data, tables[PCF_PROPERTIES])
    registry = (props.get("CHARSET_REGISTRY", ""), props.get("CHARSET_ENCODING", ""))
    if registry != ("IBM", "CP437"):
        raise ValueError(f"{path}: charset {registry}, expected IBM-CP437")
    accelerators = tables.get(PCF_ACCELERATORS, tables.get(PCF_BDF_ACCELERATORS))
    font_ascent, font_descent = read_font_ascent_descent(data, accelerators)
    if font_ascent + font_descent != height:
        raise ValueError(f"{path}: cell height is not {height}")
    metrics = read_metrics(data, tables[PCF_METRICS])
    glyphs = read_bitmaps(data, tables[PCF_BITMAPS], metrics)
    encoding = read_encodings(data, tables[PCF_BDF_ENCODINGS])

    out = []
    for code in range(256):
        cell = [0] * height
        if code in encoding and code not in (0x00, 0xFF):
            index = encoding[code]
            lsb, _rsb, _w, ascent, _d = metrics[index]
            for r, pixels in enumerate(glyphs[index]):
                y = font_ascent - ascent + r
                for x, on in enumerate(pixels):
                    col = lsb + x
                    if on and 0 <= y < height and 0 <= col < 8:
                        cell[y] |= 0x80 >> col
        out.append(cell)
    missing = [f"{c:02X}h" for c in range(1, 255) if c not in encoding]
    if missing:
        print(f"{path}: no glyph for {', '.join(missing)}; left blank", file=sys.stderr)
    return props.get("COPYRIGHT", ""), out


def emit(copyright, fonts):
    # One glyph a line reads best; the lines are longer than the formatter allows.
    lines = [NOTICE.format(copyright=copyright), '#include "platform/font_data.h"', "",
             "namespace pc::font {", "", "// clang-format off"]
    for height, glyphs in fonts:
        lines.append(f"const uint8_t glyphs_8x{height}[glyph_count][{height}] = {{")
        for code, cell in enumerate(glyphs):
            row = ", ".join(f"0x{b:02X}" for b in cell)
            lines.append(f"    {{{row}}},  // {code:02X}h")
        lines.append("};")
        lines.append("")
    lines.append("// clang-format on")
    lines.append("")
    lines.append("}  // namespace pc::font")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fonts", default="/usr/share/fonts/X11/misc")
    parser.add_argument("--out", default="platform/font_data.cpp")
    args = parser.parse_args()
    fonts = []
    copyrights = set()
    for height, name in FONTS:
        copyright, glyphs = convert(os.path.join(args.fonts, name), height)
        copyrights.add(copyright)
        fonts.append((height, glyphs))
    with open(args.out, "w", encoding="ascii") as f:
        f.write(emit("; ".join(sorted(copyrights)), fonts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
