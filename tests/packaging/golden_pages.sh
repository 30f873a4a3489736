#!/usr/bin/env bash
# Builds tests/packaging/golden_pages.cpp with the machine's compiler and
# writes the golden pages as PGM files, with their list pages.txt, into OUT_DIR.
# GENERATED_INCLUDE is a build folder's include/ (morvane_version.h).
#   golden_pages.sh SOURCE_DIR GENERATED_INCLUDE OUT_DIR
set -euo pipefail
source_dir=$1
generated=$2
out=$3
mkdir -p "$out"
c++ -std=c++17 -O2 -Wall -Wextra -Werror -ffp-contract=off -I "$source_dir/tests" \
  -I "$source_dir/src" -I "$source_dir/include" -I "$generated" "$source_dir/tests/packaging/golden_pages.cpp" \
  -o "$out/golden_pages"
"$out/golden_pages" "$out"
