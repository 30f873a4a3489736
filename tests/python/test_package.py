"""The package as users' tools see it: the signatures that help() and
inspect show, the types that type checkers read (the stub of the native
module checked against the built module), and, for an installed wheel, its
metadata and files."""

import importlib.metadata
import inspect
import os
import pydoc
import site
import subprocess
import sys
import sysconfig
import textwrap
import types
import typing

import numpy as np
import pytest

import morvane
from conftest import form_page

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MYPY_CONFIG = os.path.join(HERE, "mypy.ini")
FUNCTIONS = ["binarize", "binarize_packed", "analyze"]
# The keyword-only parameters of each, after gray, region and contrast.
KEYWORDS = {
    "binarize": [("threads", None, "int | None"), ("channels", "rgb", "Literal['rgb', 'bgr']"),
                 ("dtype", np.bool_, "type[numpy.bool_] | type[numpy.uint8]")],
    "binarize_packed": [("threads", None, "int | None"),
                        ("channels", "rgb", "Literal['rgb', 'bgr']")],
    "analyze": [("channels", "rgb", "Literal['rgb', 'bgr']")],
}
NATIVE_KEYWORDS = {
    "binarize": "threads=None, channels='rgb', dtype=None",
    "binarize_packed": "threads=None, channels='rgb'",
    "analyze": "channels='rgb'",
}
RETURNS = {
    "binarize": "numpy.ndarray[typing.Any, numpy.dtype[numpy.bool_]] | "
                "numpy.ndarray[typing.Any, numpy.dtype[numpy.uint8]]",
    "binarize_packed": "tuple[numpy.ndarray[typing.Any, numpy.dtype[numpy.uint8]], int]",
    "analyze": "morvane.Analysis",
}
GRAY = ("numpy.ndarray[typing.Any, numpy.dtype[numpy.uint8]] | "
        "numpy.ndarray[typing.Any, numpy.dtype[numpy.uint16]] | "
        "numpy.ndarray[typing.Any, numpy.dtype[numpy.bool_]] | "
        "numpy.ndarray[typing.Any, numpy.dtype[numpy.floating[typing.Any]]] | "
        "morvane.SupportsArrayInterface | memoryview")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_signatures_name_and_type_every_parameter(name):
    function = getattr(morvane, name)
    signature = inspect.signature(function)
    assert [(p.name, p.kind, p.default) for p in signature.parameters.values()] == [
        ("gray", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("region", inspect.Parameter.POSITIONAL_OR_KEYWORD, None),
        ("contrast", inspect.Parameter.POSITIONAL_OR_KEYWORD, "auto"),
    ] + [(k, inspect.Parameter.KEYWORD_ONLY, default) for k, default, _ in KEYWORDS[name]]
    shown = {p.name: inspect.formatannotation(p.annotation)
             for p in signature.parameters.values()}
    assert shown == {"gray": GRAY, "region": "tuple[int, int, int, int] | None", "contrast": "Union[int, Literal['auto']]",
                     **{k: annotation for k, _, annotation in KEYWORDS[name]}}
    assert inspect.formatannotation(signature.return_annotation) == RETURNS[name]
    # The native function takes the same names with the same defaults, as
    # its text signature states and its keyword arguments show.
    native = getattr(morvane._native, name)
    assert str(inspect.signature(native)) == (
        f"(gray, region=None, contrast='auto', *, {NATIVE_KEYWORDS[name]})")
    page = np.full((9, 12), 200, np.uint8)
    page[4] = 20
    result = native(gray=page, region=(1, 1, 10, 7), contrast=-3)
    expected = function(page, (1, 1, 10, 7), -3)
    assert str(native(page)) == str(native(page, None, "auto"))  # the py::arg defaults
    if name == "binarize_packed":
        np.testing.assert_array_equal(result[0], expected[0])
    elif name == "binarize":
        np.testing.assert_array_equal(result, expected)
    else:
        assert result == expected
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert "region: tuple[int, int, int, int]" in text and "contrast: Union[int, Literal['auto']] = 'auto'" in text
    assert function.__doc__ and len(function.__doc__) > 80


def conforms(value, hint, path="record"):
    """Asserts that a value has the type a hint names, through TypedDicts
    (exactly their keys), lists, unions and literals; bool is not an int."""
    origin = typing.get_origin(hint)
    if typing.is_typeddict(hint):
        fields = typing.get_type_hints(hint)
        assert type(value) is dict, f"{path}: {type(value).__name__} is not a dict"
        assert set(value) == set(fields), f"{path}: keys {sorted(value)} are not {sorted(fields)}"
        for key, field in fields.items():
            conforms(value[key], field, f"{path}.{key}")
    elif origin is list:
        assert type(value) is list, f"{path}: {type(value).__name__} is not a list"
        for i, item in enumerate(value):
            conforms(item, typing.get_args(hint)[0], f"{path}[{i}]")
    elif origin in (types.UnionType, typing.Union):
        failures = []
        for arm in typing.get_args(hint):
            try:
                return conforms(value, arm, path)
            except AssertionError as e:
                failures.append(str(e))
        raise AssertionError(" / ".join(failures))
    elif origin is typing.Literal:
        assert value in typing.get_args(hint), f"{path}: {value!r} is not in {hint}"
    elif hint is type(None):
        assert value is None, f"{path}: {value!r} is not None"
    else:
        assert type(value) is hint, f"{path}: {type(value).__name__} is not {hint.__name__}"


def shaded_table():
    """A ruled table whose top row is tinted dark enough to be a shaded cell."""
    page = np.full((120, 160), 235.0)
    page[20:60, 20:140] = 110
    for r in (20, 60, 100):
        page[r:r + 2, 20:140] = 10
    for c in (20, 80, 140):
        page[20:100, c:c + 2] = 10
    page += np.random.RandomState(0).normal(0.0, 1.0, page.shape)
    return np.clip(page, 0, 255).astype(np.uint8)


def test_analysis_records_have_their_declared_types():
    records = [morvane.analyze(shaded_table()), morvane.analyze(form_page(301, 257, seed=3)),
               morvane.analyze(np.full((40, 40), 200, np.uint8), contrast=-20)]
    for record in records:
        conforms(record, morvane.Analysis)
    # Between them the pages fill every list and take both arms of the
    # background's mode.
    assert records[0]["shadedCells"] and records[1]["modes"] and records[1]["rowCuts"]
    assert {r["background"]["mode"] is None for r in records} == {True, False}


def test_pillow_images_match_the_page_protocol():
    # Pillow ships no types on Debian 12, so a checker takes its images as
    # pages through the protocol's one member, which must be the pixels.
    from PIL import Image

    page = np.arange(48, dtype=np.uint8).reshape(6, 8)
    image = Image.fromarray(page)
    assert isinstance(type(image).__array_interface__, property)
    np.testing.assert_array_equal(np.asarray(image), page)


def run_mypy(args, tmp_path):
    """mypy (Debian's python3-mypy) on the package as this interpreter finds
    it, with a cache of its own. Returns (exit status, output)."""
    pytest.importorskip("mypy", reason="python3-mypy is not installed")
    env = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(morvane.__file__))
    # mypy finds an installed package itself and refuses site-packages on
    # MYPYPATH; a build tree's copy is found through MYPYPATH.
    if package_parent not in site.getsitepackages():
        env["MYPYPATH"] = package_parent
    run = subprocess.run([sys.executable, "-m"] + args +
                         ["--config-file" if args[0] == "mypy" else "--mypy-config-file",
                          MYPY_CONFIG],
                         cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    return run.returncode, run.stdout + run.stderr


def test_stub_matches_the_built_module(tmp_path):
    code, output = run_mypy(["mypy.stubtest", "morvane", "--allowlist",
                             os.path.join(HERE, "stubtest_allowlist.txt")], tmp_path)
    assert code == 0, output


def test_type_checkers_see_the_types(tmp_path):
    (tmp_path / "client.py").write_text(textwrap.dedent("""\
        import numpy as np
        import numpy.typing as npt
        import morvane

        page = np.full((20, 20), 200, np.uint8)
        white: npt.NDArray[np.bool_] = morvane.binarize(page, (0, 0, 10, 10), contrast=3)
        class Scan:  # another imaging library's page
            @property
            def __array_interface__(self) -> dict[str, object]:
                return page.__array_interface__
        rows, stride = morvane.binarize_packed(Scan())
        record = morvane.analyze(page, region=(0, 0, 8, 8))
        cuts: list[morvane.Cut] = record["rowCuts"]
        otsu: int = record["thresholds"]["beforeContrast"]["global"]
        tolerance: int = record["blockTolerance"]
        mask: npt.NDArray[np.uint8] = morvane.binarize(page, dtype=np.uint8)
        flags: npt.NDArray[np.bool_] = morvane.binarize(page, dtype=np.bool_)
        colour = np.zeros((20, 20, 3), np.float32)
        morvane.analyze(colour, channels="bgr")
        wide: npt.NDArray[np.bool_] = morvane.binarize(np.zeros((9, 9), np.uint16))
        morvane.binarize(page, channels="rgba")  # wrong
        wrong_type: npt.NDArray[np.bool_] = morvane.binarize(page, dtype=np.uint8)  # wrong
        freed: int = morvane.release_buffers()
        morvane.write("m.png", mask)
        record["histogramTypeName"] == "smooth"
        record["pixel_count"]  # wrong
        version: str = morvane.__version__
        morvane.binarize(page, contrast="5")  # wrong
        morvane.binarize(page, region=(0, 0, 5))  # wrong
        spread: npt.NDArray[np.bool_] = morvane.binarize(page, threads=4)
        morvane.binarize_packed(page, threads="2")  # wrong
        morvane.binarise(page)  # wrong
        pages: list[morvane.Page] = morvane.read(b"P5 1 1 255 x")
        written: list[str] = morvane.write("x.tif", [morvane.binarize(p.gray) for p in pages])
        report: morvane.Report = morvane.binarize_file("in.png", None, (0, 0, 8, 8), format="pdf")
        code: int = morvane.BadImageError.exit_code + report.pages
        morvane.write("x.gif", morvane.binarize(pages[0].gray), format="gif")  # wrong
        """))
    wrong = [str(n) for n, line in enumerate((tmp_path / "client.py").read_text().splitlines(), 1)
             if line.endswith("# wrong")]
    code, output = run_mypy(["mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                             "--ignore-missing-imports", "client.py"], tmp_path)
    errors = [line.split(":")[1] for line in output.splitlines() if ": error:" in line]
    # Exactly the wrong calls, and nothing in the package itself.
    assert (code, errors) == (1, wrong), output


def installed_distribution():
    if os.environ.get("MORVANE_EXPECT_INSTALLED") != "1":
        pytest.skip("the package under test is a build tree's copy, not an installed wheel")
    return importlib.metadata.distribution("morvane")


def test_installed_wheel_metadata():
    dist = installed_distribution()
    assert dist.version == morvane.__version__
    assert dist.metadata["Requires-Dist"] == "numpy"
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        opening = " ".join(f.read().split("\n\n")[1].split())
    assert opening.startswith(dist.metadata["Summary"])
    assert dist.metadata["Description-Content-Type"] == "text/markdown"
    assert dist.metadata.get_payload().startswith("# Morvane")


def test_installed_wheel_files_and_location():
    dist = installed_distribution()
    files = {str(f) for f in dist.files
             if str(f).startswith("morvane/") and "__pycache__" not in str(f)}
    native = sysconfig.get_config_var("EXT_SUFFIX")
    assert files == {"morvane/__init__.py", "morvane/_native.pyi", "morvane/py.typed",
                     "morvane/_native" + native}
    assert morvane._native.__file__ == str(dist.locate_file("morvane/_native" + native))
    # Imported from the venv it was installed into, not from the tree's
    # python/ or a build's modules/.
    assert sys.prefix != sys.base_prefix
    assert os.path.dirname(os.path.dirname(morvane.__file__)) in site.getsitepackages()
    assert os.path.commonpath([morvane.__file__, sys.prefix]) == sys.prefix
