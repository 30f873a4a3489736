"""The Python module's calls beside the bare library call on the same page.

For a scanned A4 page (2480 x 3508) and a 35 MP page (7000 x 5000), one
thread: Table_Bina_Ex through ctypes on buffers laid out and touched
before the clock starts (what a C caller that keeps its buffers pays), and
morvane.binarize / binarize_packed on the top-first uint8 page as a numpy
user has it. The three calls take turns; each figure is the median of its
runs; the ratio is the
module's time over the C call's.

    python3 bench/python_speed.py BUILD_DIR [RUNS]

BUILD_DIR holds src/libmorvane.so and python/modules (a release build with
the Python module: bench/run.sh makes one in build/bench-python).
"""

import ctypes
import os
import statistics
import sys
import time

import numpy as np


def form_page(width, height, seed=0):
    """A printed form: shaded paper, a ruled grid with a tinted header row,
    short dark strokes as text, and scanner noise."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    page = 226.0 + 14.0 * xx / width - 10.0 * yy / height
    rows = np.linspace(height // 8, height - height // 8, 24).astype(int)
    cols = np.linspace(width // 10, width - width // 10, 7).astype(int)
    page[rows[0]:rows[1], cols[0]:cols[-1]] = 180.0
    for r in rows:
        page[r:r + 3, cols[0]:cols[-1]] = 40.0
    for c in cols:
        page[rows[0]:rows[-1], c:c + 3] = 40.0
    strokes = rng.integers(0, [height - 20, width - 4], size=(width * height // 2000, 2))
    for y, x in strokes:
        page[y:y + 14, x:x + 3] = 50.0
    page += rng.normal(0.0, 4.0, page.shape).astype(np.float32)
    return np.clip(page, 0, 255).astype(np.uint8)


def median_seconds(calls, runs):
    """The median time of each call, the calls taken in turn in every run so
    that a change in the machine's load falls on all of them alike."""
    for call in calls:
        call()  # the first call maps what later calls reuse
    times = [[] for _ in calls]
    for _ in range(runs):
        for call, spent in zip(calls, times):
            start = time.perf_counter()
            call()
            spent.append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    sys.path.insert(0, os.path.join(build, "python", "modules"))
    import morvane

    lib = ctypes.CDLL(os.path.join(build, "src", "libmorvane.so"))
    call = lib.Table_Bina_Ex
    call.restype = ctypes.c_int32
    call.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                     ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                     ctypes.c_uint32, ctypes.c_int32, ctypes.c_int32]
    print(f"python module against Table_Bina_Ex, one thread, median of {runs} runs")
    print(f"  {'page':<16}{'C call ms':>10}{'binarize':>10}{'ratio':>8}{'packed':>10}{'ratio':>8}")
    for name, (width, height) in [("A4 2480x3508", (2480, 3508)), ("35MP 7000x5000", (7000, 5000))]:
        gray = form_page(width, height)
        stride = (width + 3) // 4 * 4
        source = np.full((height, stride), 255, np.uint8)
        source[:, :width] = gray[::-1]
        out_stride = (width + 31) // 32 * 4
        output = np.zeros((height, out_stride), np.uint8)

        def bare():
            code = call(source.ctypes.data, stride, height, 0, 0, width, height,
                        output.ctypes.data, output.size, out_stride, 0)
            assert code == 1

        c, b, p = median_seconds([bare, lambda: morvane.binarize(gray, threads=1),
                                  lambda: morvane.binarize_packed(gray, threads=1)], runs)
        print(f"  {name:<16}{c * 1e3:>10.2f}{b * 1e3:>10.2f}{b / c:>8.2f}{p * 1e3:>10.2f}"
              f"{p / c:>8.2f}")
        verdict = "PASS" if b / c <= 1.3 and p / c <= 1.3 else "FAIL"
        print(f"{verdict}: {name}, binarize and binarize_packed (threads=1) <= 1.3 x the C call "
              f"({b / c:.2f}, {p / c:.2f})")


if __name__ == "__main__":
    main()
