#!/usr/bin/env bash
# Builds and runs every test: the release build, the ASan + UBSan build, and
# each extra suite in scripts/test.d/ (in name order). The builds here turn
# the warnings of the targets with the stricter set into errors
# (MORVANE_WERROR).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== release build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== ASan + UBSan build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=ON -DMORVANE_WERROR=ON \
      -DMORVANE_BUILD_BENCH=OFF -DMORVANE_BUILD_PYTHON=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

for suite in scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $(basename "$suite")"
  bash "$suite"
done
echo "all test suites passed"
