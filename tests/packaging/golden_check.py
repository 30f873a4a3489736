#!/usr/bin/env python3
"""Holds PBM files made from the golden pages to the stored outputs of
tests/data/golden/: each PBM (top row first, a set bit black, rows padded to
a byte) is laid out as Table_Bina_Ex writes it (bottom row first, rows of a
multiple of 4 bytes, a set bit white, the bits past the region's last column
set) and its FNV-1a hash compared with the stored one.
  golden_check.py GOLDEN_DIR PAGES_TXT PBM_DIR WHAT
Prints one line and exits 1 on any missing or differing page."""
import re
import sys
from pathlib import Path


def read_pbm(path):
    data = path.read_bytes()
    match = re.match(rb"P4\s+(\d+)\s+(\d+)\s", data)
    if not match:
        raise ValueError(f"{path}: not a raw PBM file")
    width, height = int(match.group(1)), int(match.group(2))
    row_bytes = (width + 7) // 8
    pixels = data[match.end():]
    if len(pixels) != row_bytes * height:
        raise ValueError(f"{path}: {len(pixels)} bytes of pixels, not {row_bytes * height}")
    return width, height, [pixels[r * row_bytes:(r + 1) * row_bytes] for r in range(height)]


def library_layout(width, rows):
    stride = (width + 31) // 32 * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(b ^ 0xFF for b in row) + b"\xff" * (stride - len(row))
        if width % 8:
            line[width // 8] |= 0xFF >> (width % 8)
        out += line
    return bytes(out)


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def main():
    golden, pages, pbm_dir, what = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]
    bad = []
    names = [line.split()[0] for line in pages.read_text().splitlines() if line.strip()]
    for name in names:
        stored = re.search(r"^fnv1a64 ([0-9a-f]{16})$", (golden / f"{name}.txt").read_text(), re.M)
        try:
            width, _, rows = read_pbm(pbm_dir / f"{name}.pbm")
            got = fnv1a64(library_layout(width, rows))
        except (OSError, ValueError) as e:
            bad.append(f"{name} ({e})")
            continue
        if not stored or got != stored.group(1):
            bad.append(f"{name} (hash {got}, stored {stored.group(1) if stored else 'none'})")
    if bad or not names:
        print(f"FAIL: {what}: {len(bad)} of {len(names)} golden pages differ: {'; '.join(bad)}",
              file=sys.stderr)
        return 1
    print(f"{what}: {len(names)} golden pages match the stored outputs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
