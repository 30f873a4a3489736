"""Shared fixtures: synthetic form pages, and the C library itself through
ctypes as the reference every binding result is compared with."""

import ctypes
import os

import numpy as np
import pytest

import morvane


def form_page(width, height, seed=0):
    """A small printed form: uneven paper, a ruled table with a thick outer
    frame, a tinted header row and a tinted column, stroke-like marks as text,
    and noise."""
    rng = np.random.RandomState(seed)
    yy, xx = np.mgrid[0:height, 0:width]
    page = 226.0 + 14.0 * (xx / max(width, 1)) - 10.0 * (yy / max(height, 1))
    top, left = height // 8, width // 10
    bottom, right = height - height // 8, width - width // 10
    rows = np.linspace(top, bottom, 6).astype(int)
    cols = np.linspace(left, right, 5).astype(int)
    page[rows[0]:rows[1], left:right] = 178.0            # tinted header row
    page[rows[1]:bottom, cols[1]:cols[2]] = 196.0         # tinted column
    for r in rows:
        page[r:r + (3 if r in (rows[0], rows[-1]) else 1), left:right + 1] = 40.0
    for c in cols:
        page[top:bottom + 1, c:c + (3 if c in (cols[0], cols[-1]) else 1)] = 40.0
    for i in range(len(rows) - 1):
        for j in range(len(cols) - 1):
            y0, x0 = rows[i] + 4, cols[j] + 4
            for k in range(rng.randint(2, 6)):
                x = x0 + 6 * k
                h = min(rng.randint(5, 12), rows[i + 1] - y0 - 2)
                if x + 2 < cols[j + 1] - 2 and h > 0:
                    page[y0:y0 + h, x:x + 2] = rng.randint(10, 70)
    page += rng.normal(0.0, 4.0, page.shape)
    return np.clip(page, 0, 255).astype(np.uint8)


@pytest.fixture(scope="session")
def library():
    path = os.environ.get("MORVANE_LIBRARY")
    if not path:
        pytest.skip("MORVANE_LIBRARY (path of libmorvane.so) is not set; ctest sets it")
    lib = ctypes.CDLL(path)
    f = lib.Table_Bina_Ex
    f.restype = ctypes.c_int32
    f.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                  ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                  ctypes.c_uint32, ctypes.c_int32, ctypes.c_int32]
    return f


@pytest.fixture(scope="session")
def reference(library):
    """Table_Bina_Ex on the whole page, laid out as its callers lay it out
    (bottom-up, stride padded to 4), with the region given to the library.
    Returns (result code, packed rows top-down)."""

    def run(gray, region=None, contrast=0):
        height, width = gray.shape
        x, y, w, h = region if region is not None else (0, 0, width, height)
        stride = (width + 3) // 4 * 4
        source = np.full((height, stride), 0x5A, np.uint8)  # padding the library never reads
        source[:, :width] = gray
        source = np.ascontiguousarray(source[::-1])
        out_stride = (w + 31) // 32 * 4
        output = np.zeros((h, out_stride), np.uint8)
        code = library(source.ctypes.data, stride, height, x, y, w, h, output.ctypes.data,
                       output.size, out_stride, contrast)
        return code, output[::-1].copy()

    return run


@pytest.fixture(scope="session")
def testheap():
    """The module's twin on the counting heap, whose requests tests can refuse."""
    return pytest.importorskip("_morvane_testheap")


@pytest.fixture(scope="session")
def form():
    return form_page(301, 257, seed=3)
