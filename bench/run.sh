#!/usr/bin/env bash
# The one command for the performance figures: installs what the benchmarks
# need (OpenCV included, for the side-by-side program), builds a Release tree
# in build/bench, runs every measurement and prints a summary. Full logs and
# the suite's JSON go to build/bench/results/.
#
#   bash bench/run.sh            everything (about 5 minutes on 2 cores; the sweep now reaches 100 MP)
#   bash bench/run.sh --quick    fewer repetitions, no full Google Benchmark sweep
#
# The Python module's calls are timed beside the C call in their own build
# (bench/python_speed.py). The PASS/FAIL lines compare with the performance targets; they are
# information, not a test: the script fails only when something does not
# build or a program does not run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
quick=0
[ "${1:-}" = "--quick" ] && quick=1
build=build/bench
results=$build/results
jobs=$(nproc)

bash scripts/install-deps.sh
if ! bash scripts/install-deps.sh optional/opencv; then
  echo "bench/run.sh: OpenCV could not be installed; the side-by-side program is skipped" >&2
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_BENCH=ON \
      -DMORVANE_BUILD_PYTHON=OFF -DBUILD_TESTING=OFF > /dev/null
cmake --build "$build" -j "$jobs" > "$build/build.log" 2>&1 || {
  tail -40 "$build/build.log" >&2
  exit 1
}
mkdir -p "$results"

machine="$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //') ($jobs cores), $(uname -sr)"
echo "== machine: $machine"

if [ -x "$build/bench/morvane_bench_opencv" ]; then
  echo "== side by side with OpenCV"
  "$build/bench/morvane_bench_opencv" $([ $quick = 1 ] && echo 11) | tee "$results/side_by_side.txt"
else
  echo "== side by side: not built (OpenCV not found)" | tee "$results/side_by_side.txt"
fi

echo "== stages and time per megapixel"
"$build/bench/morvane_bench_report" $([ $quick = 1 ] && echo --quick) | tee "$results/report.txt"

echo "== contrast chosen per page (auto) against one call"
"$build/bench/morvane_bench_contrast" $([ $quick = 1 ] && echo --quick) | tee "$results/contrast.txt"

echo "== peak heap"
"$build/bench/morvane_bench_heap" | tee "$results/heap.txt"

if [ $quick = 0 ] && [ -x "$build/bench/morvane_bench" ]; then
  echo "== Google Benchmark suite (every stage, every size; log in $results/suite.txt)"
  "$build/bench/morvane_bench" --benchmark_out="$results/suite.json" \
    --benchmark_out_format=json > "$results/suite.txt" 2>&1
  grep -E '^(Table_Bina_Ex|PreparedPage|edge_marking|block_stage)/' "$results/suite.txt" || true
fi

echo "== batch throughput of the morvane command (its default, --contrast auto)"
bash bench/cli_throughput.sh "$root/$build" | tee "$results/cli.txt"
echo "== the same at --contrast 0 (one library call a page)"
MORVANE_BENCH_CONTRAST=0 bash bench/cli_throughput.sh "$root/$build" | tee "$results/cli-contrast0.txt"

echo "== the Python module beside the C call (log of its build in $results/python-build.log)"
# Its own Release build: the module needs the command's code and pybind11,
# which the tree above leaves out.
python_build=build/bench-python
if cmake -S . -B "$python_build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_BENCH=OFF \
       -DBUILD_TESTING=OFF > "$results/python-build.log" 2>&1 &&
   cmake --build "$python_build" -j "$jobs" --target morvane morvane_python \
       >> "$results/python-build.log" 2>&1 &&
   [ -d "$python_build/python/modules/morvane" ]; then
  /usr/bin/python3 bench/python_speed.py "$python_build" $([ $quick = 1 ] && echo 11) |
    tee "$results/python.txt"
else
  echo "the Python module did not build (pybind11-dev missing?); skipped" | tee "$results/python.txt"
fi

echo
echo "== summary ($machine)"
grep -h -E '^(PASS|FAIL):' "$results/side_by_side.txt" "$results/report.txt" \
  "$results/contrast.txt" "$results/heap.txt" "$results/python.txt" || true
grep -h -E '^  (A4 |trials per page)' "$results/contrast.txt" || true
grep -h -E '^  (Table_Bina_Ex \(whole|Table_Bina_Ex.s page|cv::|memcpy|ratios)' \
  "$results/side_by_side.txt" || true
grep -h -E '^  [0-9]+x[0-9]+ +[0-9.]+ +(2\^20|none) ' "$results/report.txt" || true
grep -h -E '^A4 (scan|flat): prepare ' "$results/report.txt" || true
grep -h -E '^  A4 (scan|flat) +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+$' "$results/report.txt" || true
for figures in cli cli-contrast0; do
  head -n1 "$results/$figures.txt"
  grep -h -E '^  (1|[0-9]+) +(pgm|sample) +pbm ' "$results/$figures.txt" || true
done
echo "full logs: $results/"
