#!/usr/bin/env bash
# Makes the Windows kit, one zip: both DLLs, their import libraries for
# MinGW (libmorvane.dll.a) and for Microsoft's linker (Morvane.lib, made
# with llvm-dlltool from Morvane.def), the .def, the headers, the two C
# example hosts and a README.
#   make_kit.sh BUILD_I686 BUILD_X86_64 OUT_DIR
# The build folders are mingw-w64 builds with the DLL target built (as
# scripts/test.d/50-windows.sh makes them). Prints the zip's path.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build_x86=$1
build_x64=$2
out=$3
command -v llvm-dlltool >/dev/null || { echo "missing llvm-dlltool (Debian package llvm)" >&2; exit 1; }
command -v zip >/dev/null || { echo "missing zip (Debian package zip)" >&2; exit 1; }

header="$build_x86/include/morvane_version.h"
version=$(sed -n 's/^#define MORVANE_VERSION_STRING "\(.*\)"$/\1/p' "$header")
[ -n "$version" ] || { echo "no version in $header" >&2; exit 1; }
cmp -s "$header" "$build_x64/include/morvane_version.h" ||
  { echo "the two builds are of different versions" >&2; exit 1; }

name="Morvane-$version-windows"
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/include" "$stage/examples"
cp "$root/include/morvane.h" "$header" "$stage/include/"
cp "$root/windows/Morvane.def" "$stage/"
cp "$root/windows/examples/minimal_host.c" "$root/windows/examples/linked_host.c" "$stage/examples/"
sed "s/@VERSION@/$version/" "$here/README.txt" | sed 's/$/\r/' >"$stage/README.txt"

#     kit folder  build folder  llvm-dlltool machine
for entry in "x86 $build_x86 i386" "x64 $build_x64 i386:x86-64"; do
  read -r folder build machine <<<"$entry"
  mkdir -p "$stage/$folder"
  cp "$build/src/Morvane.dll" "$stage/$folder/"
  cp "$build/src/libMorvane.dll.a" "$stage/$folder/libmorvane.dll.a"
  llvm-dlltool -m "$machine" -d "$root/windows/Morvane.def" -D Morvane.dll \
    -l "$stage/$folder/Morvane.lib"
done

# Fixed times (the last commit's) and order, so that the same files give the
# same zip.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage" -exec touch -h -d @"$epoch" {} +
(cd "$out" && find "$name" | LC_ALL=C sort | zip -X -q -D "$name.zip" -@)
echo "$out/$name.zip"
