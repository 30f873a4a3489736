#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time -f %M) of the morvane
# command on hostile files: headers that claim pages of a gigabyte and more
# from a few bytes, the same six at once, eight large TIFF pages, and N
# workers on large pages under two memory budgets.
#     bash bench/hostile_memory.sh            # builds build/release if needed
#     MORVANE_BUILD=build/other bash bench/hostile_memory.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh core cli
build=${MORVANE_BUILD:-build/release}
if [ ! -x "$build/cli/morvane" ] || [ ! -x "$build/cli/tests/morvane_cli_fixtures" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j "$(nproc)" --target morvane_cli morvane_cli_fixtures >/dev/null
fi
morvane=$build/cli/morvane
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fix" "$work/out"
"$build/cli/tests/morvane_cli_fixtures" "$work/fix"

# measure LABEL COMMAND...: one line with the peak in MB, the time and the exit code.
measure() {
    local label=$1
    shift
    local code=0
    /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || code=$?
    read -r kb seconds < <(tail -n 1 "$work/time")
    printf '%-58s %8.1f MB %6.2f s  exit %d\n' "$label" "$(awk -v kb="$kb" 'BEGIN { print kb / 1024 }')" "$seconds" "$code"
}

echo "== one file each, default budget"
for f in claim.png claim_interlaced16.png claim.tif claim_pages.tif claim.jpg claim_progressive.jpg claim.pgm damaged.jpg; do
    measure "$f ($(stat -c %s "$work/fix/$f") bytes)" "$morvane" -q "$work/fix/$f" -o "$work/out/x.tif"
done
measure "/dev/zero, --memory 64" "$morvane" -q /dev/zero --memory 64 -o "$work/out/z.tif"

echo "== six header-only files, -j 6"
measure "claim.png, claim_interlaced16.png, claim.tif, ..." "$morvane" -q -j 6 \
    "$work/fix/claim.png" "$work/fix/claim_interlaced16.png" "$work/fix/claim.tif" \
    "$work/fix/claim_pages.tif" "$work/fix/claim_progressive.jpg" "$work/fix/claim.pgm" -o "$work/out/six/"

echo "== eight TIFF pages of 8192 x 8192 ($(stat -c %s "$work/fix/big_pages.tif") bytes), one job"
measure "big_pages.tif" "$morvane" -q "$work/fix/big_pages.tif" -o "$work/out/big.tif"

echo "== N jobs of big_pages.tif (a page: $((8192 * 8192 / 1048576)) MP)"
for n in 1 2 4 8; do
    inputs=()
    for i in $(seq 1 "$n"); do
        ln -sf "$work/fix/big_pages.tif" "$work/fix/big$i.tif"
        inputs+=("$work/fix/big$i.tif")
    done
    for budget in 256 1024; do
        measure "-j $n, --memory $budget" "$morvane" -q -j "$n" --memory "$budget" "${inputs[@]}" -o "$work/out/n$n-$budget/"
    done
done
