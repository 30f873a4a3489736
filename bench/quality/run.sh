#!/usr/bin/env bash
# The quality report: builds the morvane command (and the Python module, for
# in-process times), installs the peers (OpenCV, scikit-image, matplotlib),
# scores the library and the peers on the contest pages and on generated
# forms, and writes out/quality/report.md with its figures and CSV files.
#
#   bash bench/quality/run.sh            about 3 minutes on 2 cores
#   bash bench/quality/run.sh --quick    one form per kind, contrast in steps of 25
#   bash bench/quality/run.sh --study    the study of the contrast chosen per page
#                                        (every contrast -50 ... 0; out/quality-study/study.md)
#
# Other options go to quality.py: --out DIR, --dibco DIR, --jobs N, and
# --docs docs/images, which rewrites the README's pictures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=${MORVANE_QUALITY_BUILD:-build/quality}

bash scripts/install-deps.sh core cli python
bash scripts/install-deps.sh optional/quality

study=()
args=()
for a in "$@"; do
  if [ "$a" = "--study" ]; then study=(--study "$root/$build/bench/morvane_contrast_study" \
                                      --out out/quality-study)
  else args+=("$a"); fi
done

# The bench folder only for the study program.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DMORVANE_BUILD_BENCH=$([ ${#study[@]} -gt 0 ] && echo ON || echo OFF) \
      -DMORVANE_BUILD_FUZZ=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target morvane_cli > /dev/null
if [ ${#study[@]} -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target morvane_contrast_study > /dev/null
fi
# Without the module the report still runs; the library then has no
# in-process time.
cmake --build "$build" -j "$(nproc)" --target morvane_python > /dev/null 2>&1 ||
  echo "bench/quality: the Python module did not build; library times come from the command" >&2

PYTHONPATH="$root/$build/python/modules" PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg \
  /usr/bin/python3 bench/quality/quality.py --cli "$root/$build/cli/morvane" "${study[@]}" \
  "${args[@]}"
