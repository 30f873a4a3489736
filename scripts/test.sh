#!/usr/bin/env bash
# Builds and runs the tests: the release build, the ASan + UBSan build, and
# each extra suite in scripts/test.d/ (in name order). The builds here turn
# the warnings of the targets with the stricter set into errors
# (MORVANE_WERROR).
#
#   bash scripts/test.sh                 every suite, in order
#   bash scripts/test.sh release tsan    only those suites, in the order given
#   bash scripts/test.sh --list          the suites' names, one a line
#
# A suite of scripts/test.d/ is named by its file name without the number
# and the extension: 20-tsan.sh is "tsan". Exit status: 0 when every suite
# run passed, 2 on an unknown suite or option, else the failing suite's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)

# The suite name of a scripts/test.d file.
suite_name() {
  local name
  name=$(basename "$1" .sh)
  echo "${name#[0-9]*-}"
}

# Every suite, in the order a full run takes them.
all_suites() {
  echo release
  echo asan
  local file
  for file in scripts/test.d/*.sh; do
    [ -e "$file" ] && suite_name "$file"
  done
}

# The file of a scripts/test.d suite.
suite_file() {
  local file
  for file in scripts/test.d/*.sh; do
    if [ -e "$file" ] && [ "$(suite_name "$file")" = "$1" ]; then
      echo "$file"
      return 0
    fi
  done
  return 1
}

run_release() {
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON
  cmake --build build/release -j "$jobs"
  ctest --test-dir build/release --output-on-failure -j "$jobs"
}

run_asan() {
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=ON \
        -DMORVANE_WERROR=ON -DMORVANE_BUILD_BENCH=OFF -DMORVANE_BUILD_PYTHON=OFF
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs"
}

known=$(all_suites)
suites=()
for arg in "$@"; do
  case $arg in
    --list)
      echo "$known"
      exit 0
      ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
      exit 0
      ;;
    -*)
      echo "test.sh: unknown option $arg (see --help)" >&2
      exit 2
      ;;
    *)
      if ! grep -qx -- "$arg" <<<"$known"; then
        echo "test.sh: no suite named $arg (bash scripts/test.sh --list names them)" >&2
        exit 2
      fi
      suites+=("$arg")
      ;;
  esac
done
if [ ${#suites[@]} -eq 0 ]; then
  mapfile -t suites <<<"$known"
fi

bash scripts/install-deps.sh
for suite in "${suites[@]}"; do
  echo "== $suite"
  case $suite in
    release) run_release ;;
    asan) run_asan ;;
    *) bash "$(suite_file "$suite")" ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "all test suites passed"
else
  echo "test suites passed: ${suites[*]}"
fi
