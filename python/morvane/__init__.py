"""Binarization of 8-bit grayscale scans of printed forms and tables.

Pages are 2-D uint8 arrays (rows top first, 0 black, 255 white), or anything
numpy.asarray turns into one, such as a Pillow image in mode 'L'. 16-bit,
float (0 ... 1), bool, RGB and RGBA pages (channels="bgr" for OpenCV's
order) and Pillow images of modes '1', 'I;16', 'RGB', 'RGBA' and 'P' are
turned gray by the morvane command's rule first. A region is
(x, y, width, height) in page coordinates with the origin at the top left, at
least 5 x 5 pixels; None means the whole page. contrast is "auto" (the
default: chosen per page, and a page of only 0 and 255 taken as it is) or
an integer in -50 .. 50.
Bad arguments raise ValueError naming the argument; MemoryError is raised
when the library cannot get a work buffer. The GIL is released while the
library runs, so calls on several threads run in parallel.

binarize() and binarize_packed() also spread one large page (a region of
2^20 pixels or more) over several threads: threads=None takes the cores the
process may use (its CPU affinity), an integer at most that many, and
threads=1 keeps the call on the calling thread. The bits and errors are the
same at every count. The threads are the module's own pool, made at the first
call that uses it and kept until the process ends; Python threads calling at
once share it, and a child of os.fork makes its own.

Files go through the morvane command's own code: read() and pages() decode
PNG, TIFF, JPEG, PNM, PDF and WebP pages by its gray rule and limits, write() writes
its 1-bit PNG, Group 4 TIFF, PBM and PDF through its safe output files, and
binarize_file() is one file of the command's run, byte for byte. They raise
the subclasses of Error, whose exit_code is the command's for the failure.
"""

import operator
import os
from collections.abc import Iterator, Sequence
from typing import Any, ClassVar, Literal, NamedTuple, NoReturn, Protocol, TypedDict, overload

import numpy
import numpy.typing

from . import _native

__version__: str = _native.__version__

__all__ = ["Analysis", "BadImageError", "Background", "BilevelPage", "BlockGrid", "Channels",
           "Contrast", "Cut", "Error", "FileData", "GrayPage", "InternalError", "LibraryError",
           "Mode", "OutputFormat", "Page", "PlannedFile", "Region", "RegionError", "RegionRecord",
           "Report", "ShadedCell", "StrPath", "SupportsArrayInterface", "Thresholds",
           "ThresholdsAfterContrast", "ThresholdsBeforeContrast", "Trial", "UnreadableError",
           "UsageError", "WriteError", "analyze", "binarize", "binarize_file", "binarize_packed",
           "pages", "plan", "read", "readable_extensions", "release_buffers", "write"]


class SupportsArrayInterface(Protocol):
    """A page that hands numpy its pixels through the array interface, as a
    Pillow image does (mode 'L' for a gray page)."""

    @property
    def __array_interface__(self) -> dict[str, Any]: ...


# What the functions take as a page: 2-D gray or 3-D RGB/RGBA arrays of
# these dtypes. Dimensions and channel counts are checked when the page is
# read (ValueError naming gray), which types cannot express.
GrayPage = (numpy.typing.NDArray[numpy.uint8] | numpy.typing.NDArray[numpy.uint16]
            | numpy.typing.NDArray[numpy.bool_] | numpy.typing.NDArray[numpy.floating[Any]]
            | SupportsArrayInterface | memoryview)
# The order of a colour page's channels: "bgr" is OpenCV's.
Channels = Literal["rgb", "bgr"]
# A 1-bit page as write() takes it: bool (True white), or uint8 of 0 and 255.
BilevelPage = numpy.typing.NDArray[numpy.bool_] | numpy.typing.NDArray[numpy.uint8]
# (x, y, width, height). The functions take any sequence of four integers,
# numpy's among them; the type names the form that a checker can hold to four.
Region = tuple[int, int, int, int]
# An integer in -50 .. 50, or "auto": chosen per page (docs/python.md).
Contrast = int | Literal["auto"]


# The record of analyze(), which is also one page record of the command's
# --explain document; docs/python.md says what each field means.
class Mode(TypedDict):
    """A mode of a gray-level histogram: its peak, its bounds and its pixel count."""

    peakLevel: int
    peakCount: int
    lowerBound: int
    upperBound: int
    mass: int


class Cut(TypedDict):
    """A row or column cut of the rule detection."""

    position: int
    edge: Literal["leading", "trailing"]
    stored: int  # negative for a trailing edge


class RegionRecord(TypedDict):
    """The region of the call, in page coordinates."""

    x: int
    y: int
    width: int
    height: int


class Background(TypedDict):
    """The background mode, when one was found."""

    found: bool
    mode: Mode | None


# "global" is a keyword, so these two take the functional form.
ThresholdsBeforeContrast = TypedDict("ThresholdsBeforeContrast", {
    "otsu": int, "base": int, "baseReplacedByOtsu": bool, "global": int, "edge": int})
ThresholdsAfterContrast = TypedDict("ThresholdsAfterContrast", {
    "base": int, "global": int, "edge": int})


class Thresholds(TypedDict):
    """The thresholds of the call, before and after the contrast shift."""

    beforeContrast: ThresholdsBeforeContrast
    afterContrast: ThresholdsAfterContrast


class ShadedCell(TypedDict):
    """A shaded table cell, in region coordinates, and its own threshold."""

    left: int
    top: int
    right: int
    bottom: int
    threshold: int


class BlockGrid(TypedDict):
    """The block stage's grid of 32 x 32 blocks and their thresholds."""

    size: int
    columns: int
    rows: int
    thresholds: list[list[int]]  # a list of block rows, top row first


class Trial(TypedDict):
    """One render of auto's search: its contrast and its score, a float or
    "inf" / "-inf" (float() reads either)."""

    contrast: int
    score: float | Literal["inf", "-inf"]


class Analysis(TypedDict):
    """What analyze() found: one page record of the command's --explain document."""

    imageWidth: int
    imageHeight: int
    region: RegionRecord
    contrast: int | None  # None: a black and white page taken as it is
    contrastSource: Literal["given", "auto", "bilevel"]
    trials: list[Trial]
    result: str
    histogramType: int
    histogramTypeName: Literal["smooth", "jagged"]
    pixelCount: int
    histogram: list[int]
    modes: list[Mode]
    modeCountAfterBackground: int
    rowCuts: list[Cut]
    columnCuts: list[Cut]
    background: Background
    thresholds: Thresholds
    blockTolerance: int
    shadedCells: list[ShadedCell]
    blocks: BlockGrid


@overload
def binarize(gray: GrayPage, region: Region | None = None, contrast: Contrast = "auto", *,
             threads: int | None = None, channels: Channels = "rgb",
             dtype: type[numpy.bool_] = numpy.bool_) -> numpy.typing.NDArray[numpy.bool_]: ...
@overload
def binarize(gray: GrayPage, region: Region | None = None, contrast: Contrast = "auto", *,
             threads: int | None = None, channels: Channels = "rgb",
             dtype: type[numpy.uint8]) -> numpy.typing.NDArray[numpy.uint8]: ...
def binarize(gray: GrayPage, region: Region | None = None, contrast: Contrast = "auto", *,
             threads: int | None = None, channels: Channels = "rgb",
             dtype: type[numpy.bool_] | type[numpy.uint8] = numpy.bool_
             ) -> numpy.typing.NDArray[numpy.bool_] | numpy.typing.NDArray[numpy.uint8]:
    """Binarize a page or a region of it.

    Returns a C-contiguous 2-D array of the region's shape: bool, True where
    the result is white (the convention of `gray > threshold`), or with
    dtype=numpy.uint8 255 for white and 0 for black, as OpenCV's masks.

    contrast: "auto" (the default) chooses the region's contrast from -50 ..
    0 by rendering a few and looking where their stroke edges fall, and
    takes a region whose pixels are all 0 or 255 as it is (gray == 255);
    an integer (-50 .. 50) is the library's call with that contrast. Only
    the lower-case "auto" is accepted; anything else raises ValueError.

    threads: how many threads one large region (2^20 pixels or more) is
    spread over; None for every core the process may use, 1 for the calling
    thread alone, and never more than the cores. Smaller regions always run
    on the calling thread. The result is the same at every count; a bool or
    a count below 1 raises ValueError.

    channels: the order of a colour page's channels, "rgb" or "bgr" (OpenCV).
    """
    return _native.binarize(gray, region, contrast, threads=threads, channels=channels,
                            dtype=dtype)


def binarize_packed(gray: GrayPage, region: Region | None = None, contrast: Contrast = "auto", *,
                    threads: int | None = None, channels: Channels = "rgb"
                    ) -> tuple[numpy.typing.NDArray[numpy.uint8], int]:
    """Binarize a page or a region of it into packed 1-bit rows.

    Returns (rows, stride): rows is a C-contiguous uint8 array of shape
    (height, stride), the region's top row first (the library itself stores
    rows bottom-up; these are flipped). Within a row, column c is bit
    0x80 >> (c % 8) of byte c // 8 (most significant bit leftmost), a set bit
    is white; stride is 4 * ceil(width / 32) bytes and the bits past the last
    column are set. threads and channels are binarize()'s.
    """
    return _native.binarize_packed(gray, region, contrast, threads=threads, channels=channels)


def analyze(gray: GrayPage, region: Region | None = None, contrast: Contrast = "auto", *,
            channels: Channels = "rgb") -> Analysis:
    """Run the library on a page or a region and return what it found.

    Returns an Analysis: a dict of plain ints, bools, strs, lists and dicts
    (JSON-serialisable) with the keys of one page record of the command's
    --explain document: the contrast and where it came from ("given",
    "auto", or "bilevel" for a page taken as it is, whose contrast is None
    and whose other fields are the library's at contrast 0), auto's trials
    in order, the histogram, modes, rule cuts, background, shaded cells,
    thresholds before and after the contrast shift, and the block-threshold
    grid. channels is binarize()'s.
    """
    return _native.analyze(gray, region, contrast, channels=channels)


def release_buffers() -> int:
    """Free the memory the module keeps between calls; returns its size in bytes.

    The calls keep the buffers of their last pages (the page laid out for
    the library, its 1-bit output, and the memory of results that have been
    freed), at most 512 MiB, so that a program binarizing page after page
    does not map them afresh each time. Call this to give that memory back,
    for example after a batch of large pages.
    """
    return _native.release_buffers()


# ---------------------------------------------------------------------------
# Files, through the command's readers, writers and run.

StrPath = str | os.PathLike[str]
# A file's content, read in place (a bytearray cannot be resized meanwhile).
FileData = bytes | bytearray | memoryview
OutputFormat = Literal["png", "tif", "tiff", "pbm", "pdf"]


class Error(Exception):
    """A file the call read or wrote failed as it fails in the morvane command.

    exit_code is the command's exit code for the failure (docs/cli.md), str()
    the command's one-line message, filename the file the call was about:
    the input of read(), pages() and binarize_file(), the output of write(),
    None for usage errors and file content given as bytes.
    """

    exit_code: ClassVar[int] = 1

    def __init__(self, message: str, filename: str | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.filename = filename

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> tuple[Any, ...]:
        return type(self), (self.message, self.filename)


class InternalError(Error):
    """An unexpected failure inside the tool (exit 1)."""

    exit_code = 1


class UsageError(Error, ValueError):
    """An argument the command would refuse as a bad option (exit 2): nothing was read."""

    exit_code = 2


class UnreadableError(Error, OSError):
    """The input is missing or cannot be read (exit 3)."""

    exit_code = 3


class BadImageError(Error, ValueError):
    """The input is truncated, damaged, of an unsupported kind or too large (exit 4)."""

    exit_code = 4


class RegionError(Error, ValueError):
    """The region does not fit a page of the input (exit 5)."""

    exit_code = 5


class WriteError(Error, OSError):
    """An output cannot be written, or would replace an input or another output (exit 6)."""

    exit_code = 6


class LibraryError(Error, MemoryError):
    """The library refused the page: out of memory (exit 7)."""

    exit_code = 7


_ERRORS: dict[int, type[Error]] = {
    e.exit_code: e for e in (InternalError, UsageError, UnreadableError, BadImageError,
                             RegionError, WriteError, LibraryError)}


def _error(failure: _native.FileError) -> Error:
    code, message, filename = failure.args
    return _ERRORS.get(code, InternalError)(
        os.fsdecode(message), None if filename is None else os.fsdecode(filename))


class Page(NamedTuple):
    """One page of a file as the command reads it."""

    gray: numpy.typing.NDArray[numpy.uint8]  # rows top first, by the command's gray rule
    dpi: tuple[float, float] | None  # (x, y); None when the file does not say
    number: int  # 1 for the first page


class _PageIterator:
    """The pages of one reader. Not a generator: one that two threads step
    at once raises ValueError ("generator already executing") before the
    reader can say, as documented, that one thread at a time reads."""

    def __init__(self, reader: _native.Pages) -> None:
        self._reader = reader

    def __iter__(self) -> "_PageIterator":
        return self

    def __next__(self) -> Page:
        try:
            gray, dpi_x, dpi_y, number = next(self._reader)
        except _native.FileError as e:
            raise _error(e) from None
        return Page(gray, (dpi_x, dpi_y) if dpi_x or dpi_y else None, number)


def pages(source: StrPath | FileData) -> Iterator[Page]:
    """The pages of an image file, decoded one at a time as they are asked for.

    source is a path, or the file's content as bytes (a bytes object is never
    a file name). The file is opened and its headers read at once, so that a
    missing or damaged file raises here; a page that cannot be decoded raises
    when it is reached. Only the page being decoded and those the caller keeps
    take memory. One thread at a time may take pages from the iterator;
    another thread asking meanwhile gets a RuntimeError.
    """
    try:
        if isinstance(source, (bytes, bytearray, memoryview)):
            reader = _native.open_buffer(source)
        else:
            reader = _native.open_file(os.fsencode(source))
    except _native.FileError as e:
        raise _error(e) from None
    return _PageIterator(reader)


def read(source: StrPath | FileData) -> list[Page]:
    """Every page of an image file (PNG, TIFF, JPEG, PNM, PDF, WebP), as the command reads it.

    The gray rule, the size limits and the refusals of damaged files are the
    command's (docs/cli.md, "Input"). Raises UnreadableError (exit 3) or
    BadImageError (exit 4) naming the file and, in a file of several pages,
    the page. pages() gives the same pages one at a time.
    """
    return list(pages(source))


def write(path: StrPath, pages: Sequence[BilevelPage] | BilevelPage,
          format: OutputFormat | None = None,
          dpi: float | tuple[float, float] | None = None) -> list[str]:
    """Write 1-bit pages, as binarize() returns them, to a file.

    A page is a 2-D bool array (True white) or a uint8 array of 0 (black)
    and 255 (white), as OpenCV's masks and binarize(..., dtype=numpy.uint8)
    are; any other value in a uint8 page is a UsageError.

    format is png, tif/tiff (CCITT Group 4, every page in one file), pbm
    (raw P4, the pages one after another) or pdf (a page per image, Group 4
    images, placed at 300 dpi without a dpi); None takes it from the path's
    extension. PNG holds one page: several pages go to path-1.png,
    path-2.png, ... as the command names them. dpi (one value for both axes,
    or (x, y), each 1 .. 50000000, inside what PNG can hold) is written into every
    page; None or 0 writes none. The files are
    written as the command writes its outputs: nothing at a path changes
    until every page is complete, and a file already there keeps its mode,
    links and owner. Returns the paths written. Raises UsageError for bad
    pages, format or dpi, WriteError naming the file when it cannot be
    written.
    """
    if isinstance(pages, numpy.ndarray) and pages.ndim == 2:
        pages = [pages]
    dpi_x, dpi_y = (0.0, 0.0) if dpi is None else (dpi, dpi) if isinstance(dpi, (int, float)) else dpi
    try:
        written = _native.write(os.fsencode(path), list(pages), format, float(dpi_x), float(dpi_y))
    except _native.FileError as e:
        raise _error(e) from None
    return [os.fsdecode(p) for p in written]


class Report(NamedTuple):
    """What binarize_file() did."""

    source: str
    written: list[str]  # every file written, in order
    pages: int  # pages binarized


def _integers(values: Sequence[int], what: str) -> list[int]:
    try:
        return [operator.index(v) for v in values]
    except TypeError:
        raise UsageError(f"{what} must be integers") from None


def _thread_count(threads: int | None) -> int | None:
    if threads is None:
        return None
    shown = type(threads).__name__
    if not isinstance(threads, (bool, numpy.bool_)):
        try:
            count = operator.index(threads)
        except TypeError:
            pass
        else:
            if count >= 1:
                return min(count, 2**31 - 1)  # never more than the cores in any case
            shown = str(count)
    raise UsageError(f"threads must be None or an integer >= 1, got {shown}")


def binarize_file(src: StrPath, dst: StrPath | None = None, region: Region | None = None,
                  contrast: Contrast = "auto", format: OutputFormat | None = None,
                  pages: str | Sequence[int] | None = None, *,
                  threads: int | None = None) -> Report:
    """Binarize an image file into another, exactly as `morvane SRC -o DST` does.

    The command's own run of one file: the same pages, output bytes, names,
    refusals and exit codes. dst is a file, whose extension names the format
    unless format is given, or a folder (one that exists, or a path ending in
    '/'), which gets the command's name for the output there; None writes
    NAME-bw.EXT beside the input. A PNG output of several pages is numbered
    (name-1.png, ...). region (x, y, width, height, top-left origin) and
    contrast ("auto" or -50 .. 50) are the command's --region and --contrast, and pages
    its --pages: "1,3-5" or page numbers counted from 1 (None: every page). The
    output files appear together when every page is done, or not at all; an
    output that would replace the input is refused.

    threads: the threads a large page (2^20 pixels or more) is spread over,
    with the same bytes at every count. None shares the module's threads (the
    cores the process may use) with the other binarize_file() calls in
    flight, as the command's -j workers share theirs; 1 keeps the pages on
    the calling thread; a larger count gives this call a pool of that many
    threads (at most the cores) of its own. A bool or a count below 1 is a
    UsageError.

    Raises the Error subclass of the command's exit code, naming src:
    UsageError (2), UnreadableError (3), BadImageError (4), RegionError (5),
    WriteError (6), LibraryError (7), InternalError (1).
    """
    try:
        values = None if region is None else _integers(region, "region values")
        if values is not None and len(values) != 4:
            raise UsageError("region must be (x, y, width, height)")
        level: int | None = None
        if isinstance(contrast, str):
            if contrast != "auto":
                raise UsageError(f"contrast must be 'auto' or an integer, got {contrast!r}")
        else:
            level = operator.index(contrast)
    except TypeError:
        raise UsageError("contrast must be 'auto' or an integer") from None
    # A region value must be a 32-bit integer; said here, with the value.
    for value in values or ():
        if not -2**31 <= value < 2**31:
            raise UsageError(f"region values must be 32-bit integers, got {value}")
    # A contrast past 64 bits reaches the command's check held at the
    # nearest 64-bit end; its message shows the value passed.
    passed = level
    if level is not None:
        level = max(-2**63, min(level, 2**63 - 1))
    selection = (pages if pages is None or isinstance(pages, str)
                 else ",".join(str(n) for n in _integers(pages, "page numbers")))
    thread_count = _thread_count(threads)
    try:
        written, count = _native.binarize_file(
            os.fsencode(src), None if dst is None else os.fsencode(dst), values, level, format,
            selection, thread_count)
    except _native.FileError as e:
        error = _error(e)
        if level != passed:
            error.message = error.message.replace(str(level), str(passed))
        raise error from None
    return Report(os.fsdecode(src), [os.fsdecode(p) for p in written], count)


class PlannedFile(NamedTuple):
    """One input of a run as the command plans it."""

    source: str
    outputs: list[str]  # the files it would write
    error: Error | None  # why the command would refuse it, or None


def readable_extensions() -> frozenset[str]:
    """The file name extensions of the formats the readers take, lower case
    with their dot (".png", ".tif", ".pdf", ...): what a folder's files are
    picked by when they are to be read. The readers themselves go by a
    file's bytes, not its name."""
    return frozenset(_native.readable_extensions())


def plan(sources: Sequence[StrPath], output: StrPath | None = None,
         format: OutputFormat | None = None) -> list[PlannedFile]:
    """The command's plan of `morvane SOURCES... -o OUTPUT`, before any work.

    For each source: the files it would write, and the error the command
    would refuse it with, such as a WriteError when two inputs would write
    the same file (x.png and x.jpg both into out/x.tif; the first keeps it)
    or an output would replace an input. Nothing is written but the output
    folder, which is made; only inputs whose output names depend on their
    page count (PNG output) are opened. Raises UsageError or WriteError when
    the command would not start at all.
    """
    try:
        jobs = _native.plan([os.fsencode(s) for s in sources],
                            None if output is None else os.fsencode(output), format)
    except _native.FileError as e:
        raise _error(e) from None
    planned = []
    for source, outputs, code, refusal in jobs:
        name = os.fsdecode(source)
        error = _ERRORS.get(code, InternalError)(os.fsdecode(refusal), name) if code else None
        planned.append(PlannedFile(name, [os.fsdecode(p) for p in outputs], error))
    return planned
