#!/usr/bin/env python3
"""Writes the seed corpus of the table_bina_ex fuzz target.

An input is pixel data followed by a 45-byte parameter block: one flag byte,
then eleven little-endian 32-bit words, one per argument of Table_Bina_Ex
(see table_bina_ex_fuzzer.cpp for how the words are shaped into arguments).
Deterministic: run it again and the files come out the same.
    python3 fuzz/make_seeds.py fuzz/corpus/table_bina_ex
"""
import os
import random
import struct
import sys

RAW, BLOCKY, SLACK, OFF_BY_ONE, NULL_IMAGE, NULL_OUTPUT = 1, 2, 4, 8, 16, 32
TO_EDGE, TO_ORIGIN = 0x80000000, 0x40000000


def params(flags, stride4, height, x, y, w, h, size=0, ostride=0, img=0, out=0, contrast=51):
    """Shaped arguments: stride = 4 * (1 + stride4), height = 1 + height, and
    so on; contrast word 51 + c with bit 31 set gives contrast c."""
    words = [stride4, height, x, y, w, h, size, ostride, img, out, contrast]
    return bytes([flags]) + b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in words)


def contrast_word(c):
    return TO_EDGE | (c + 51)


def form_blocks(across, down, rng):
    """A coarse form, one byte per 8 x 8 block: paper, rules, a tinted band,
    dark strokes."""
    data = bytearray()
    for by in range(down):
        for bx in range(across):
            level = 215 + rng.randrange(25)
            if by in (2, down - 3) or bx in (1, across - 2):
                level = 25 + rng.randrange(20)
            elif by == 3 and 1 < bx < across - 2:
                level = 150 + rng.randrange(10)
            elif by > 5 and bx % 3 == 0 and rng.random() < 0.5:
                level = 40
            data.append(level)
    return bytes(data)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20261222)
    noise = bytes(rng.randrange(256) for _ in range(4000))
    seeds = {
        # 40 x 30 region of a 64 x 50 image, random pixels.
        "noise_region": noise + params(0, 15, 49, 4, 6, 39, 29),
        # Whole 160 x 120 page of a coarse form, through the blocky fill.
        "form_page": form_blocks(20, 15, rng) + params(BLOCKY, 39, 119, 0, 0, TO_EDGE, TO_EDGE),
        # The same form, region on the right and bottom edges, slack stride.
        "form_corner": form_blocks(20, 15, rng)
        + params(BLOCKY | SLACK, 39, 119, 70, 50, TO_EDGE, TO_EDGE, ostride=3),
        # Region on the left and top edges.
        "form_origin": form_blocks(20, 15, rng)
        + params(BLOCKY, 39, 119, 9, 9, TO_ORIGIN | 99, TO_ORIGIN | 79),
        "contrast_plus_50": form_blocks(12, 10, rng)
        + params(BLOCKY, 23, 79, 0, 0, TO_EDGE, TO_EDGE, contrast=contrast_word(50)),
        "contrast_minus_50": form_blocks(12, 10, rng)
        + params(BLOCKY, 23, 79, 0, 0, TO_EDGE, TO_EDGE, contrast=contrast_word(-50)),
        "contrast_51": noise[:500] + params(0, 7, 19, 0, 0, TO_EDGE, TO_EDGE,
                                           contrast=contrast_word(51)),
        "all_zero": bytes(64) + params(0, 9, 39, 0, 0, TO_EDGE, TO_EDGE),
        "all_one": bytes([1]) * 64 + params(0, 9, 39, 0, 0, TO_EDGE, TO_EDGE),
        "levels_zero_and_one": bytes([0, 1, 1, 0, 1]) + params(0, 9, 39, 0, 0, TO_EDGE, TO_EDGE),
        "all_255": bytes([255]) * 64 + params(0, 9, 39, 0, 0, TO_EDGE, TO_EDGE),
        # Smallest region, 5 x 5, in a 8 x 5 image.
        "smallest_region": noise[:40] + params(0, 1, 4, 3, 0, TO_EDGE, TO_EDGE),
        # Sizes that fail the checks.
        "size_one_over": noise[:200] + params(OFF_BY_ONE, 15, 15, 0, 0, TO_EDGE, TO_EDGE, size=1),
        "size_one_under": noise[:200] + params(OFF_BY_ONE, 15, 15, 0, 0, TO_EDGE, TO_EDGE, size=0),
        "output_stride_short": noise[:200]
        + params(0, 15, 15, 0, 0, TO_EDGE, TO_EDGE, ostride=TO_EDGE | 3),
        "null_image": noise[:100] + params(NULL_IMAGE, 15, 15, 0, 0, TO_EDGE, TO_EDGE),
        "null_output": noise[:100] + params(NULL_OUTPUT, 15, 15, 0, 0, TO_EDGE, TO_EDGE),
        # Raw arguments near the 32-bit limits (all refused by the checks).
        "raw_wrapping_output_size": params(RAW, 64, 64, 0, 0, 33, 8, size=0,
                                           ostride=1 << 29, contrast=0),
        "raw_huge_region": params(RAW, 0x7FFFFFFC, 0x7FFFFFFF, 0, 0, 0x7FFFFFFC, 0x7FFFFFFF,
                                  size=0xFFFFFFFF, ostride=0x7FFFFFFC, contrast=0),
        "raw_negative": params(RAW, -4, -1, -1, -1, -5, -5, size=0, ostride=-4, contrast=-51),
    }
    for name, blob in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus/table_bina_ex")
