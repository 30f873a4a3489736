#!/usr/bin/env bash
# The Python package twice over. First the module's own code (page copies of
# any strides, bit unpacking, argument parsing, the file functions over the
# command's code) under AddressSanitizer and UBSan: an instrumented build of the module, loaded into Debian's
# interpreter with the sanitizer runtimes preloaded. Then the package as a
# user gets it: a wheel built offline by `pip wheel` from the tree, installed
# into a fresh venv, and the whole Python suite run against that install from
# outside the tree, the command of the same build as the reference for its
# files. The plain-build suite runs from ctest in the release build.
source "$(dirname "${BASH_SOURCE[0]}")/lib/suite.bash"
bash scripts/install-deps.sh core cli pdf python
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}

build=$(realpath -m "${MORVANE_PYTHON_ASAN_BUILD:-build/python-asan}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=ON \
      -DMORVANE_PYTHON_UNDER_SANITIZER=ON -DMORVANE_BUILD_BENCH=OFF \
      >/dev/null
cmake --build "$build" -j "$jobs" --target morvane_python morvane_python_testheap morvane
runtimes="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
# Leak checking is off: the interpreter itself keeps memory until exit.
PYTHONPATH="$build/python/modules:$build/python/testheap" \
MORVANE_LIBRARY="$build/src/libmorvane.so" \
PYTHONDONTWRITEBYTECODE=1 \
LD_PRELOAD="$runtimes" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python/test_binding.py \
  tests/python/test_files.py

echo "== Python package: wheel, venv, suite against the install"
package=$(realpath -m "${MORVANE_PACKAGE_BUILD_DIR:-build/python-package-test}")
rm -rf "$package/dist" "$package/venv"
# The same CMake build serves the wheel and, with tests on, the reference
# library and the test-heap twin that the suite needs beside the install.
# The machine's own pip configuration (indexes, extra wheel folders) is left
# out, so that only the tree and Debian's packages take part.
export PIP_CONFIG_FILE=/dev/null PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1
MORVANE_PACKAGE_BUILD_DIR="$package" MORVANE_CMAKE_ARGS="-DBUILD_TESTING=ON" \
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  /usr/bin/python3 -m pip wheel -q --no-build-isolation --no-deps -w "$package/dist" .
cmake --build "$package" -j "$jobs" --target morvane morvane_python_testheap morvane_cli
# The wheel's metadata: the MIT licence, with the licence, the notices and
# the GPL text under which the native module as a whole goes out.
wheel=$(ls "$package"/dist/morvane-*.whl)
/usr/bin/python3 - "$wheel" <<'PY'
import sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
names = wheel.namelist()
info = next(n.split("/")[0] for n in names if n.endswith(".dist-info/METADATA"))
metadata = wheel.read(f"{info}/METADATA").decode()
missing = [f for f in ("LICENSE", "THIRD_PARTY_NOTICES", "GPL-3.0.txt") if f"{info}/{f}" not in names]
if "License: MIT" not in metadata.splitlines() or missing:
    sys.exit(f"FAIL: the wheel's metadata has no 'License: MIT' or lacks {missing}")
print(f"wheel: License: MIT, {info} holds the licence, the notices and the GPL text")
PY
/usr/bin/python3 -m venv --system-site-packages "$package/venv"
"$package/venv/bin/python" -m pip install -q "$package"/dist/morvane-*.whl
# From a folder outside the tree, so that nothing of the tree is on sys.path
# but the tests' own folder.
outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT
cd "$outside"
PYTHONPATH="$package/python/testheap" \
MORVANE_LIBRARY="$package/src/libmorvane.so" \
MORVANE_CLI="$package/cli/morvane" \
MORVANE_EXPECT_INSTALLED=1 \
PYTHONDONTWRITEBYTECODE=1 \
timeout 900 "$package/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python"
