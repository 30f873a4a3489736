#!/usr/bin/env bash
# Builds the thread tests of tests/reliability alone with ThreadSanitizer
# (build/tsan) and runs them: concurrent calls of Table_Bina_Ex, one page
# spread over a thread pool, several calls sharing one pool, and the pool
# itself must show no data race. The ASan + UBSan build of scripts/test.sh
# runs everything else.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
bash scripts/install-deps.sh fuzz core
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_TSAN=ON -DMORVANE_WERROR=ON \
  -DMORVANE_BUILD_CLI=OFF -DMORVANE_BUILD_PYTHON=OFF -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$(nproc)" --target morvane_thread_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/reliability/morvane_thread_tests
