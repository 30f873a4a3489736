import json
import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import morvane
from conftest import form_page


def unpack(rows, width):
    return np.unpackbits(rows, axis=1)[:, :width].astype(bool)


# Pages and regions chosen for the layouts that go wrong: widths that need row
# padding (not a multiple of 4), regions touching every page edge, output rows
# of exactly one and just over one 32-bit word, the smallest region.
PAGES = {
    "form": form_page(301, 257, seed=3),
    "narrow": form_page(33, 70, seed=5),
    "tiny": form_page(5, 5, seed=7),
    "wide": form_page(650, 90, seed=11),
}
CASES = [
    ("form", None, 0),
    ("form", None, 50),
    ("form", None, -50),
    ("form", (17, 9, 200, 150), 0),
    ("form", (0, 0, 32, 40), 13),
    ("form", (268, 200, 33, 57), -7),        # touches the right and bottom edges
    ("form", (296, 252, 5, 5), 0),
    ("narrow", None, 0),
    ("narrow", (1, 3, 32, 60), 20),
    ("tiny", None, 0),
    ("wide", (100, 0, 550, 90), 0),
]


@pytest.mark.parametrize("page,region,contrast", CASES)
def test_matches_the_c_library_bit_for_bit(reference, page, region, contrast):
    gray = PAGES[page]
    code, expected = reference(gray, region, contrast)
    assert code == 1
    rows, stride = morvane.binarize_packed(gray, region, contrast)
    assert stride == expected.shape[1]
    np.testing.assert_array_equal(rows, expected)
    width = region[2] if region else gray.shape[1]
    np.testing.assert_array_equal(morvane.binarize(gray, region, contrast),
                                  unpack(expected, width))


def test_packed_rows_layout(form):
    region = (3, 4, 45, 30)
    rows, stride = morvane.binarize_packed(form, region=region)
    white = morvane.binarize(form, region=region)
    assert stride == 8 and rows.shape == (30, 8) and rows.dtype == np.uint8
    assert rows.flags.c_contiguous
    bits = np.unpackbits(rows, axis=1)
    np.testing.assert_array_equal(bits[:, :45].astype(bool), white)
    assert bits[:, 45:].all()  # past the last column every bit is set
    assert white.shape == (30, 45) and white.dtype == np.bool_


def test_result_is_not_trivial(form):
    # Guards the comparisons above against a binding that returns, say, the
    # untouched white buffer: the frame's rules must come out black.
    white = morvane.binarize(form)
    thick_rule_row = form.shape[0] // 8 + 1
    assert not white[thick_rule_row, 40:250].any()


@pytest.mark.parametrize("view", [
    lambda g: g[::2, ::3],
    lambda g: g[::-1, ::-1],
    lambda g: g[10:200, 7:260],
    lambda g: np.asfortranarray(g),
    lambda g: g.T,
    lambda g: np.broadcast_to(g[40], (64, g.shape[1])),  # zero row stride
    lambda g: np.frombuffer(g.tobytes(), np.uint8).reshape(g.shape),  # read-only
    lambda g: memoryview(g),  # the buffer protocol, as other imaging libraries offer it
], ids=["strided", "reversed", "slice", "fortran", "transposed", "broadcast", "readonly",
        "memoryview"])
def test_any_layout_gives_the_contiguous_result(form, view):
    arranged = view(form)
    contiguous = np.ascontiguousarray(np.asarray(arranged, dtype=np.uint8))
    np.testing.assert_array_equal(morvane.binarize(arranged), morvane.binarize(contiguous))
    region = (2, 3, contiguous.shape[1] - 4, contiguous.shape[0] - 5)
    np.testing.assert_array_equal(morvane.binarize(arranged, region, 9),
                                  morvane.binarize(contiguous, region, 9))


def test_pillow_gray_images(form):
    image = Image.fromarray(form)
    assert image.mode == "L"
    np.testing.assert_array_equal(morvane.binarize(image), morvane.binarize(form))
    np.testing.assert_array_equal(morvane.binarize_packed(image, (5, 5, 100, 80))[0],
                                  morvane.binarize_packed(form, (5, 5, 100, 80))[0])


# The command's gray rule, written out independently of both sides: luma,
# composited on white by alpha, scaled to 8 bits, in integers; floats
# clipped to 0 ... 1 and rounded half up.
def gray_rule(samples, maximum, alpha=None):
    v = samples.astype(np.int64)
    y = v if v.ndim == 2 else (299 * v[..., 0] + 587 * v[..., 1] + 114 * v[..., 2] + 500) // 1000
    a = np.full(y.shape, maximum, np.int64) if alpha is None else alpha.astype(np.int64)
    composited = (y * a + maximum * (maximum - a) + maximum // 2) // maximum
    return ((composited * 255 + maximum // 2) // maximum).astype(np.uint8)


def float_rule(values):
    return np.floor(np.clip(values.astype(np.float64), 0, 1) * 255 + 0.5).astype(np.uint8)


RNG = np.random.RandomState(41)
EVERY_16 = np.arange(65536, dtype=np.uint16).reshape(256, 256)
# Floats on each side of every rounding step, the step at 0.5 itself, and
# values to be clipped.
STEPS = (np.arange(255) + 0.5) / 255
FLOATS = np.concatenate([STEPS, np.nextafter(STEPS, 0), np.nextafter(STEPS, 1),
                         [0.5, np.nextafter(0.5, 0), -0.25, -np.inf, 0.0, 1.0, 1.5, np.inf]])
FLOATS = np.concatenate([FLOATS, np.zeros(-len(FLOATS) % 16)]).reshape(16, -1)
RGB8 = RNG.randint(0, 256, (24, 31, 3)).astype(np.uint8)
RGBA8 = RNG.randint(0, 256, (24, 31, 4)).astype(np.uint8)
RGBA16 = RNG.randint(0, 65536, (24, 31, 4)).astype(np.uint16)
CONVERSIONS = {
    "uint16": (EVERY_16, gray_rule(EVERY_16, 65535)),
    "uint16 big-endian": (EVERY_16.astype(">u2"), gray_rule(EVERY_16, 65535)),
    "float64": (FLOATS, float_rule(FLOATS)),
    "float32": (FLOATS.astype(np.float32), float_rule(FLOATS.astype(np.float32))),
    "float16": (FLOATS.astype(np.float16), float_rule(FLOATS.astype(np.float16))),
    "bool": (RGB8[..., 0] > 127, np.where(RGB8[..., 0] > 127, 255, 0).astype(np.uint8)),
    "rgb": (RGB8, gray_rule(RGB8, 255)),
    "rgba": (RGBA8, gray_rule(RGBA8, 255, RGBA8[..., 3])),
    "rgb16": (RGBA16[..., :3], gray_rule(RGBA16[..., :3], 65535)),
    "rgba16": (RGBA16, gray_rule(RGBA16, 65535, RGBA16[..., 3])),
    "rgb float": (RGB8 / 255.0, gray_rule(RGB8, 255)),
    "rgba strided": (np.asfortranarray(RGBA8)[::-1, ::2], gray_rule(RGBA8, 255, RGBA8[..., 3])[::-1, ::2]),
}


@pytest.mark.parametrize("kind", CONVERSIONS)
def test_page_types_become_gray_by_the_command_rule(testheap, kind):
    page, expected = CONVERSIONS[kind]
    np.testing.assert_array_equal(testheap.gray_of(page), expected)


def test_colour_orders_and_pillow_modes(testheap):
    np.testing.assert_array_equal(testheap.gray_of(RGB8[..., ::-1], "bgr"), gray_rule(RGB8, 255))
    bgra = RGBA8[..., [2, 1, 0, 3]]
    np.testing.assert_array_equal(testheap.gray_of(bgra, "bgr"),
                                  gray_rule(RGBA8, 255, RGBA8[..., 3]))
    gray = RGB8[..., 0]
    np.testing.assert_array_equal(testheap.gray_of(gray, "bgr"), gray)  # gray has no order
    for image, expected in [
            (Image.fromarray(RGB8), gray_rule(RGB8, 255)),
            (Image.fromarray(RGBA8), gray_rule(RGBA8, 255, RGBA8[..., 3])),
            (Image.fromarray(gray > 127), np.where(gray > 127, 255, 0)),
            (Image.fromarray(EVERY_16), gray_rule(EVERY_16, 65535))]:
        np.testing.assert_array_equal(testheap.gray_of(image), expected, err_msg=image.mode)
    # A palette page is its colours, with the palette's transparency.
    palette = Image.fromarray(RGB8).quantize(16)
    colours = np.asarray(palette.convert("RGB"))
    np.testing.assert_array_equal(testheap.gray_of(palette), gray_rule(colours, 255))
    palette.info["transparency"] = 3
    rgba = np.asarray(palette.convert("RGBA"))
    assert (rgba[..., 3] == 0).any()
    np.testing.assert_array_equal(testheap.gray_of(palette), gray_rule(rgba, 255, rgba[..., 3]))


def test_converted_pages_binarize_as_their_gray(form):
    """The shipped module's calls take the converted page: a 16-bit, float,
    colour or Pillow form gives the bits of its gray form."""
    wide = form.astype(np.uint16) * 257  # the gray rule gives back form exactly
    colour = np.stack([form] * 3, axis=2)
    for page in (wide, form / 255.0, colour, colour[..., ::-1].copy(),
                 np.dstack([colour, np.full(form.shape, 255, np.uint8)]), Image.fromarray(colour),
                 Image.fromarray(wide)):
        np.testing.assert_array_equal(morvane.binarize(page), morvane.binarize(form))
        np.testing.assert_array_equal(morvane.binarize_packed(page, (5, 5, 100, 80))[0],
                                      morvane.binarize_packed(form, (5, 5, 100, 80))[0])
        assert morvane.analyze(page, (3, 4, 90, 70)) == morvane.analyze(form, (3, 4, 90, 70))
    np.testing.assert_array_equal(morvane.binarize(colour[..., ::-1], channels="bgr"),
                                  morvane.binarize(form))


REFUSED_PAGES = [
    (np.zeros((8, 8), np.int32), "got int32 of shape (8, 8)"),
    (np.zeros((8, 8), np.int8), "got int8 of shape (8, 8)"),
    (np.zeros((8, 8), np.uint32), "got uint32 of shape (8, 8)"),
    (np.zeros((8, 8), np.complex64), "got complex64 of shape (8, 8)"),
    (np.zeros((8, 8, 2), np.uint8), "got uint8 of shape (8, 8, 2)"),
    (np.zeros((8, 8, 5), np.uint8), "got uint8 of shape (8, 8, 5)"),
    (np.zeros((8, 8, 3), bool), "got bool of shape (8, 8, 3)"),
    (np.zeros((2, 8, 8, 3), np.uint8), "got uint8 of shape (2, 8, 8, 3)"),
    (Image.new("F", (9, 8)), "mode 'F' (9 x 8), which is not a page"),
    (Image.new("CMYK", (9, 8)), "mode 'CMYK'"),
    (Image.new("LA", (9, 8)), "mode 'LA'"),
    (Image.new("I", (9, 8)), "mode 'I'"),
]


@pytest.mark.parametrize("page,message", REFUSED_PAGES)
def test_other_pages_are_refused_naming_their_type(page, message):
    with pytest.raises(ValueError, match="^gray .*" + re.escape(message)):
        morvane.binarize(page)


def test_float_pages_refuse_nan(form):
    page = form / 255.0
    page[100, 7] = np.nan
    for call in (morvane.binarize, morvane.binarize_packed, morvane.analyze):
        with pytest.raises(ValueError, match="gray holds NaN"):
            call(page)
    # Outside the region the NaN is never read.
    assert morvane.binarize(page, (10, 0, 100, 100)).shape == (100, 100)


def test_uint8_results_are_255_for_white(form):
    white = morvane.binarize(form, (3, 2, 211, 150), 7)
    for dtype in (np.uint8, "uint8", np.dtype(np.uint8)):
        mask = morvane.binarize(form, (3, 2, 211, 150), 7, dtype=dtype)
        assert mask.dtype == np.uint8 and mask.flags.c_contiguous
        np.testing.assert_array_equal(mask, np.where(white, 255, 0))
    for dtype in (bool, np.bool_, "bool"):
        assert morvane.binarize(form, dtype=dtype).dtype == np.bool_
    for dtype in (np.int16, np.float32, "page", 3):
        with pytest.raises(ValueError, match="dtype must be numpy.bool_ .* or numpy.uint8"):
            morvane.binarize(form, dtype=dtype)


@pytest.mark.parametrize("function", [morvane.binarize, morvane.binarize_packed,
                                      morvane.analyze], ids=lambda f: f.__name__)
def test_bad_channel_orders_are_refused(function, form):
    for channels in ("RGB", "rgba", None, 1):
        with pytest.raises(ValueError, match="channels must be 'rgb' or 'bgr', got"):
            function(form, channels=channels)


@pytest.mark.parametrize("form_name", ["plain", "sse2", "avx2", "module"])
def test_unpacking_gives_every_pixel_of_every_tail(testheap, form_name):
    try:
        testheap.unpack_bits(np.zeros((1, 4), np.uint8), 1, 1, form_name)
    except ValueError:
        pytest.skip(f"no {form_name} form on this machine")
    rng = np.random.RandomState(5)
    for width in list(range(1, 300)) + [1023, 4097]:
        rows = rng.randint(0, 256, (3, (width + 31) // 32 * 4)).astype(np.uint8)
        for white in (1, 255):
            np.testing.assert_array_equal(testheap.unpack_bits(rows, width, white, form_name),
                                          np.unpackbits(rows, axis=1)[:, :width] * white,
                                          err_msg=f"width {width}, white {white}")


def test_kept_buffers_never_hold_a_live_result(form):
    """Results are lent from the memory kept between calls: one still held
    is never handed to a later call, and one freed is."""
    morvane.release_buffers()
    first = morvane.binarize(form)
    kept = first.copy()
    assert first.flags.writeable and first.flags.c_contiguous
    others = [morvane.binarize(form[::-1]) for _ in range(3)]
    np.testing.assert_array_equal(first, kept)
    del others
    assert morvane.release_buffers() >= 3 * form.size  # the freed results came back
    assert morvane.release_buffers() == 0
    np.testing.assert_array_equal(first, kept)


def test_kept_buffers_stay_under_their_cap(testheap, form):
    # A call on the form holds its copy (304 x 257), its output (40 x 257)
    # and its result (301 x 257) bytes.
    held = 304 * 257 + 40 * 257 + 301 * 257
    try:
        testheap.release_buffers()
        testheap.set_buffer_cap(held)
        testheap.binarize(form)
        assert testheap.idle_buffer_bytes() == held
        testheap.set_buffer_cap(held - 1)  # the oldest block (the output) goes first
        assert testheap.idle_buffer_bytes() == 304 * 257 + 301 * 257
        testheap.binarize(form)
        assert testheap.idle_buffer_bytes() <= held - 1
        testheap.set_buffer_cap(300 * 257)  # a block larger than the cap is never kept
        testheap.binarize(form)
        assert testheap.idle_buffer_bytes() <= 300 * 257
    finally:
        testheap.set_buffer_cap(512 << 20)
        testheap.release_buffers()


def test_region_values_may_be_any_integers(form):
    expected = morvane.binarize(form, (10, 20, 64, 48))
    for region in ([10, 20, 64, 48], np.array([10, 20, 64, 48]),
                   (np.int16(10), np.uint64(20), np.int32(64), 48)):
        np.testing.assert_array_equal(morvane.binarize(form, region), expected)
    np.testing.assert_array_equal(morvane.binarize(form, contrast=np.int8(5)),
                                  morvane.binarize(form, contrast=5))


# (gray, region, contrast, message): every argument the library would refuse,
# in its order of checks, plus what only a Python caller can get wrong.
G = PAGES["form"]  # 257 rows x 301 columns
ERRORS = [
    (None, None, 0, "gray must be a page .*, got None"),
    (np.zeros((0, 10), np.uint8), None, 0, "gray is empty"),
    (np.zeros((10, 0), np.uint8), None, 0, "gray is empty"),
    (np.zeros(0, np.uint8), None, 0, r"got uint8 of shape \(0,\)"),
    (np.uint8(7), None, 0, r"got uint8 of shape \(\)"),
    (np.zeros((8, 8), np.int8), None, 0, r"got int8 of shape \(8, 8\)"),
    ([[1, 2], [3]], None, 0, "gray cannot be read as an array"),
    (np.zeros((4, 40), np.uint8), None, 0, "region height must be at least 5"),
    (np.zeros((40, 4), np.uint8), None, 0, "region width must be at least 5"),
    (G, (-1, 0, 5, 5), 0, "region x must be >= 0, got -1"),
    (G, (0, -1, 5, 5), 0, "region y must be >= 0, got -1"),
    (G, (301, 0, 5, 5), 0, "region x 301 lies outside the page"),
    (G, (0, 257, 5, 5), 0, "region y 257 lies outside the page"),
    (G, (0, 0, 4, 5), 0, "region width must be at least 5 pixels, got 4"),
    (G, (0, 0, 5, 4), 0, "region height must be at least 5 pixels, got 4"),
    (G, (297, 0, 5, 5), 0, "region width 5 at x 297 reaches past the page's right edge"),
    (G, (0, 253, 5, 5), 0, "region height 5 at y 253 reaches past the page's bottom edge"),
    (G, (0, 0, 2**40, 5), 0, "reaches past"),
    (G, (0, 0, 2**64, 5), 0, "region width 18446744073709551616 at x 0 reaches past"),
    (G, (2**63, 0, 5, 5), 0, "region x 9223372036854775808 lies outside"),
    (G, (0, -2**64, 5, 5), 0, "region y must be >= 0, got -18446744073709551616$"),
    (G, None, 51, "contrast must be in -50 .. 50, got 51"),
    (G, None, -51, "contrast must be in -50 .. 50, got -51"),
    (G, None, 2**70, "contrast must be in -50 .. 50, got 1180591620717411303424$"),
    (G, (0, 0, 5), 0, r"region must be a sequence \(x, y, width, height\)"),
    (G, (0, 0, 5, 5, 5), 0, "region must be a sequence"),
    (G, "abcd", 0, "region must be a sequence"),
    (G, 7, 0, "region must be a sequence"),
    (G, (0, 0.5, 5, 5), 0, "region y must be an integer, got float"),
    (G, (0, 0, "5", 5), 0, "region width must be an integer, got str"),
    (G, None, 1.5, "contrast must be an integer, got float"),
    (G, None, None, "contrast must be an integer, got NoneType"),
    (G, None, "Auto", "contrast must be 'auto' or an integer in -50 .. 50, got 'Auto'"),
    (G, None, "auto ", "contrast must be 'auto' or an integer in -50 .. 50, got 'auto '"),
    (G, None, "5", "contrast must be 'auto' or an integer in -50 .. 50, got '5'"),
]


@pytest.mark.parametrize("function", [morvane.binarize, morvane.binarize_packed,
                                      morvane.analyze], ids=lambda f: f.__name__)
@pytest.mark.parametrize("gray,region,contrast,message", ERRORS)
def test_bad_arguments_raise_value_error_naming_them(function, gray, region, contrast, message):
    with pytest.raises(ValueError, match=message):
        function(gray, region, contrast)


def test_limits_themselves_are_accepted(reference):
    gray = PAGES["form"]
    for region, contrast in [((296, 252, 5, 5), 50), ((0, 0, 301, 257), -50),
                             ((0, 0, 5, 257), 0), ((0, 0, 301, 5), 0)]:
        assert morvane.binarize(gray, region, contrast).shape == (region[3], region[2])


def test_huge_regions_beyond_the_output_size_limit_are_refused():
    # 65536 x 65536 pixels would need 2^29 output bytes: fine. A page of
    # 2^20 x 2^15 needs 2^32 bytes, one more than the 32-bit outputSize holds.
    # numpy's broadcast views give such pages without memory.
    tall = np.broadcast_to(np.uint8(200), (2**15, 2**20))
    with pytest.raises(ValueError, match="library's output size is 32-bit"):
        morvane.binarize(tall)


def test_memory_errors_at_every_work_buffer(testheap, form):
    testheap.refuse_request(0)
    expected = testheap.binarize(form)
    requests = testheap.heap_requests()
    if requests == 0:
        pytest.skip("the library takes no work buffer yet")
    np.testing.assert_array_equal(expected, morvane.binarize(form))
    for n in range(1, requests + 1):
        for function in (testheap.binarize, testheap.binarize_packed, testheap.analyze):
            testheap.refuse_request(n)
            with pytest.raises(MemoryError, match="RESULT_NO_MEMORY"):
                function(form)
            assert testheap.live_blocks() == 0
    testheap.refuse_request(0)
    np.testing.assert_array_equal(testheap.binarize(form), expected)


def test_threads_give_the_sequential_results():
    pages = [form_page(180 + 13 * i, 140 + 7 * i, seed=20 + i) for i in range(8)]
    jobs = [(p, None, c) for p in pages for c in (-20, 0, 35)]
    expected = [morvane.binarize(*job) for job in jobs]
    expected_analysis = [morvane.analyze(*job) for job in jobs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(3):
            got = list(pool.map(lambda job: morvane.binarize(*job), jobs))
            for e, g in zip(expected, got):
                np.testing.assert_array_equal(e, g)
        shared = list(pool.map(lambda c: morvane.binarize(pages[0], None, c), [0] * 16))
        for g in shared:  # one source page read by many calls at once
            np.testing.assert_array_equal(g, expected[1])
        assert list(pool.map(lambda job: morvane.analyze(*job), jobs)) == expected_analysis


# A page of more than 2^20 pixels, which the library spreads over threads,
# and one just under, which it never spreads.
LARGE = form_page(1283, 901, seed=31)
JUST_UNDER = form_page(1024, 1023, seed=32)
CORES = len(os.sched_getaffinity(0))
# (page, region, contrast): the whole page, regions at odd offsets, and a
# transposed view (its columns a row apart in memory).
THREAD_CASES = [("large", None, 0), ("large", (3, 5, 1201, 880), -20),
                ("large", (0, 0, 1283, 818), 35), ("transposed", (2, 1, 899, 1280), 10)]


@pytest.mark.parametrize("page,region,contrast", THREAD_CASES)
def test_every_thread_count_gives_the_one_thread_result(reference, page, region, contrast):
    gray = LARGE if page == "large" else LARGE.T
    code, rows = reference(gray, region, contrast)
    assert code == 1
    width = gray.shape[1] if region is None else region[2]
    one = morvane.binarize(gray, region, contrast, threads=1)
    np.testing.assert_array_equal(one, unpack(rows, width))
    for threads in (None, 2, 3, 8, np.int64(4), 2**70):
        np.testing.assert_array_equal(morvane.binarize(gray, region, contrast, threads=threads),
                                      one, err_msg=f"threads={threads}")
        packed, stride = morvane.binarize_packed(gray, region, contrast, threads=threads)
        np.testing.assert_array_equal(packed, rows, err_msg=f"packed, threads={threads}")


@pytest.mark.parametrize("function", [morvane.binarize, morvane.binarize_packed],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("threads,shown", [
    (0, "0"), (-1, "-1"), (-2**70, str(-2**70)), (True, "bool"), (False, "bool"),
    (np.bool_(True), "bool_"), (1.0, "float"), ("2", "str"), ([2], "list")])
def test_bad_thread_counts_raise_value_error(function, threads, shown):
    with pytest.raises(ValueError, match=f"threads must be None or an integer >= 1, got {shown}$"):
        function(PAGES["form"], threads=threads)
    with pytest.raises(TypeError):
        function(PAGES["form"], None, 0, 2)  # threads is keyword-only


@pytest.mark.skipif(CORES < 2, reason="a pool of one thread never spreads a page")
def test_threads_take_the_bands_buffer_and_fail_as_one_thread_does(testheap):
    """With threads, a page of 2^20 pixels or more takes one heap request
    ahead of the library's own, for the bands' work memory; a page just under
    takes none. Refused, that one leaves a complete call on one thread; each
    later refusal fails as the same refusal does on one thread. (One call:
    a fixed contrast; auto's trials are calls of their own.)"""
    for function in (testheap.binarize, testheap.binarize_packed):
        testheap.refuse_request(0)
        expected = testheap.binarize(JUST_UNDER, contrast=0, threads=1)
        alone = testheap.heap_requests()
        testheap.refuse_request(0)
        np.testing.assert_array_equal(testheap.binarize(JUST_UNDER, contrast=0, threads=2), expected)
        assert testheap.heap_requests() == alone

    testheap.refuse_request(0)
    expected = testheap.binarize(LARGE, contrast=0, threads=1)
    alone = testheap.heap_requests()
    assert alone > 0
    testheap.refuse_request(0)
    np.testing.assert_array_equal(testheap.binarize(LARGE, contrast=0, threads=2), expected)
    assert testheap.heap_requests() == alone + 1
    for function in (testheap.binarize, testheap.binarize_packed):
        testheap.refuse_request(1)
        result = function(LARGE, contrast=0, threads=2)
        np.testing.assert_array_equal(result if function is testheap.binarize else
                                      unpack(result[0], LARGE.shape[1]), expected)
        for n in range(2, alone + 2):
            testheap.refuse_request(n)
            with pytest.raises(MemoryError, match="RESULT_NO_MEMORY"):
                function(LARGE, contrast=0, threads=2)
            assert testheap.live_blocks() == 0
    testheap.refuse_request(0)


def test_python_threads_share_the_pool():
    """Python threads spreading large pages at once, over the whole pool and
    over shares of it, each get the one-thread result."""
    pages = [LARGE, LARGE[::-1], form_page(1100, 1000, seed=33)]
    expected = [morvane.binarize(p, threads=1) for p in pages]
    jobs = [(i, t) for i in range(len(pages)) for t in (None, 2, 3)] * 2
    with ThreadPoolExecutor(max_workers=6) as pool:
        got = list(pool.map(lambda job: morvane.binarize(pages[job[0]], threads=job[1]), jobs))
    for (i, threads), g in zip(jobs, got):
        np.testing.assert_array_equal(g, expected[i], err_msg=f"page {i}, threads={threads}")


def test_a_fork_child_uses_a_pool_of_its_own():
    """Children forked while another thread keeps the parent's pool busy
    make a pool of their own (whose mutex no thread of the parent can have
    left held), binarize with threads and get the one-thread result; a child
    stuck on the parent's pool is ended by its alarm."""
    expected = morvane.binarize(LARGE, threads=1)
    morvane.binarize(LARGE, threads=None)  # the parent's pool exists
    busy = True

    def keep_busy():
        while busy:
            morvane.binarize(LARGE, threads=2)

    with ThreadPoolExecutor(max_workers=1) as background:
        running = background.submit(keep_busy)
        try:
            for _ in range(4):
                child = os.fork()
                if child == 0:
                    try:
                        import signal
                        signal.alarm(60)
                        same = np.array_equal(morvane.binarize(LARGE, threads=None), expected)
                        # Only the forking thread lives on in a child: the
                        # others are the workers of the child's own pool.
                        threads = len(os.listdir("/proc/self/task"))
                        os._exit(1 if not same else 3 if threads != CORES else 0)
                    finally:
                        os._exit(2)
                _, status = os.waitpid(child, 0)
                assert os.waitstatus_to_exitcode(status) == 0
        finally:
            busy = False
        running.result()


def test_analyze_reports_the_call(form):
    region = (10, 12, 250, 200)
    a = morvane.analyze(form, region, contrast=-12)
    json.dumps(a)  # plain values only
    assert a["result"] == "RESULT_OK"
    assert (a["imageWidth"], a["imageHeight"]) == (301, 257)
    assert a["region"] == {"x": 10, "y": 12, "width": 250, "height": 200}
    assert a["contrast"] == -12
    assert len(a["histogram"]) == 256 and a["histogram"][:2] == [0, 0]
    assert sum(a["histogram"]) == a["pixelCount"]
    assert a["histogramTypeName"] == {1: "smooth", 2: "jagged"}[a["histogramType"]]
    for cuts, last in ((a["rowCuts"], 199), (a["columnCuts"], 249)):
        assert cuts[0]["position"] == 0 and cuts[-1]["position"] == last
        for cut in cuts:
            assert cut["position"] == abs(cut["stored"])
            assert cut["edge"] == ("trailing" if cut["stored"] < 0 else "leading")
    assert a["modeCountAfterBackground"] in (len(a["modes"]), len(a["modes"]) - 1)
    for m in a["modes"]:
        assert set(m) == {"peakLevel", "peakCount", "lowerBound", "upperBound", "mass"}
    assert a["background"]["found"] == (a["background"]["mode"] is not None)
    for cell in a["shadedCells"]:
        assert set(cell) == {"left", "top", "right", "bottom", "threshold"}
    assert set(a["thresholds"]) == {"beforeContrast", "afterContrast"}
    blocks = a["blocks"]
    assert blocks["size"] == 32 and blocks["rows"] > 0 and blocks["columns"] > 0
    assert len(blocks["thresholds"]) == blocks["rows"]
    assert all(len(row) == blocks["columns"] for row in blocks["thresholds"])
    # The analysis is the region's own: a cropped copy gives the same figures.
    crop = np.ascontiguousarray(form[12:212, 10:260])
    b = morvane.analyze(crop, contrast=-12)
    for record in (a, b):
        del record["region"], record["imageWidth"], record["imageHeight"]
    assert a == b


def test_analyze_equals_the_command_explain_record(tmp_path, form):
    command = os.environ.get("MORVANE_CLI")
    if not command:
        pytest.skip("MORVANE_CLI (the morvane command) is not set; ctest sets it when built")
    Image.fromarray(form).save(tmp_path / "page.png")
    for region, contrast in [(None, 0), ((7, 30, 200, 180), 25), (None, "auto"),
                             ((7, 30, 200, 180), "auto")]:
        args = [command, str(tmp_path / "page.png"), "-o", str(tmp_path / "out.png"),
                "--explain", str(tmp_path / "explain.json"), "--contrast", str(contrast)]
        if region:
            args += ["--region", ",".join(map(str, region))]
        run = subprocess.run(args, capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run.stderr
        with open(tmp_path / "explain.json") as f:
            record = json.load(f)["files"][0]["pages"][0]
        record.pop("page")
        assert record == morvane.analyze(form, region, contrast)
        with Image.open(tmp_path / "out.png") as image:
            np.testing.assert_array_equal(np.asarray(image.convert("1")),
                                          morvane.binarize(form, region, contrast))


def band_page():
    """A light page with a solid tinted band (gray 50) behind 2-pixel strokes:
    contrast 0 turns the band solid black."""
    page = np.full((160, 240), 255, np.uint8)
    page[50:110] = 50
    for x in range(10, 230, 12):
        page[60:100, x:x + 2] = 0
        page[20:40, x:x + 2] = 0
    return page


def test_auto_is_the_default_and_the_call_at_its_choice(form):
    band = band_page()
    paper = np.zeros(band.shape, bool)
    paper[52:108] = (np.arange(240) % 12 >= 3) & (np.arange(240) % 12 <= 8)
    assert morvane.binarize(band, contrast=0)[paper].mean() < 0.1  # the band goes black
    for page in (form, band):
        record = morvane.analyze(page)
        assert record["contrastSource"] == "auto"
        assert -50 <= record["contrast"] <= 0
        trials = record["trials"]
        assert trials[0]["contrast"] == -50
        assert all(isinstance(t["score"], float) or t["score"] in ("inf", "-inf") for t in trials)
        json.dumps(record, allow_nan=False)
        chosen = morvane.binarize(page, contrast=record["contrast"])
        np.testing.assert_array_equal(morvane.binarize(page), chosen)
        rows, _ = morvane.binarize_packed(page, contrast="auto")
        np.testing.assert_array_equal(unpack(rows, page.shape[1]), chosen)
        assert record == {**morvane.analyze(page, contrast=record["contrast"]),
                          "contrastSource": "auto", "trials": trials}
    white = morvane.binarize(band)
    assert white[paper].mean() > 0.8 and not white[band == 0].any()


def test_black_and_white_pages_are_taken_as_they_are():
    page = np.full((40, 70), 255, np.uint8)
    page[5:35, 10:60:7] = 0
    page[20, 3:66] = 0
    for bw in (page, np.zeros_like(page), np.full_like(page, 255)):
        np.testing.assert_array_equal(morvane.binarize(bw), bw == 255)
        rows, _ = morvane.binarize_packed(bw)
        np.testing.assert_array_equal(unpack(rows, bw.shape[1]), bw == 255)
        record = morvane.analyze(bw)
        assert (record["contrast"], record["contrastSource"], record["trials"]) == \
            (None, "bilevel", [])
    # A fixed contrast runs the library, which thickens the strokes; one
    # pixel of gray makes the page one to binarize.
    assert (~morvane.binarize(page, contrast=0)).sum() > (page == 0).sum()
    gray = page.copy()
    gray[30, 30] = 128
    assert morvane.analyze(gray)["contrastSource"] == "auto"
    # Outside the region gray does not count.
    framed = np.full((50, 80), 128, np.uint8)
    framed[5:45, 5:75] = page
    np.testing.assert_array_equal(morvane.binarize(framed, (5, 5, 70, 40)), page == 255)
