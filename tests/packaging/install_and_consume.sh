#!/usr/bin/env bash
# Installs a configured build twice, with `cmake --install --prefix` into a
# temporary prefix and staged with DESTDIR under its own prefix (with
# CMAKE_INSTALL_PREFIX=/usr on Debian that is a multiarch library folder,
# lib/<triplet>), and builds a tiny C consumer against each copy with
# find_package(Morvane) and with pkg-config. Each consumer prints the
# header's version, which must equal the version of the project() line, of
# pkg-config --modversion and of the CMake package.
#   install_and_consume.sh SOURCE_DIR BUILD_DIR
# With --tree, only builds the consumers against a tree installed otherwise
# (a package unpacked under ROOT, or installed into the system with ROOT /usr):
#   install_and_consume.sh SOURCE_DIR --tree NAME ROOT
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(Morvane VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in $source_dir/CMakeLists.txt" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }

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
    printf("%d %d %d.%d.%d %s\n", r, bad, MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR,
           MORVANE_VERSION_PATCH, MORVANE_VERSION_STRING);
    return (r == RESULT_OK && bad == RESULT_BAD_ARGUMENT) ? 0 : 1;
}
C
cat > "$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(Morvane REQUIRED)
file(WRITE "${CMAKE_BINARY_DIR}/package-version" "${Morvane_VERSION}")
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE Morvane::morvane)
CM

consume() {  # name, root of the installed tree (its prefix)
  local name=$1 root=$2 pc libdir
  pc=$(find "$root"/lib* -path '*/pkgconfig/morvane.pc' 2>/dev/null | head -1)
  [ -n "$pc" ] || fail "$name: no morvane.pc under $root"
  local expected="1 -2 $version $version"

  cmake -S "$work/consumer" -B "$work/$name-cmake" -DCMAKE_PREFIX_PATH="$root" >/dev/null
  cmake --build "$work/$name-cmake" >/dev/null
  [ "$(cat "$work/$name-cmake/package-version")" = "$version" ] ||
    fail "$name: CMake package version $(cat "$work/$name-cmake/package-version"), not $version"
  [ "$("$work/$name-cmake/consumer")" = "$expected" ] ||
    fail "$name: the CMake consumer printed '$("$work/$name-cmake/consumer")', not '$expected'"

  export PKG_CONFIG_PATH="$(dirname "$pc")"
  # A .pc written for the system prefix names absolute folders; a staged
  # copy of it is read as pkg-config reads a sysroot.
  local pc_prefix
  pc_prefix=$(sed -n 's/^prefix=//p' "$pc")
  unset PKG_CONFIG_SYSROOT_DIR
  case "$pc_prefix" in
    '${pcfiledir}'*) ;;
    "$root") ;;
    /*)
      if [ "${root%"$pc_prefix"}" = "$root" ]; then
        # Installed with --prefix away from the one its .pc names for good.
        echo "$name: consumed through CMake; its morvane.pc names $pc_prefix, not this tree"
        return 0
      fi
      export PKG_CONFIG_SYSROOT_DIR="${root%"$pc_prefix"}" ;;
  esac
  [ "$(pkg-config --modversion morvane)" = "$version" ] ||
    fail "$name: pkg-config --modversion gives $(pkg-config --modversion morvane), not $version"
  [ -f "$(pkg-config --variable=includedir morvane)/morvane.h" ] ||
    fail "$name: pkg-config's includedir $(pkg-config --variable=includedir morvane) holds no morvane.h"
  libdir=$(pkg-config --variable=libdir morvane)
  # shellcheck disable=SC2046  # the flags are words
  cc -o "$work/$name-pc-consumer" "$work/consumer/main.c" $(pkg-config --cflags --libs morvane) ||
    fail "$name: cannot build against pkg-config --cflags --libs morvane"
  [ "$(LD_LIBRARY_PATH="$libdir" "$work/$name-pc-consumer")" = "$expected" ] ||
    fail "$name: the pkg-config consumer did not print '$expected'"
  echo "$name: consumed through CMake and pkg-config ($(realpath -m --relative-to="$root" "$libdir"))"
}

if [ "$build_dir" = --tree ]; then
  consume "$3" "$4"
  exit 0
fi

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
consume prefix "$work/prefix"

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
DESTDIR="$work/stage" cmake --install "$build_dir" >/dev/null
consume destdir "$work/stage$prefix"
echo "install and consume: ok"
