#!/usr/bin/env bash
# Batch throughput of the morvane command: pages per second on a folder of
# synthetic A4 pages, with -j 1, 2, 4 and every core: PGM in, writing PBM
# (the cheapest encoder: a copy of the bits), PNG and Group 4 TIFF; then the
# same pages as gray PNG and as Group 4 TIFF in, writing PBM, and gray PNG in
# writing Group 4 TIFF. Each figure is
# the best of a few runs of the whole batch, timed from outside the command.
# Beside them, the time libpng and libtiff take alone to decode and encode
# the same pages (bench/morvane_bench_codecs), and what the command's rows
# at -j 1 spend beyond PGM to PBM, a page.
#
#   bash bench/cli_throughput.sh [BUILD_DIR] [PAGE_COUNT]
#
# MORVANE_BENCH_CONTRAST=N (or auto) passes --contrast to every run; unset,
# the command's default (auto). The pages the command writes itself (the
# TIFF input rows) are black and white, which auto writes as they are.
#
# BUILD_DIR (default build/bench) must hold cli/morvane and
# bench/morvane_bench_pages (and bench/morvane_bench_codecs for the codec
# lines); bench/run.sh builds them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
cores=$(nproc)
count=${2:-$(( cores * 4 < 16 ? 16 : (cores * 4 > 64 ? 64 : cores * 4) ))}
runs=${MORVANE_BENCH_RUNS:-3}
contrast_option=()
[ -n "${MORVANE_BENCH_CONTRAST:-}" ] && contrast_option=(--contrast "$MORVANE_BENCH_CONTRAST")
tool=$build/cli/morvane
pages_tool=$build/bench/morvane_bench_pages
codecs_tool=$build/bench/morvane_bench_codecs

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
# The same pages as Group 4 TIFF (the command's own output) and, when the
# codec benchmark is built, as gray PNG.
tiff_pages=$work/tiff-pages
if [ "$(ls "$tiff_pages"/page-*.tif 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$tiff_pages"
  "$tool" -q --format tiff -o "$tiff_pages/" "${inputs[@]}"
fi
png_pages=$work/png-pages
if [ -x "$codecs_tool" ] && [ "$(ls "$png_pages"/page-*.png 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$png_pages"
  mkdir -p "$png_pages"
  "$codecs_tool" --write-png "$png_pages" "$count"
fi

# The same pages as gray JPEG files, and those JPEGs as the pages of one
# scanned PDF (each page one DCT image over an A4 box at 300 dpi, as a
# scanner writes it), for the scanned-PDF row against the JPEG row.
jpeg_pages=$work/jpeg-pages
scan_pdf=$work/scan-pdf/scan.pdf
if [ -x "$codecs_tool" ] && [ "$(ls "$jpeg_pages"/page-*.jpg 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$jpeg_pages" "$work/scan-pdf"
  mkdir -p "$jpeg_pages"
  "$codecs_tool" --write-jpeg "$jpeg_pages" "$count"
fi
if [ -d "$jpeg_pages" ] && [ ! -f "$scan_pdf" ]; then
  mkdir -p "$work/scan-pdf"
  python3 - "$scan_pdf" "$jpeg_pages"/page-*.jpg <<'PY'
import sys
out, files = sys.argv[1], sys.argv[2:]
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(len(files))) +
           b"] /Count %d >>" % len(files)]
for i, name in enumerate(files):
    data = open(name, "rb").read()
    n = 3 + 3 * i
    content = b"q 595.2 0 0 841.92 0 0 cm /Im0 Do Q"
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2 841.92] "
                   b"/Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>" % (n + 1, n + 2))
    objects.append(b"<< /Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceGray "
                   b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(data) + data +
                   b"\nendstream")
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
body, offsets = b"%PDF-1.4\n", []
for i, o in enumerate(objects):
    offsets.append(len(body))
    body += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(body)
body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
body += b"".join(b"%010d 00000 n \n" % o for o in offsets)
body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(out, "wb").write(body)
PY
fi
# The bundled sample form (1240 x 1754, gray PNG), as many copies as pages.
sample_pages=$work/sample-pages
if [ -f "$root/samples/form.png" ] &&
  [ "$(ls "$sample_pages"/sample-*.png 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$sample_pages"
  mkdir -p "$sample_pages"
  for i in $(seq -w 1 "$count"); do cp "$root/samples/form.png" "$sample_pages/sample-$i.png"; done
fi

now() { date +%s.%N; }

# Prints the best wall time of $runs runs of one batch, in seconds.
best_time() {
  local jobs=$1 format=$2 best="" start end t
  shift 2
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    start=$(now)
    "$tool" -q -j "$jobs" "${contrast_option[@]}" --format "$format" -o "$work/out/" "$@"
    end=$(now)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  written=$(ls "$work/out" | wc -l)
  # One PDF holds every page.
  if [ "$format" = pdf ]; then written=$(( written == 1 ? count : 0 )); fi
  if [ "$written" -ne "$count" ]; then
    echo "cli_throughput: -j $jobs wrote $written of $count pages" >&2
    exit 1
  fi
  echo "$best"
}

job_counts=(1 2 4)
[ "$cores" -gt 4 ] && job_counts+=("$cores")
echo "Batch throughput of the morvane command: $count A4 pages 2480x3508, best of $runs runs, $cores cores, contrast ${MORVANE_BENCH_CONTRAST:-auto (the default)}"
printf '  %-6s %-6s %-6s %10s %12s %9s\n' "-j" "in" "out" "seconds" "pages/s" "speed-up"
declare -A single_ms
rows() {
  local in=$1 format=$2 single="" jobs t rate
  shift 2
  for jobs in "${job_counts[@]}"; do
    t=$(best_time "$jobs" "$format" "$@")
    rate=$(awk -v n="$count" -v t="$t" 'BEGIN { printf "%.3f", n / t }')
    if [ -z "$single" ]; then
      single=$rate
      single_ms[$in-$format]=$(awk -v n="$count" -v t="$t" 'BEGIN { printf "%.2f", 1000 * t / n }')
    fi
    printf '  %-6s %-6s %-6s %10.2f %12.2f %8.2fx\n' "$jobs" "$in" "$format" "$t" "$rate" \
      "$(awk -v r="$rate" -v s="$single" 'BEGIN { printf "%.3f", r / s }')"
  done
}
for format in pbm png tiff; do rows pgm "$format" "${inputs[@]}"; done
rows tiff pbm "$tiff_pages"/page-*.tif
if [ -d "$png_pages" ]; then
  rows png pbm "$png_pages"/page-*.png
  rows png tiff "$png_pages"/page-*.png
fi
if [ -f "$scan_pdf" ]; then
  rows jpeg tiff "$jpeg_pages"/page-*.jpg
  rows scan pdf "$scan_pdf"
fi
[ -d "$sample_pages" ] && rows sample pbm "$sample_pages"/sample-*.png
rm -rf "$work/out"
if [ -n "${single_ms[scan-pdf]:-}" ]; then
  echo "Scanned PDF to Group 4 PDF at -j 1: ${single_ms[scan-pdf]} ms a page, $(awk \
    -v a="${single_ms[scan-pdf]}" -v b="${single_ms[jpeg-tiff]}" 'BEGIN { printf "%.2f", a / b }') x the same JPEGs as files to Group 4 TIFF (${single_ms[jpeg-tiff]} ms)"
fi

if [ ! -x "$codecs_tool" ]; then
  echo "cli_throughput: $codecs_tool not built; no codec times" >&2
  exit 0
fi
declare -A codec
while read -r name ms; do codec[$name]=$ms; done < <("$codecs_tool" "$count" "$runs")
beyond() {  # the command's ms a page at -j 1 beyond PGM to PBM
  awk -v a="${single_ms[$1]:-0}" -v b="${single_ms[pgm-pbm]}" 'BEGIN { printf "%.2f", a - b }'
}
echo "The codecs alone on the same pages (bench/morvane_bench_codecs), ms a page, beside what"
echo "the command at -j 1 takes beyond its PGM to PBM row (${single_ms[pgm-pbm]} ms a page):"
printf '  %-34s %8s   %-22s %8s\n' "libpng or libtiff alone" "ms" "command, -j 1" "ms"
printf '  %-34s %8.2f   %-22s %8.2f\n' "libpng: decode gray 8-bit" "${codec[png_decode_gray8]}" \
  "png in, pbm out" "$(beyond png-pbm)"
printf '  %-34s %8.2f   %-22s %8.2f\n' "libpng: encode 1-bit" "${codec[png_encode_1bit]}" \
  "pgm in, png out" "$(beyond pgm-png)"
printf '  %-34s %8.2f   %-22s %8.2f\n' "libtiff: encode Group 4" "${codec[tiff_g4_encode]}" \
  "pgm in, tiff out" "$(beyond pgm-tiff)"
printf '  %-34s %8.2f   %-22s %8.2f\n' "libtiff: decode Group 4" "${codec[tiff_g4_decode]}" \
  "tiff in, pbm out" "$(beyond tiff-pbm)"
if [ -n "${codec[reader_png_decode_gray8]:-}" ]; then
  echo "The command's own PNG reader and writer alone on the same pages, ms a page:"
  printf '  %-34s %8.2f\n' "reader: decode gray 8-bit" "${codec[reader_png_decode_gray8]}"
  printf '  %-34s %8.2f\n' "writer: encode 1-bit" "${codec[writer_png_encode_1bit]}"
fi
if [ -n "${single_ms[png-tiff]:-}" ]; then
  echo "PNG to Group 4 TIFF at -j 1: ${single_ms[png-tiff]} ms a page, $(awk \
    -v a="${single_ms[png-tiff]}" -v b="${codec[png_decode_gray8]}" 'BEGIN { printf "%.2f", a / b }') x libpng's decode alone"
fi
