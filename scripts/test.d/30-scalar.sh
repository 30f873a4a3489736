#!/usr/bin/env bash
# The library with every inner loop in its plain form (MORVANE_SIMD=OFF,
# build/scalar): the whole core suite, golden outputs included, must pass as
# it does with the vector forms, so both give the same bits.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
cmake -S . -B build/scalar -DCMAKE_BUILD_TYPE=Release -DMORVANE_SIMD=OFF -DMORVANE_WERROR=ON \
      -DMORVANE_BUILD_CLI=OFF -DMORVANE_BUILD_PYTHON=OFF -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/scalar -j "$(nproc)"
ctest --test-dir build/scalar --output-on-failure -j "$(nproc)"
