#!/usr/bin/env bash
# Makes the Windows kit, one zip: both DLLs, stripped, with their debug
# information beside them (Morvane.dll.debug, named by the DLL's debug
# link), their import libraries for MinGW (libmorvane.dll.a) and for
# Microsoft's linker (Morvane.lib, made with llvm-dlltool from Morvane.def),
# the .def, the headers, the two C example hosts, the .NET assembly
# Morvane.Net.dll (built with mono's mcs) with its source, the Delphi unit,
# the licence, the third-party notices, the changelog and a README.
#   make_kit.sh BUILD_I686 BUILD_X86_64 OUT_DIR
# The build folders are mingw-w64 builds with the DLL target built (as
# scripts/test.d/50-windows.sh makes them). Prints the zip's path; the
# unpacked kit stays beside it (OUT_DIR/Morvane-<version>-windows/).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build_x86=$(realpath "$1")
build_x64=$(realpath "$2")
out=$(realpath -m "$3")
command -v llvm-dlltool >/dev/null || { echo "missing llvm-dlltool (Debian package llvm)" >&2; exit 1; }
command -v zip >/dev/null || { echo "missing zip (Debian package zip)" >&2; exit 1; }
command -v mcs >/dev/null || { echo "missing mcs (Debian package mono-mcs)" >&2; exit 1; }

header="$build_x86/include/morvane_version.h"
version=$(sed -n 's/^#define MORVANE_VERSION_STRING "\(.*\)"$/\1/p' "$header")
[ -n "$version" ] || { echo "no version in $header" >&2; exit 1; }
cmp -s "$header" "$build_x64/include/morvane_version.h" ||
  { echo "the two builds are of different versions" >&2; exit 1; }

name="Morvane-$version-windows"
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/include" "$stage/examples" "$stage/dotnet" "$stage/delphi"
cp "$root/include/morvane.h" "$header" "$stage/include/"
cp "$root/windows/Morvane.def" "$stage/"
cp "$root/windows/examples/minimal_host.c" "$root/windows/examples/linked_host.c" "$stage/examples/"
# Text files with Windows line ends.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
sed "s/@VERSION@/$version/" "$here/README.txt" >"$stage/README.txt.lf"
crlf "$stage/README.txt.lf" "$stage/README.txt" && rm "$stage/README.txt.lf"
crlf "$root/LICENSE" "$stage/LICENSE.txt"
crlf "$root/THIRD_PARTY_NOTICES" "$stage/THIRD_PARTY_NOTICES.txt"
crlf "$root/CHANGELOG.md" "$stage/CHANGELOG.md"
crlf "$root/windows/delphi/Morvane.pas" "$stage/delphi/Morvane.pas"

# The .NET assembly: .NET Standard 2.0's APIs only, against mscorlib alone.
sed "s/@VERSION@/$version/" "$root/windows/dotnet/Morvane.cs" >"$stage/dotnet/Morvane.cs"
mcs -target:library -optimize+ -warnaserror+ -nostdlib -lib:/usr/lib/mono/4.5 -r:mscorlib.dll -deterministic \
  -doc:"$stage/dotnet/Morvane.Net.xml" -out:"$stage/dotnet/Morvane.Net.dll" "$stage/dotnet/Morvane.cs" >/dev/null

declare -A triplet=([x86]=i686-w64-mingw32 [x64]=x86_64-w64-mingw32)
#     kit folder  build folder  llvm-dlltool machine
for entry in "x86 $build_x86 i386" "x64 $build_x64 i386:x86-64"; do
  read -r folder build machine <<<"$entry"
  mkdir -p "$stage/$folder"
  # The DLL without its DWARF, which goes to Morvane.dll.debug beside it;
  # the DLL's .gnu_debuglink names that file and holds its CRC.
  objcopy=${triplet[$folder]}-objcopy
  "$objcopy" --only-keep-debug "$build/src/Morvane.dll" "$stage/$folder/Morvane.dll.debug"
  (cd "$stage/$folder" && "$objcopy" --strip-all --add-gnu-debuglink=Morvane.dll.debug \
     "$build/src/Morvane.dll" Morvane.dll)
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
