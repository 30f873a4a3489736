#!/usr/bin/env bash
# Builds the library and the morvane command, then binarizes the bundled
# sample form (samples/form.png, a ruled A4 form at 150 dpi with shaded cells)
# into out/sample/: the 1-bit page, its Group 4 TIFF, the analysis as JSON and
# an overlay of the detected rules and cells.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh core cli pdf

cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DMORVANE_BUILD_BENCH=OFF -DMORVANE_BUILD_PYTHON=OFF -DMORVANE_BUILD_FUZZ=OFF >/dev/null
cmake --build build/sample -j "$(nproc)" --target morvane_cli

out=out/sample
mkdir -p "$out"
tool=build/sample/cli/morvane
"$tool" samples/form.png -o "$out/form-bw.png" \
        --explain "$out/form.json" --overlay "$out/form-overlay.png"
"$tool" -q samples/form.png -o "$out/form-bw.tif"

echo "binarized samples/form.png:"
for f in "$out"/form-bw.png "$out"/form-bw.tif "$out"/form.json "$out"/form-overlay.png; do
  printf '  %-28s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done

# The command is built, not installed: say where it is and how to reach it by
# name, since every example after this one types plain `morvane`.
echo
echo "the morvane command is $root/$tool"
echo "put it on the PATH of this shell with:"
echo "  export PATH=\"$root/build/sample/cli:\$PATH\""
