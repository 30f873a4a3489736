#!/usr/bin/env bash
# How one page's time goes with the threads it is spread over: the morvane
# command on a file of synthetic A4 pages (2480 x 3508, 8.7 MP; 16 of them)
# and one of 35 MP pages (7000 x 5000; 4 of them), PGM in and PBM out, one
# job whose pages are each spread over the threads, at -j 1 ... THREADS.
# Each figure is the median of RUNS runs timed from outside the command, per
# page (the process's start shared by the pages), the thread counts taking
# turns so that a change of load falls on all of them alike. With --loaded, a
# batch of the same command keeps every core busy meanwhile, as another
# user's run would. The default thread count of the command (no -j) is the
# last row. A page is spread over no more threads than it pays for (a thread
# per 2 MP, at most 8: docs/cli.md), so that the rows past that count show
# the same work.
#
#   bash bench/page_threads.sh [--loaded] [BUILD_DIR] [THREADS] [RUNS]
#
# BUILD_DIR (default build/release) must hold cli/morvane and
# bench/morvane_bench_pages.
set -euo pipefail
loaded=0
if [ "${1:-}" = "--loaded" ]; then loaded=1; shift; fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
most=${2:-$(nproc)}
runs=${3:-9}
tool=$build/cli/morvane
work=$(mktemp -d)
load_pid=
cleanup() {
  # The loading loop stops after the batch it is in.
  if [ -n "$load_pid" ]; then touch "$work/stop"; wait "$load_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/a4" "$work/big" "$work/load"
"$build/bench/morvane_bench_pages" "$work/a4" 16
"$build/bench/morvane_bench_pages" "$work/big" 4 7000 5000
"$build/bench/morvane_bench_pages" "$work/load" 16
# A PGM file may hold several images, one after the other.
cat "$work/a4"/page-*.pgm >"$work/a4.pgm"
cat "$work/big"/page-*.pgm >"$work/big.pgm"
declare -A pages=([a4]=16 [big]=4)

if [ "$loaded" -eq 1 ]; then
  # Every core busy with other files, until the measurement ends.
  ( while [ ! -e "$work/stop" ]; do "$tool" -q "$work/load" -o "$work/load-out/" --format pbm; done ) &
  load_pid=$!
  sleep 1
fi

now() { date +%s%N; }
# One timed run, in microseconds per page of the file ($1).
timed() {
  local count=$1 start end
  shift
  start=$(now)
  "$tool" -q "$@" --format pbm -o /dev/null
  end=$(now)
  echo $(( (end - start) / 1000 / count ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); loaded by another run: $loaded"
for page in a4 big; do
  input=$work/$page.pgm
  declare -A times=()
  for ((r = 0; r < runs; r++)); do
    for ((j = 1; j <= most; j++)); do times[$j]+="$(timed "${pages[$page]}" -j "$j" "$input") "; done
    times[default]+="$(timed "${pages[$page]}" "$input") "
  done
  one=$(tr ' ' '\n' <<<"${times[1]}" | grep . | median)
  echo "$page: threads, median ms a page, against -j 1"
  for key in $(seq 1 "$most") default; do
    m=$(tr ' ' '\n' <<<"${times[$key]}" | grep . | median)
    awk -v k="$key" -v m="$m" -v one="$one" 'BEGIN { printf "  %-7s %7.1f  %.2f\n", k, m / 1000, m / one }'
  done
  unset times
done
