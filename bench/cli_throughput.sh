#!/usr/bin/env bash
# Batch throughput of the morvane command: pages per second on a folder of
# synthetic A4 pages (PGM in), with -j 1, 2, 4 and every core, writing PBM
# (the cheapest encoder: a copy of the bits), PNG and Group 4 TIFF, so that
# the PNG and TIFF rows less the PBM row are what libpng and libtiff take to
# encode the pages. Each figure is the best of a few runs of
# the whole batch, timed from outside the command.
#
#   bash bench/cli_throughput.sh [BUILD_DIR] [PAGE_COUNT]
#
# BUILD_DIR (default build/bench) must hold cli/morvane and
# bench/morvane_bench_pages; bench/run.sh builds both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
cores=$(nproc)
count=${2:-$(( cores * 4 < 16 ? 16 : (cores * 4 > 64 ? 64 : cores * 4) ))}
runs=${MORVANE_BENCH_RUNS:-3}
tool=$build/cli/morvane
pages_tool=$build/bench/morvane_bench_pages

if [ ! -x "$tool" ]; then
  echo "cli_throughput: $tool not found (build the morvane command first); skipped" >&2
  exit 0
fi
if [ ! -x "$pages_tool" ]; then
  echo "cli_throughput: $pages_tool not found" >&2
  exit 1
fi

work=$build/cli-throughput
pages=$work/pages
if [ "$(ls "$pages"/page-*.pgm 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$pages"
  mkdir -p "$pages"
  "$pages_tool" "$pages" "$count"
fi
inputs=("$pages"/page-*.pgm)

now() { date +%s.%N; }

# Prints the best wall time of $runs runs of one batch, in seconds.
best_time() {
  local jobs=$1 format=$2 best="" start end t
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    start=$(now)
    "$tool" -q -j "$jobs" --format "$format" -o "$work/out/" "${inputs[@]}"
    end=$(now)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  written=$(ls "$work/out" | wc -l)
  if [ "$written" -ne "$count" ]; then
    echo "cli_throughput: -j $jobs wrote $written of $count pages" >&2
    exit 1
  fi
  echo "$best"
}

job_counts=(1 2 4)
[ "$cores" -gt 4 ] && job_counts+=("$cores")
echo "Batch throughput of the morvane command: $count A4 pages 2480x3508 (PGM in), best of $runs runs, $cores cores"
printf '  %-6s %-6s %10s %12s %9s\n' "-j" "out" "seconds" "pages/s" "speed-up"
for format in pbm png tiff; do
  single=""
  for jobs in "${job_counts[@]}"; do
    t=$(best_time "$jobs" "$format")
    rate=$(awk -v n="$count" -v t="$t" 'BEGIN { printf "%.3f", n / t }')
    [ -z "$single" ] && single=$rate
    printf '  %-6s %-6s %10.2f %12.2f %8.2fx\n' "$jobs" "$format" "$t" "$rate" \
      "$(awk -v r="$rate" -v s="$single" 'BEGIN { printf "%.3f", r / s }')"
  done
done
rm -rf "$work/out"
