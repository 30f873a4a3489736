# What the suites of scripts/test.d share; each sources this file first
# (scripts/test.sh runs only the *.sh files beside this folder).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
cd "$root"
jobs=$(nproc)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# require_tools LIST TOOL...: stops unless every tool is on the PATH, naming
# the package list of scripts/packages/ that brings it.
require_tools() {
  local list=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "missing $tool: run 'bash scripts/install-deps.sh $list'" >&2
      exit 1
    }
  done
}

# The version of the project() line, the one place the project keeps it.
project_version() {
  sed -n 's/^project(Morvane VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# compare_runs REFERENCE RUN WHAT: every file the test host wrote in RUN must
# equal the reference's byte for byte (results.txt holds one line per call).
compare_runs() {
  if ! diff -r -q "$1" "$2"; then
    fail "$3: outputs differ from $(basename "$1")"
    diff "$1/results.txt" "$2/results.txt" | head -20 >&2 || true
  fi
}
