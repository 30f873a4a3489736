"""Files through the command's own code: read() and pages() against its
readers, write() and binarize_file() against the files the command writes,
byte for byte, and the command's refusals and exit codes as exceptions."""

import os
import pickle
import stat
import struct
import subprocess
import sys
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import morvane
from conftest import form_page


def command():
    path = os.environ.get("MORVANE_CLI")
    if not path:
        pytest.skip("MORVANE_CLI (the morvane command) is not set; ctest sets it when built")
    return path


def run_command(*args):
    return subprocess.run([command(), "-q", *map(str, args)], capture_output=True, text=True,
                          timeout=120)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Files of the kinds whose gray rule or pages differ between readers: a
    16-bit page, a palette page, a two-page TIFF with a resolution, a PGM."""
    folder = tmp_path_factory.mktemp("inputs")
    a, b = form_page(160, 120, seed=40), form_page(130, 150, seed=41)
    Image.fromarray(a.astype(np.uint16) * 257 + 100).save(folder / "deep.png")
    Image.fromarray(np.dstack([b, 255 - b // 2, b])).convert("P").save(folder / "palette.png")
    Image.fromarray(a).save(folder / "pages.tif", save_all=True,
                            append_images=[Image.fromarray(b)], dpi=(200, 200))
    Image.fromarray(b).save(folder / "plain.pgm")
    return folder


def test_sixteen_bits_round_to_nearest_on_each_side_of_a_half():
    # 255 v / 65535 is 0.498 at v = 128 and 0.502 at v = 129.
    values = np.array([[0, 128, 129, 65535, 32896, 32639]], np.uint16)
    data = Image.fromarray(values)
    import io
    buffer = io.BytesIO()
    data.save(buffer, format="PNG")
    (page,) = morvane.read(buffer.getvalue())
    assert page.gray.tolist() == [[0, 0, 1, 255, 128, 127]]
    assert page.dpi is None and page.number == 1


def test_pages_of_a_path_and_of_its_bytes(inputs):
    path = inputs / "pages.tif"
    from_path = morvane.read(path)
    from_bytes = morvane.read(bytearray(path.read_bytes()))
    assert [(p.gray.shape, p.dpi, p.number) for p in from_path] == [
        ((120, 160), (200.0, 200.0), 1), ((150, 130), (200.0, 200.0), 2)]
    for x, y in zip(from_path, from_bytes):
        np.testing.assert_array_equal(x.gray, y.gray)
    assert from_path[0].gray.dtype == np.uint8 and from_path[0].gray.flags.c_contiguous
    # One page at a time: the iterator holds the file open, not its pages.
    iterator = morvane.pages(path)
    first = next(iterator)
    np.testing.assert_array_equal(first.gray, from_path[0].gray)
    assert [p.number for p in iterator] == [2]


def test_a_page_that_cannot_be_decoded_is_named_after_the_pages_before_it(inputs, tmp_path):
    # The second page's Compression tag (259) set to a scheme no reader has.
    data = bytearray((inputs / "pages.tif").read_bytes())
    assert data[:4] == b"II*\0"
    first = struct.unpack_from("<I", data, 4)[0]
    second = struct.unpack_from("<I", data, first + 2 + 12 * struct.unpack_from("<H", data, first)[0])[0]
    for entry in range(struct.unpack_from("<H", data, second)[0]):
        at = second + 2 + 12 * entry
        if struct.unpack_from("<H", data, at)[0] == 259:
            struct.pack_into("<H", data, at + 8, 60000)
    path = tmp_path / "second.tif"
    path.write_bytes(data)
    iterator = morvane.pages(path)
    assert next(iterator).number == 1
    with pytest.raises(morvane.BadImageError, match=f"^{path}: page 2: "):
        next(iterator)
    with pytest.raises(morvane.BadImageError, match=f"^{path}: page 2: "):
        morvane.binarize_file(path, tmp_path / "out.tif")
    assert sorted(os.listdir(tmp_path)) == ["second.tif"]


# (file content or None for a missing file, error class, exit code, words of the message)
READ_FAILURES = {
    "missing": (None, morvane.UnreadableError, 3, "cannot open"),
    "truncated": (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", morvane.BadImageError, 4, ""),
    "bmp": (b"BM" + bytes(60), morvane.BadImageError, 4, ""),
    "empty": (b"", morvane.BadImageError, 4, ""),
}


@pytest.mark.parametrize("case", READ_FAILURES)
def test_read_failures_name_the_file_and_carry_the_exit_code(tmp_path, case):
    content, error, code, words = READ_FAILURES[case]
    path = tmp_path / f"{case}.png"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error) as raised:
        morvane.read(path)
    assert raised.value.exit_code == code and raised.value.filename == str(path)
    assert str(raised.value).startswith(f"{path}: ") and words in str(raised.value)
    if content is not None:  # the same refusal from the bytes, without a name
        with pytest.raises(error) as from_bytes:
            morvane.read(content)
        assert from_bytes.value.filename is None
        assert str(raised.value) == f"{path}: {from_bytes.value}"
    # Dask sends failures between processes.
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (type(copy), str(copy), copy.filename) == (error, str(raised.value), str(path))
    if content is not None:
        result = run_command(path, "-o", tmp_path / "out.png")
        assert result.returncode == code, result.stderr


def test_the_gil_is_released_while_a_stream_is_read(tmp_path, inputs):
    # The reader waits in native code for the FIFO's bytes, which this thread
    # writes: with the GIL held both would wait for ever.
    fifo = tmp_path / "pages.fifo"
    os.mkfifo(fifo)
    result = {}
    reader = threading.Thread(target=lambda: result.update(pages=morvane.read(fifo)))
    reader.start()
    with open(fifo, "wb") as f:
        f.write((inputs / "pages.tif").read_bytes())
    reader.join(60)
    assert [p.number for p in result["pages"]] == [1, 2]


def test_files_on_many_threads_give_what_they_give_alone(inputs, tmp_path):
    # The threads share the module's memory budget and the command's code.
    jobs = [(inputs / name, tmp_path / f"{i}-{name}.tif")
            for i in range(6) for name in ("deep.png", "palette.png", "pages.tif", "plain.pgm")]
    with ThreadPoolExecutor(8) as pool:
        reports = list(pool.map(lambda job: morvane.binarize_file(*job), jobs))
    alone = {name: morvane.binarize_file(inputs / name, tmp_path / f"alone-{name}.tif")
             for name in ("deep.png", "palette.png", "pages.tif", "plain.pgm")}
    for (source, target), report in zip(jobs, reports):
        assert report.written == [str(target)]
        assert target.read_bytes() == open(alone[source.name].written[0], "rb").read()


@pytest.fixture(scope="module")
def large_page(tmp_path_factory):
    """A PGM page of more than 2^20 pixels, which binarize_file spreads."""
    path = tmp_path_factory.mktemp("large") / "large.pgm"
    Image.fromarray(form_page(1283, 901, seed=42)).save(path)
    return path


def test_binarize_file_writes_the_same_bytes_at_every_thread_count(large_page, tmp_path):
    alone = morvane.binarize_file(large_page, tmp_path / "alone.tif", threads=1).written[0]
    expected = open(alone, "rb").read()
    for threads in (None, 2, 3, 1000):
        target = tmp_path / f"{threads}.tif"
        morvane.binarize_file(large_page, target, threads=threads)
        assert target.read_bytes() == expected, threads
    # Calls in flight at once split the module's threads between them.
    targets = [tmp_path / f"at-once-{i}.tif" for i in range(4)]
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(lambda t: morvane.binarize_file(large_page, t), targets))
    for target in targets:
        assert target.read_bytes() == expected


def test_binarize_file_shows_the_values_passed(large_page, tmp_path):
    for kwargs, message in [({"region": (0, 0, 2**64, 5)}, "got 18446744073709551616$"),
                            ({"region": (2**31, 0, 5, 5)}, "got 2147483648$"),
                            ({"contrast": 2**70}, "contrast 1180591620717411303424 is outside")]:
        with pytest.raises(morvane.UsageError, match=message):
            morvane.binarize_file(large_page, tmp_path / "out.tif", **kwargs)
    assert morvane.binarize_file(large_page, tmp_path / "out.tif", threads=2**64).pages == 1


@pytest.mark.parametrize("threads,shown", [(0, "0"), (-3, "-3"), (True, "bool"), (1.5, "float")])
def test_binarize_file_refuses_bad_thread_counts(large_page, tmp_path, threads, shown):
    with pytest.raises(morvane.UsageError,
                       match=f"threads must be None or an integer >= 1, got {shown}$"):
        morvane.binarize_file(large_page, tmp_path / "out.tif", threads=threads)
    assert not (tmp_path / "out.tif").exists()


def test_the_module_has_one_pool_of_threads(large_page, tmp_path):
    """binarize_file(threads=None) and binarize(threads=None) share one pool
    of a thread for each core the process may use (the calling thread one of
    them); a call of its own count starts and ends a pool of its own."""
    script = (
        "import os, sys, numpy as np, morvane\n"
        "tasks = lambda: len(os.listdir('/proc/self/task'))\n"
        "counts = [tasks()]\n"
        "morvane.binarize_file(sys.argv[1], sys.argv[2], threads=None); counts.append(tasks())\n"
        "morvane.binarize(np.full((1100, 1000), 200, np.uint8)); counts.append(tasks())\n"
        "morvane.binarize_file(sys.argv[1], sys.argv[2], threads=2); counts.append(tasks())\n"
        "print(*counts)\n")
    run = subprocess.run([sys.executable, "-c", script, str(large_page), str(tmp_path / "o.tif")],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    before, *after = map(int, run.stdout.split())
    cores = len(os.sched_getaffinity(0))
    assert after == [before + cores - 1] * 3


# (input, output name, command options) for binarize_file and the command.
RUNS = [
    ("deep.png", "deep.tif", []),
    ("palette.png", "palette.png", ["--contrast", "-20"]),
    ("pages.tif", "pages.tif", []),
    ("pages.tif", "pages.png", ["--region", "3,4,100,90"]),   # numbered, one file a page
    ("plain.pgm", "plain.pbm", ["--contrast", "50"]),
    ("pages.tif", "pages.pdf", []),
    ("pages.tif", "pages.tif", ["--pages", "2"]),
    ("pages.tif", "pages.png", ["--pages", "1-2"]),            # numbered by the pages taken
]


@pytest.mark.parametrize("source,target,options", RUNS, ids=lambda v: str(v))
def test_binarize_file_writes_what_the_command_writes(inputs, tmp_path, source, target, options):
    region = contrast = pages = None
    if "--pages" in options:
        pages = options[options.index("--pages") + 1]
    if "--region" in options:
        region = tuple(int(v) for v in options[options.index("--region") + 1].split(","))
    if "--contrast" in options:
        contrast = int(options[options.index("--contrast") + 1])
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    report = morvane.binarize_file(inputs / source, f"{ours}/", region=region,
                                   contrast="auto" if contrast is None else contrast,
                                   format=os.path.splitext(target)[1][1:], pages=pages)
    result = run_command(inputs / source, "-o", str(theirs) + "/", "--format",
                         os.path.splitext(target)[1][1:], *options)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(ours)) == sorted(os.listdir(theirs))
    for name in os.listdir(theirs):
        assert (ours / name).read_bytes() == (theirs / name).read_bytes(), name
    assert report.source == str(inputs / source)
    assert report.written == [str(ours / n) for n in sorted(os.listdir(ours))]
    assert report.pages == (1 if pages == "2" else 2 if source == "pages.tif" else 1)


# pages as --pages takes them: a text or page numbers; a list that is not
# page numbers is a usage error, one that leaves no page of the file exit 5.
PAGE_SELECTIONS = {
    "the second page as text": ("2", 1, None),
    "the second page as a number": ([2], 1, None),
    "both pages as numbers": ((1, 2), 2, None),
    "page 0": ("0", 0, morvane.UsageError),
    "a range that runs backwards": ("2-1", 0, morvane.UsageError),
    "past the last page": ("3", 0, morvane.RegionError),
    "not numbers": (["two"], 0, morvane.UsageError),
}


@pytest.mark.parametrize("case", PAGE_SELECTIONS)
def test_binarize_file_takes_the_pages_the_command_takes(inputs, tmp_path, case):
    pages, binarized, error = PAGE_SELECTIONS[case]
    out = tmp_path / "out.tif"
    if error is None:
        assert morvane.binarize_file(inputs / "pages.tif", out, pages=pages).pages == binarized
        assert len(morvane.read(out)) == binarized
    else:
        with pytest.raises(error):
            morvane.binarize_file(inputs / "pages.tif", out, pages=pages)
        assert not out.exists()


@pytest.mark.parametrize("contrast,message", [
    ("Auto", "contrast must be 'auto' or an integer, got 'Auto'"),
    (51, "contrast 51 is outside -50 .. 50"),
    (1.5, "contrast must be 'auto' or an integer"),
])
def test_binarize_file_refuses_contrasts_the_command_refuses(inputs, tmp_path, contrast, message):
    with pytest.raises(morvane.UsageError, match=message):
        morvane.binarize_file(inputs / "pages.tif", tmp_path / "out.tif", contrast=contrast)
    assert not (tmp_path / "out.tif").exists()


@pytest.mark.parametrize("target", ["out.tif", "out.png", "out.pbm", "out.pdf"])
def test_write_of_binarized_pages_is_the_file_the_command_writes(inputs, tmp_path, target):
    # Reading, binarizing and writing in Python gives binarize_file's bytes.
    pages = morvane.read(inputs / "pages.tif")
    written = morvane.write(tmp_path / target, [morvane.binarize(p.gray) for p in pages],
                            dpi=pages[0].dpi)
    run = morvane.binarize_file(inputs / "pages.tif", tmp_path / ("run-" + target))
    assert [os.path.basename(p) for p in written] == [
        os.path.basename(p).replace("run-", "") for p in run.written]
    for ours, theirs in zip(written, run.written):
        assert open(ours, "rb").read() == open(theirs, "rb").read()
    back = [p for path in written for p in morvane.read(path)]
    for page in back:  # PNG keeps dots per metre; PBM has no resolution
        assert page.dpi == (None if target == "out.pbm" else pytest.approx((200, 200), rel=1e-5))
    for original, page in zip(pages, back):
        np.testing.assert_array_equal(page.gray == 255, morvane.binarize(original.gray))


@pytest.mark.parametrize("dpi", [1, 50000000])  # the ends of what the writers keep
def test_write_takes_one_array_and_the_dpi_as_one_number(tmp_path, dpi):
    white = np.ones((7, 9), bool)
    white[2, 3] = False
    (path,) = morvane.write(tmp_path / "one.tiff", white[:, ::-1], dpi=dpi)
    (page,) = morvane.read(path)
    assert page.dpi == pytest.approx((dpi, dpi), rel=1e-7)  # TIFF keeps a float
    assert page.gray[2, 5] == 0 and (page.gray == 0).sum() == 1
    assert morvane.write(tmp_path / "one.png", white, dpi=dpi)


# (pages, path, format or dpi, error class, words)
WRITE_FAILURES = {
    "gray pages": ([np.full((4, 4), 100, np.uint8)], "x.png", None, morvane.UsageError,
                   "page 1 holds 100 at row 0, column 0"),
    "int16 pages": ([np.zeros((4, 4), np.int16)], "x.png", None, morvane.UsageError, "dtype bool"),
    "1-D page": ([np.ones(4, bool)], "x.png", None, morvane.UsageError, "2-D"),
    "no pages": ([], "x.png", None, morvane.UsageError, "nothing to write"),
    "empty page": ([np.ones((0, 3), bool)], "x.png", None, morvane.UsageError, "0 x 3"),
    "no extension": ([np.ones((4, 4), bool)], "x.bmp", None, morvane.UsageError, "format"),
    "bad format": ([np.ones((4, 4), bool)], "x.png", "gif", morvane.UsageError, "format gif"),
    "dpi below 1": ([np.ones((4, 4), bool)], "x.pdf", 0.99, morvane.UsageError, "dpi"),
    "dpi past the top": ([np.ones((4, 4), bool)], "x.png", 50000001, morvane.UsageError, "dpi"),
    "dpi not a number": ([np.ones((4, 4), bool)], "x.tif", float("nan"), morvane.UsageError, "dpi"),
    "no folder": ([np.ones((4, 4), bool)], "missing/x.png", None, morvane.WriteError, "x.png: "),
}


@pytest.mark.parametrize("case", WRITE_FAILURES)
def test_write_failures(tmp_path, case):
    pages, name, setting, error, words = WRITE_FAILURES[case]
    format, dpi = (setting, None) if isinstance(setting, str) else (None, setting)
    with pytest.raises(error, match=words) as raised:
        morvane.write(tmp_path / name, pages, format=format, dpi=dpi)
    if error is morvane.WriteError:
        assert raised.value.filename == str(tmp_path / name) and raised.value.exit_code == 6
    assert os.listdir(tmp_path) == []


# (input, setup, output, region, contrast, error class, exit code); each
# also run through the command, which must exit with the same code.
def damaged(folder):
    data = (folder / "deep.png").read_bytes()
    return data[:len(data) // 2]


RUN_FAILURES = {
    "missing input": ("gone.png", None, "out.png", None, 0, morvane.UnreadableError),
    "damaged input": ("half.png", damaged, "out.png", None, 0, morvane.BadImageError),
    "region off the page": ("deep.png", None, "out.png", (156, 0, 5, 5), 0, morvane.RegionError),
    "region at the page's edge": ("deep.png", None, "out.png", (155, 115, 5, 5), 0, None),
    "region of 4 pixels": ("deep.png", None, "out.png", (0, 0, 4, 5), 0, morvane.UsageError),
    "negative region": ("deep.png", None, "out.png", (-1, 0, 5, 5), 0, morvane.UsageError),
    "contrast 51": ("deep.png", None, "out.png", None, 51, morvane.UsageError),
    "contrast -50": ("deep.png", None, "out.png", None, -50, None),
    "region past 64 bits": ("deep.png", None, "out.png", (0, 0, 2**64, 5), 0, morvane.UsageError),
    "contrast past 64 bits": ("deep.png", None, "out.png", None, -2**64, morvane.UsageError),
    "unknown output format": ("deep.png", None, "out.gif", None, 0, morvane.UsageError),
    "output replaces the input": ("deep.png", None, "deep.png", None, 0, morvane.WriteError),
    # The folder is not there yet; once made, ".." of it is the input's.
    "output through a folder to make, then ..": (
        "deep.png", None, "nosuch/../deep.png", None, 0, morvane.WriteError),
}


@pytest.mark.parametrize("case", RUN_FAILURES)
def test_binarize_file_refuses_as_the_command_does(inputs, tmp_path, case):
    source, make, target, region, contrast, error = RUN_FAILURES[case]
    folder = tmp_path / "in"
    folder.mkdir()
    for name in os.listdir(inputs):
        (folder / name).write_bytes((inputs / name).read_bytes())
    if make is not None:
        (folder / source).write_bytes(make(folder))
    out = folder / target if target.endswith(source) else tmp_path / target
    before = sorted(os.listdir(folder))
    if error is None:
        assert morvane.binarize_file(folder / source, out, region, contrast).written == [str(out)]
        expected_code = 0
    else:
        with pytest.raises(error) as raised:
            morvane.binarize_file(folder / source, out, region, contrast)
        expected_code = raised.value.exit_code
        assert raised.value.filename == (None if error is morvane.UsageError else str(folder / source))
        assert not (tmp_path / target).exists()  # outputs complete or absent
    assert sorted(os.listdir(folder)) == before
    assert (folder / "deep.png").read_bytes() == (inputs / "deep.png").read_bytes()
    options = (["--region", ",".join(map(str, region))] if region else []) + [
        "--contrast", str(contrast)]
    result = run_command(folder / source, "-o", out, *options)
    assert result.returncode == expected_code, result.stderr


def test_binarize_file_keeps_the_mode_and_links_of_what_it_replaces(inputs, tmp_path):
    target = tmp_path / "kept.tif"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.tif"
    link.symlink_to(target.name)
    morvane.binarize_file(inputs / "pages.tif", link)
    assert link.is_symlink() and stat.S_IMODE(target.stat().st_mode) == 0o640
    assert len(morvane.read(target)) == 2
    # A failed run leaves the file as it was.
    (tmp_path / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    with pytest.raises(morvane.BadImageError):
        morvane.binarize_file(tmp_path / "bad.png", link)
    assert len(morvane.read(target)) == 2
    assert sorted(os.listdir(tmp_path)) == ["bad.png", "kept.tif", "link.tif"]


def test_plan_refuses_clashes_before_any_work(inputs, tmp_path):
    (tmp_path / "x.jpg").write_bytes(b"not read: TIFF names need no page count")
    (tmp_path / "plain.png").write_bytes(b"not read either")
    sources = [inputs / "plain.pgm", tmp_path / "x.jpg", inputs / "deep.png",
               tmp_path / "plain.png"]
    planned = morvane.plan(sources, f"{tmp_path / 'out'}/", format="tiff")
    assert [p.outputs for p in planned] == [[str(tmp_path / "out" / n)] for n in
                                            ("plain.tif", "x.tif", "deep.tif", "plain.tif")]
    assert [p.error is None for p in planned] == [True, True, True, False]
    refusal = planned[3].error
    assert isinstance(refusal, morvane.WriteError) and refusal.exit_code == 6
    assert refusal.filename == str(tmp_path / "plain.png") and "plain.pgm" in str(refusal)
    assert os.listdir(tmp_path / "out") == []
    with pytest.raises(morvane.UsageError):
        morvane.plan(sources[:1], tmp_path / "out.gif")


# (function, call with a path of a NUL): every function that takes a path.
NUL_CALLS = {
    "read": lambda p: morvane.read(p),
    "pages": lambda p: morvane.pages(p),
    "write": lambda p: morvane.write(p, np.ones((5, 5), bool)),
    "binarize_file source": lambda p: morvane.binarize_file(p, p + ".tif"),
    "binarize_file output": lambda p: morvane.binarize_file(p.split("\0")[0], p),
    "plan source": lambda p: morvane.plan([p]),
    "plan output": lambda p: morvane.plan([p.split("\0")[0]], p),
}


@pytest.mark.parametrize("case", NUL_CALLS)
def test_a_nul_in_a_path_is_refused_as_open_refuses_it(inputs, tmp_path, case):
    """"keep.png\\0.tif" names keep.png to the system: written, it would
    replace that file with a TIFF."""
    keep = tmp_path / "keep.png"
    keep.write_bytes((inputs / "deep.png").read_bytes())
    before = keep.read_bytes()
    for path in (f"{keep}\0.tif", os.fsencode(f"{keep}\0.tif")):
        if isinstance(path, bytes) and case in ("read", "pages"):
            continue  # bytes are a file's content there, never a name
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        with pytest.raises(ValueError, match="embedded null byte"):
            NUL_CALLS[case](path)
    assert os.listdir(tmp_path) == ["keep.png"] and keep.read_bytes() == before


def test_paths_may_be_bytes_and_path_objects(inputs, tmp_path):
    expected = morvane.read(inputs / "plain.pgm")[0].gray
    for path in (str(inputs / "plain.pgm"), inputs / "plain.pgm"):
        np.testing.assert_array_equal(morvane.read(path)[0].gray, expected)
    target = os.fsencode(tmp_path / "out.tif")
    assert morvane.binarize_file(os.fsencode(inputs / "plain.pgm"), target).written == [
        os.fsdecode(target)]
    assert morvane.write(target, np.ones((5, 5), bool)) == [os.fsdecode(target)]


def test_write_takes_opencv_masks_as_bool_pages(tmp_path):
    gray = form_page(90, 70, seed=43)
    white = morvane.binarize(gray)
    for target in ("bool.tif", "mask.tif", "bool.png", "mask.png"):
        page = white if target.startswith("bool") else morvane.binarize(gray, dtype=np.uint8)
        morvane.write(tmp_path / target, [page, page[::-1]])
    assert (tmp_path / "bool.tif").read_bytes() == (tmp_path / "mask.tif").read_bytes()
    assert (tmp_path / "bool-2.png").read_bytes() == (tmp_path / "mask-2.png").read_bytes()
    for value, row, column in [(1, 0, 0), (254, 69, 89), (128, 3, 2)]:
        mask = np.where(white, 255, 0).astype(np.uint8)
        mask[row, column] = value
        with pytest.raises(morvane.UsageError,
                           match=f"page 2 holds {value} at row {row}, column {column}; "
                                 "a uint8 page holds 0 .black. and 255 .white. only"):
            morvane.write(tmp_path / "bad.tif", [white, mask])
    for dtype in (np.int16, np.uint16, np.float32):
        with pytest.raises(morvane.UsageError, match=f"dtype bool .* or uint8 .*, got {np.dtype(dtype)}"):
            morvane.write(tmp_path / "bad.tif", white.astype(dtype))
    assert not (tmp_path / "bad.tif").exists()


def test_pages_shared_by_two_threads_raise_runtime_error(tmp_path):
    """The second thread that asks while the first decodes is told so with
    a RuntimeError; every page still comes once, in order, to one of them."""
    pages = [Image.fromarray(form_page(1500, 1400, seed=44 + i)) for i in range(12)]
    pages[0].save(tmp_path / "many.tif", save_all=True, append_images=pages[1:],
                  compression="tiff_adobe_deflate")
    iterator = morvane.pages(tmp_path / "many.tif")
    numbers, errors = [], []

    def take():
        while True:
            try:
                numbers.append(next(iterator).number)
            except StopIteration:
                return
            except Exception as e:  # noqa: BLE001 - every kind is counted
                errors.append(e)

    threads = [threading.Thread(target=take) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert sorted(numbers) == list(range(1, 13))
    assert errors and {type(e) for e in errors} == {RuntimeError}
    assert "one thread at a time" in str(errors[0])


def vector_pdf(pages, width=72, height=72):
    """A PDF of pages that draw (a frame, rules, a tinted box): no page is
    one scanned image, so every page is rendered by poppler."""
    content = (b"4 w 6 6 m %d 6 l %d %d l 6 %d l h S 1 w 10 30 m %d 30 l S "
               b"0.3 g 14 14 20 20 re f" % (width - 6, width - 6, height - 6, height - 6,
                                             width - 10))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
                   b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(pages)), pages)]
    for i in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R >>"
                       % (width, height, 4 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def test_children_forked_while_threads_render_pdfs_never_hang():
    """Threads render PDF pages without a pause while the main thread forks;
    every child renders a page itself and must exit. A child made while a
    thread was inside the renderer would wait for ever on the renderer's
    process-wide lock: it is killed after 20 s and the test fails."""
    document = vector_pdf(4)
    assert len(morvane.read(document)) == 4
    stop = threading.Event()

    def render():
        while not stop.is_set():
            for _ in morvane.pages(document):
                pass

    renderers = [threading.Thread(target=render) for _ in range(3)]
    for t in renderers:
        t.start()
    hung = 0
    try:
        for _ in range(300):
            child = os.fork()
            if child == 0:
                try:
                    os._exit(0 if len(morvane.read(document)) == 4 else 1)
                finally:
                    os._exit(2)
            deadline = time.monotonic() + 20
            while True:
                done, status = os.waitpid(child, os.WNOHANG)
                if done:
                    assert os.waitstatus_to_exitcode(status) == 0
                    break
                if time.monotonic() > deadline:
                    os.kill(child, signal.SIGKILL)
                    os.waitpid(child, 0)
                    hung += 1
                    break
                time.sleep(0.001)
    finally:
        stop.set()
        for t in renderers:
            t.join(60)
    assert hung == 0


class Stop(Exception):
    pass


def test_a_signal_stops_binarize_file_between_pages_with_nothing_written(tmp_path):
    """A handler's exception (Ctrl-C's KeyboardInterrupt, here Stop) ends the
    run after the page in hand: the output is never put in place and its
    temporary file is gone. The document takes seconds to binarize whole;
    the signal comes 0.3 s in."""
    source = tmp_path / "long.pdf"
    source.write_bytes(vector_pdf(400, 612, 792))
    target = tmp_path / "out.tif"

    def stop(signum, frame):
        raise Stop()

    previous = signal.signal(signal.SIGINT, stop)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    try:
        timer.start()
        with pytest.raises(Stop):
            morvane.binarize_file(source, target)
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    assert sorted(os.listdir(tmp_path)) == ["long.pdf"]
    # The module runs on: the next call is whole.
    source.write_bytes(vector_pdf(2, 612, 792))
    assert morvane.binarize_file(source, target).pages == 2
