#!/usr/bin/env python3
"""Generates base/JisTables.cpp, the engine's JIS <-> UTF-16 code tables.

Run from the top of the work tree:

    python3 scripts/gen-jis-tables.py > base/JisTables.cpp

The JIS X 0208 and JIS X 0212 cells are read through the C library's iconv
"EUC-JP" converter (two-byte and 0x8F three-byte forms), one cell at a time.
On top of that mapping:
  - row 0 is JIS X 0201: ASCII except 0x5C -> U+00A5 and 0x7E -> U+203E, and
    0xA1-0xDF -> U+FF61-U+FF9F;
  - four JIS X 0208 cells are remapped: 0x213D -> U+2014, 0x2140 -> U+FF3C,
    0x2141 -> U+FF5E, 0x215D -> U+FF0D;
  - a JIS X 0208 cell without a character takes the JIS X 0212 character at
    the same row and cell, when that is above U+007F and not yet in the
    table (0x2237 would repeat the wave dash of 0x2141);
  - the reverse table is the exact inverse, plus U+2212 -> 0x215D and
    U+301C -> 0x2141, plus every other JIS X 0212 character -> its own row and
    cell (the first cell wins when two share a character).
The script checks the resulting counts and stops when they are not the
expected ones, so a different converter cannot slip in silently.
"""

import ctypes
import ctypes.util
import sys

EXPECTED_JIS_TO_UNICODE = 7345
EXPECTED_UNICODE_TO_JIS = 13105
EXPECTED_OTHER_0212 = 5758
EXPECTED_FILLED = 308


class Iconv:
    def __init__(self, to_code, from_code):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [
            ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_char_p),
            ctypes.POINTER(ctypes.c_size_t),
            ctypes.POINTER(ctypes.c_char_p),
            ctypes.POINTER(ctypes.c_size_t),
        ]
        self.cd = self.libc.iconv_open(to_code.encode(), from_code.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            sys.exit("iconv cannot convert %s to %s" % (from_code, to_code))

    def convert(self, data):
        """The UTF-16 units of data, or None when any byte fails."""
        self.libc.iconv(self.cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(data, len(data))
        outbuf = ctypes.create_string_buffer(64)
        inptr = ctypes.c_char_p(ctypes.addressof(inbuf))
        outptr = ctypes.c_char_p(ctypes.addressof(outbuf))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(64)
        r = self.libc.iconv(self.cd, ctypes.byref(inptr), ctypes.byref(inleft),
                            ctypes.byref(outptr), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value != 0:
            return None
        out = outbuf.raw[: 64 - outleft.value]
        return [out[i] | (out[i + 1] << 8) for i in range(0, len(out), 2)]


def single_unit(conv, data):
    units = conv.convert(data)
    if units is None or len(units) != 1 or units[0] == 0:
        return None
    return units[0]


def build():
    conv = Iconv("UTF-16LE", "EUC-JP")
    jis0208 = {}
    jis0212 = {}
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            code = (row << 8) | cell
            u = single_unit(conv, bytes([row | 0x80, cell | 0x80]))
            if u is not None:
                jis0208[code] = u
            u = single_unit(conv, bytes([0x8F, row | 0x80, cell | 0x80]))
            if u is not None:
                jis0212[code] = u

    to_unicode = {}
    for c in range(0x20, 0x7F):
        to_unicode[c] = c
    to_unicode[0x5C] = 0x00A5
    to_unicode[0x7E] = 0x203E
    for c in range(0xA1, 0xE0):
        to_unicode[c] = 0xFF61 + (c - 0xA1)
    to_unicode.update(jis0208)
    to_unicode.update({0x213D: 0x2014, 0x2140: 0xFF3C, 0x2141: 0xFF5E, 0x215D: 0xFF0D})

    filled = 0
    used = set(to_unicode.values())
    for code in sorted(jis0212):
        u = jis0212[code]
        if code not in jis0208 and u > 0x7F and u not in used:
            to_unicode[code] = u
            used.add(u)
            filled += 1

    to_jis = {}
    for code in sorted(to_unicode):
        u = to_unicode[code]
        if u in to_jis:
            sys.exit("two codes map to U+%04X" % u)
        to_jis[u] = code
    inverse = len(to_jis)
    to_jis.setdefault(0x2212, 0x215D)
    to_jis.setdefault(0x301C, 0x2141)
    other = 0
    for code in sorted(jis0212):
        u = jis0212[code]
        if u not in to_jis:
            to_jis[u] = code
            other += 1

    counts = (len(to_unicode), len(to_jis), other, filled)
    expected = (EXPECTED_JIS_TO_UNICODE, EXPECTED_UNICODE_TO_JIS, EXPECTED_OTHER_0212,
                EXPECTED_FILLED)
    if counts != expected or inverse != len(to_unicode):
        sys.exit("unexpected counts %s (expected %s)" % (counts, expected))
    return to_unicode, to_jis


def emit_table(out, name, mapping):
    rows = sorted({k >> 8 for k in mapping})
    for row in rows:
        out.append("const uint16_t k%sRow%02X[256] = {" % (name, row))
        values = [mapping.get((row << 8) | low, 0) for low in range(256)]
        for i in range(0, 256, 12):
            out.append("    " + " ".join("0x%04X," % v for v in values[i:i + 12]))
        out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const uint16_t* const k%sRows[256] = {" % name)
    for row in range(256):
        if row in rows:
            out.append("    k%sRow%02X," % (name, row))
        else:
            out.append("    nullptr,")
    out.append("};")
    out.append("")


def main():
    to_unicode, to_jis = build()
    out = [
        "// Generated by scripts/gen-jis-tables.py; do not edit. Regenerate with",
        "//     python3 scripts/gen-jis-tables.py > base/JisTables.cpp",
        "// %d JIS codes to UTF-16, %d UTF-16 units to JIS." % (len(to_unicode), len(to_jis)),
        "",
        '#include "base/JisCode.h"',
        "",
        "namespace {",
        "",
    ]
    emit_table(out, "JisToUnicode", to_unicode)
    out.append("namespace {")
    out.append("")
    emit_table(out, "UnicodeToJis", to_jis)
    sys.stdout.write("\n".join(out).rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
