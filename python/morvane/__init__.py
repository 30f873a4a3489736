"""Binarization of 8-bit grayscale scans of printed forms and tables.

Pages are 2-D uint8 arrays (rows top first, 0 black, 255 white), or anything
numpy.asarray turns into one, such as a Pillow image in mode 'L'. A region is
(x, y, width, height) in page coordinates with the origin at the top left, at
least 5 x 5 pixels; None means the whole page. contrast is -50 .. 50.
Bad arguments raise ValueError naming the argument; MemoryError is raised
when the library cannot get a work buffer. The GIL is released while the
library runs, so calls on several threads run in parallel.
"""

from typing import Any, Literal, Protocol, TypedDict

import numpy
import numpy.typing

from . import _native

__version__: str = _native.__version__

__all__ = ["Analysis", "Background", "BlockGrid", "Cut", "GrayPage", "Mode", "Region",
           "RegionRecord", "ShadedCell", "SupportsArrayInterface", "Thresholds",
           "ThresholdsAfterContrast", "ThresholdsBeforeContrast", "analyze", "binarize",
           "binarize_packed"]


class SupportsArrayInterface(Protocol):
    """A page that hands numpy its pixels through the array interface, as a
    Pillow image does (mode 'L' for a gray page)."""

    @property
    def __array_interface__(self) -> dict[str, Any]: ...


# What the functions take as a page: its dtype and dimensions are checked
# when it is read (ValueError naming gray), which types cannot express.
GrayPage = numpy.typing.NDArray[numpy.uint8] | SupportsArrayInterface | memoryview
# (x, y, width, height). The functions take any sequence of four integers,
# numpy's among them; the type names the form that a checker can hold to four.
Region = tuple[int, int, int, int]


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


class Analysis(TypedDict):
    """What analyze() found: one page record of the command's --explain document."""

    imageWidth: int
    imageHeight: int
    region: RegionRecord
    contrast: int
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
    thresholds: Thresholds | None
    blockTolerance: int | None
    shadedCells: list[ShadedCell]
    blocks: BlockGrid


def binarize(gray: GrayPage, region: Region | None = None,
             contrast: int = 0) -> numpy.typing.NDArray[numpy.bool_]:
    """Binarize a page or a region of it.

    Returns a C-contiguous 2-D bool array of the region's shape, True where
    the result is white (the convention of `gray > threshold`).
    """
    return _native.binarize(gray, region, contrast)


def binarize_packed(gray: GrayPage, region: Region | None = None,
                    contrast: int = 0) -> tuple[numpy.typing.NDArray[numpy.uint8], int]:
    """Binarize a page or a region of it into packed 1-bit rows.

    Returns (rows, stride): rows is a C-contiguous uint8 array of shape
    (height, stride), the region's top row first (the library itself stores
    rows bottom-up; these are flipped). Within a row, column c is bit
    0x80 >> (c % 8) of byte c // 8 (most significant bit leftmost), a set bit
    is white; stride is 4 * ceil(width / 32) bytes and the bits past the last
    column are set.
    """
    return _native.binarize_packed(gray, region, contrast)


def analyze(gray: GrayPage, region: Region | None = None, contrast: int = 0) -> Analysis:
    """Run the library on a page or a region and return what it found.

    Returns an Analysis: a dict of plain ints, bools, strs, lists and dicts
    (JSON-serialisable) with the keys of one page record of the command's
    --explain document: histogram, modes, rule cuts, background, shaded
    cells, thresholds before and after the contrast shift, and the
    block-threshold grid.
    """
    return _native.analyze(gray, region, contrast)
