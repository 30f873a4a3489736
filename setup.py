"""The wheel's build: the project's own CMake build of the Python module,
whose native part is packed with the package's Python files (python/morvane/).
Static metadata is in pyproject.toml; the version comes from the project()
line of the top CMakeLists.txt and the summary from README.md's first
sentence, so that neither is kept twice.

Environment:
  MORVANE_PACKAGE_BUILD_DIR  the CMake build folder (default build/python-package)
  MORVANE_CMAKE_ARGS         more arguments for CMake's configure step
  CMAKE_BUILD_PARALLEL_LEVEL build jobs (default: every core)
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("MORVANE_PACKAGE_BUILD_DIR") or ROOT / "build" / "python-package")


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    call = re.search(r"\bproject\s*\(\s*Morvane\b([^)]*)\)", text)
    version = call and re.search(r"\bVERSION\s+([0-9]+(?:\.[0-9]+)*)", call.group(1))
    if not version:
        sys.exit("setup.py: no project(Morvane VERSION ...) in CMakeLists.txt")
    return version.group(1)


def readme_summary():
    """The README's first sentence that is not a heading."""
    for paragraph in (ROOT / "README.md").read_text(encoding="utf-8").split("\n\n"):
        text = " ".join(paragraph.split())
        if text and not text.startswith(("#", "!", "<", "`", "|")):
            return text.split(". ")[0].rstrip(".") + "."
    sys.exit("setup.py: README.md has no opening paragraph")


class CMakeBuild(build_ext):
    """Configures and builds the module's CMake target, then takes the built
    native module as the extension."""

    def build_extension(self, ext):
        cache = BUILD / "CMakeCache.txt"
        if cache.is_file():
            home = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$",
                             cache.read_text(encoding="utf-8", errors="replace"), re.M)
            if home and Path(home.group(1)).resolve() != ROOT:
                sys.exit(f"setup.py: {BUILD} is the build folder of another tree "
                         f"({home.group(1)}); remove it or set MORVANE_PACKAGE_BUILD_DIR")
        configure = ["cmake", "-S", str(ROOT), "-B", str(BUILD),
                     "-DCMAKE_BUILD_TYPE=Release",
                     "-DMORVANE_BUILD_PYTHON=ON", "-DMORVANE_BUILD_CLI=ON",
                     "-DMORVANE_BUILD_BENCH=OFF", "-DBUILD_TESTING=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        configure += shlex.split(os.environ.get("MORVANE_CMAKE_ARGS", ""))
        build = ["cmake", "--build", str(BUILD), "--target", "morvane_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["-j", str(os.cpu_count() or 1)]
        try:
            subprocess.run(configure, check=True)
            subprocess.run(build, check=True)
        except FileNotFoundError:
            sys.exit("setup.py: cmake not found (Debian package cmake)")
        except subprocess.CalledProcessError as e:
            sys.exit(f"setup.py: {shlex.join(e.cmd)} failed (exit {e.returncode})")
        name = Path(self.get_ext_filename(ext.name)).name
        built = BUILD / "python" / "modules" / "morvane" / name
        if not built.is_file():
            sys.exit(f"setup.py: CMake built no {built}; is pybind11-dev installed?")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# setuptools' own work folders go beside the CMake build, not into the tree.
(BUILD / "setuptools").mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    description=readme_summary(),
    package_dir={"": "python"},
    packages=["morvane"],
    package_data={"morvane": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("morvane._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD / "setuptools")},
             "egg_info": {"egg_base": str(BUILD / "setuptools")}},
)
