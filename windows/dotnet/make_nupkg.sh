#!/usr/bin/env bash
# Makes the NuGet package Morvane.Net.<version>.nupkg, laid out as packages
# with native libraries are:
#   lib/netstandard2.0/Morvane.Net.dll (+ .xml)   the managed wrapper
#   runtimes/win-x86/native/Morvane.dll           the kit's DLLs (stripped)
#   runtimes/win-x64/native/Morvane.dll
#   runtimes/linux-x64/native/libmorvane.so.1     the Linux libraries, stripped
#   runtimes/linux-arm64/native/libmorvane.so.1
#   LICENSE.txt, THIRD_PARTY_NOTICES.txt, CHANGELOG.md, Morvane.Net.nuspec
#   make_nupkg.sh KIT_DIR LIBMORVANE_X86_64 LIBMORVANE_AARCH64 OUT_DIR
# KIT_DIR is the unpacked Windows kit (make_kit.sh leaves it beside its zip);
# the two libraries are built libmorvane.so.<version> files. Prints the
# package's path.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kit=$(realpath "$1")
lib_x64=$(realpath "$2")
lib_arm64=$(realpath "$3")
out=$(realpath -m "$4")
version=$(sed -n 's/^#define MORVANE_VERSION_STRING "\(.*\)"$/\1/p' "$kit/include/morvane_version.h")
[ -n "$version" ] || { echo "no version in $kit/include/morvane_version.h" >&2; exit 1; }

stage="$out/Morvane.Net.$version"
package="$out/Morvane.Net.$version.nupkg"
rm -rf "$stage" "$package"
mkdir -p "$stage/lib/netstandard2.0" "$stage/_rels"
cp "$kit/dotnet/Morvane.Net.dll" "$kit/dotnet/Morvane.Net.xml" "$stage/lib/netstandard2.0/"
for rid in win-x86:x86 win-x64:x64; do
  mkdir -p "$stage/runtimes/${rid%%:*}/native"
  cp "$kit/${rid##*:}/Morvane.dll" "$stage/runtimes/${rid%%:*}/native/"
done
mkdir -p "$stage/runtimes/linux-x64/native" "$stage/runtimes/linux-arm64/native"
strip --strip-unneeded -o "$stage/runtimes/linux-x64/native/libmorvane.so.1" "$lib_x64"
aarch64-linux-gnu-strip --strip-unneeded -o "$stage/runtimes/linux-arm64/native/libmorvane.so.1" "$lib_arm64"
cp "$kit/LICENSE.txt" "$kit/THIRD_PARTY_NOTICES.txt" "$kit/CHANGELOG.md" "$stage/"
sed "s/@VERSION@/$version/" "$here/Morvane.Net.nuspec" >"$stage/Morvane.Net.nuspec"

# The Open Packaging Conventions parts that NuGet writes into every package.
cat >"$stage/[Content_Types].xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="xml" ContentType="application/octet" />
  <Default Extension="txt" ContentType="application/octet" />
  <Default Extension="md" ContentType="application/octet" />
  <Default Extension="1" ContentType="application/octet" />
</Types>
XML
cat >"$stage/_rels/.rels" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Morvane.Net.nuspec" Id="R1" />
</Relationships>
XML

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage" -exec touch -h -d @"$epoch" {} +
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | zip -X -q -D "$package" -@)
echo "$package"
