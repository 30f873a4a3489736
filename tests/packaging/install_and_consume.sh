#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds a tiny C consumer
# against it twice: with find_package(Morvane) and with pkg-config.
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

mkdir -p "$work/consumer"
cat > "$work/consumer/main.c" <<'C'
#include <morvane.h>
#include <stdio.h>
int main(void) {
    static uint8_t image[8 * 8];
    static uint8_t out[4 * 8];
    for (int i = 0; i < 64; ++i) image[i] = (uint8_t)(i * 4);
    int32_t r = Table_Bina_Ex(image, 8, 8, 0, 0, 8, 8, out, sizeof out, 4, 0);
    int32_t bad = Table_Bina_Ex(image, 8, 8, 0, 0, 4, 8, out, sizeof out, 4, 0);
    printf("%d %d\n", r, bad);
    return (r == RESULT_OK && bad == RESULT_BAD_ARGUMENT) ? 0 : 1;
}
C
cat > "$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Morvane REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE Morvane::morvane)
CM
cmake -S "$work/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

libdir=$(dirname "$(find "$work/prefix" -name morvane.pc)")
export PKG_CONFIG_PATH="$libdir"
cc -o "$work/pc-consumer" "$work/consumer/main.c" $(pkg-config --cflags --libs morvane)
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pc-consumer"
echo "install and consume: ok"
