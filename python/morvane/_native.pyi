# The native module's types: the package's own, which it passes on unchanged.
import numpy
import numpy.typing

from . import Analysis, GrayPage, Region

__version__: str

def binarize(gray: GrayPage, region: Region | None = None,
             contrast: int = 0) -> numpy.typing.NDArray[numpy.bool_]: ...
def binarize_packed(gray: GrayPage, region: Region | None = None,
                    contrast: int = 0) -> tuple[numpy.typing.NDArray[numpy.uint8], int]: ...
def analyze(gray: GrayPage, region: Region | None = None, contrast: int = 0) -> Analysis: ...
