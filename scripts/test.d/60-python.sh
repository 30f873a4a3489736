#!/usr/bin/env bash
# The Python module's own code (page copies of any strides, bit unpacking,
# argument parsing) under AddressSanitizer and UBSan: an instrumented build of
# the module, loaded into Debian's interpreter with the sanitizer runtimes
# preloaded. The plain-build suite runs from ctest in the release build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
bash scripts/install-deps.sh core python
build=build/python-asan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=ON \
      -DMORVANE_PYTHON_UNDER_SANITIZER=ON -DMORVANE_BUILD_CLI=OFF -DMORVANE_BUILD_BENCH=OFF \
      >/dev/null
cmake --build "$build" -j "$(nproc)" --target morvane_python morvane_python_testheap morvane
runtimes="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
# Leak checking is off: the interpreter itself keeps memory until exit.
PYTHONPATH="$root/$build/python/modules:$root/$build/python/testheap" \
MORVANE_LIBRARY="$root/$build/src/libmorvane.so" \
PYTHONDONTWRITEBYTECODE=1 \
LD_PRELOAD="$runtimes" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python/test_binding.py
