#!/usr/bin/env bash
# Morvane.dll for 32-bit and 64-bit Windows: cross-builds both with mingw-w64,
# checks their build flags, machine code, import and export tables, runs the
# test host and the C examples under Wine (headless) and compares every output
# byte with the Linux reference; reads back each DLL's version resource under
# Wine; makes the Windows kit (build/windows-kit), checks its stripped DLLs
# and their separate debug files, runs the test host against them and links
# a host against its Morvane.lib with lld-link; makes the NuGet package and
# runs a C# program through it under mono on the golden pages, against the
# command's outputs, and the Delphi unit through Free Pascal on the same
# pages. Exits non-zero on any difference or error.
#
# Needs the packages of scripts/packages/windows.txt, and for the NuGet
# package's Linux libraries and the command it is compared with those of
# core, cli, pdf and arm64 (scripts/install-deps.sh installs them); installs
# nothing itself. Build folders: build/windows-*.
source "$(dirname "${BASH_SOURCE[0]}")/lib/suite.bash"

require_tools windows i686-w64-mingw32-g++ x86_64-w64-mingw32-g++ i686-w64-mingw32-objdump \
  x86_64-w64-mingw32-objdump i686-w64-mingw32-dlltool x86_64-w64-mingw32-dlltool \
  wine wineboot wineserver llvm-dlltool llvm-nm zip unzip i686-w64-mingw32-objcopy \
  x86_64-w64-mingw32-objcopy mcs mono fpc
# The NuGet package carries the ARM64 Linux library too.
require_tools arm64 aarch64-linux-gnu-g++ aarch64-linux-gnu-strip

options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMORVANE_BUILD_CLI=OFF
         -DMORVANE_BUILD_PYTHON=OFF -DMORVANE_BUILD_BENCH=OFF -DMORVANE_BUILD_FUZZ=OFF
         -DMORVANE_WERROR=ON)
declare -A triplet=([i686]=i686-w64-mingw32 [x86_64]=x86_64-w64-mingw32)

echo "-- building Morvane.dll (i686, x86_64) and the Linux reference"
for arch in i686 x86_64; do
  cmake -S . -B "build/windows-$arch" "${options[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" >/dev/null
  cmake --build "build/windows-$arch" -j "$jobs" \
        --target morvane_dll_host morvane_example_loaded morvane_example_linked \
        morvane_version_info >/dev/null
done
# The Linux reference, with the command, whose outputs the managed wrapper's
# are compared with.
cmake -S . -B build/windows-linux "${options[@]}" -DMORVANE_BUILD_DLL_REFERENCE=ON \
      -DMORVANE_BUILD_CLI=ON >/dev/null
cmake --build build/windows-linux -j "$jobs" --target morvane_dll_reference morvane morvane_cli >/dev/null
cmake -S . -B build/windows-arm64 "${options[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" >/dev/null
cmake --build build/windows-arm64 -j "$jobs" --target morvane >/dev/null

# Every library source is compiled without contracted multiply-adds, and on
# 32-bit x86 with SSE2 doubles. (CMake writes one "command" line, then one
# "file" line per entry.)
check_flags() {  # compile_commands.json, required flags...
  local db=$1; shift
  awk -v flags="$*" '
    /"command":/ { command = $0 }
    /"file":/ && /\/src\// {
      n = split(flags, f, " ")
      for (i = 1; i <= n; ++i)
        if (index(command, " " f[i] " ") == 0) { print $0 " lacks " f[i]; bad = 1 }
      ++count
    }
    END { if (count == 0) { print "no library sources in " FILENAME; bad = 1 } exit bad }' "$db"
}
check_flags build/windows-i686/compile_commands.json -ffp-contract=off -msse2 -mfpmath=sse ||
  fail "i686 library sources miss a floating-point flag"
check_flags build/windows-x86_64/compile_commands.json -ffp-contract=off ||
  fail "x86_64 library sources miss a floating-point flag"

# No x87 arithmetic in the 32-bit library code: loads, stores and integer
# conversions through the x87 unit are exact, but an add, multiply, divide or
# square root there would round differently from SSE2.
x87=$(find build/windows-i686/src/CMakeFiles -name '*.obj' -print0 |
      xargs -0 i686-w64-mingw32-objdump -d --no-show-raw-insn |
      awk -F'\t' 'NF >= 2 { split($2, m, " "); print m[1] }' |
      grep -E '^(fi?(add|sub|subr|mul|div|divr)(p|s|l|ll)?|fsqrt|fprem1?|fscale|frndint|fsin|fcos|fsincos|fptan|fpatan|fyl2x(p1)?|f2xm1)$' |
      sort | uniq -c || true)
[ -z "$x87" ] || fail "x87 arithmetic in the 32-bit library: $x87"

# The 64-bit DLL holds AVX2 code, whose spill slots the compiler cannot align
# on the Windows stack: no aligned vector move may be left in it, and the
# AVX2 forms must be there.
code=$(x86_64-w64-mingw32-objdump -d --no-show-raw-insn build/windows-x86_64/src/Morvane.dll)
aligned=$(grep -cE '\s(v?movdqa(32|64)?|v?movap[sd])\s' <<<"$code" || true)
[ "$aligned" = 0 ] || fail "x86_64: $aligned aligned vector moves in Morvane.dll"
grep -q ymm <<<"$code" || fail "x86_64: no AVX2 code in Morvane.dll"

# Imports: system DLLs only. Exports: exactly Table_Bina_Ex, undecorated.
for arch in i686 x86_64; do
  dll="build/windows-$arch/src/Morvane.dll"
  table=$("${triplet[$arch]}-objdump" -p "$dll")
  imports=$(awk '/DLL Name:/ { print $3 }' <<<"$table")
  [ -n "$imports" ] || fail "$arch: no import table read from $dll"
  while read -r name; do
    [ -n "$name" ] || continue
    case "${name,,}" in
      kernel32.dll | msvcrt.dll | ntdll.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
      *) fail "$arch: Morvane.dll imports $name" ;;
    esac
  done <<<"$imports"
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                 on && /^\t\[/ { print $NF; next }
                 on { on = 0 }' <<<"$table")
  [ "$exports" = "Table_Bina_Ex" ] || fail "$arch: exports are [$(echo $exports)], not [Table_Bina_Ex]"
  [ -f "build/windows-$arch/src/libMorvane.dll.a" ] || fail "$arch: no import library libMorvane.dll.a"
done

# A host's own import library, made from the shipped .def, links and runs.
for arch in i686 x86_64; do
  dir="build/windows-$arch/windows"
  "${triplet[$arch]}-dlltool" -d windows/Morvane.def -D Morvane.dll -l "$dir/libMorvane-from-def.a"
  "${triplet[$arch]}-gcc" -std=c11 -Wall -Wextra -Werror -I include -I "build/windows-$arch/include" -static \
    windows/examples/linked_host.c "$dir/libMorvane-from-def.a" -o "$dir/linked_host_def.exe" ||
    fail "$arch: cannot link a host against an import library made from Morvane.def"
done

# Wine, headless, in a prefix of its own; the first run creates it.
export WINEPREFIX="$root/build/windows-wine"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
unset WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- creating the Wine prefix"
  timeout 300 wineboot --init </dev/null >"$root/build/windows-wineboot.log" 2>&1 ||
    { echo "wineboot failed; see build/windows-wineboot.log" >&2; exit 1; }
fi
run_wine() {  # folder, program, arguments...
  local dir=$1; shift
  (cd "$dir" && timeout 300 wine "$@" </dev/null 2>>"$root/build/windows-wine.log")
}

echo "-- running the test hosts"
runs="$root/build/windows-runs"
rm -rf "$runs"
mkdir -p "$runs/linux"
build/windows-linux/windows/morvane_dll_reference "$runs/linux" || fail "Linux reference"
for arch in i686 x86_64; do
  mkdir -p "$runs/$arch"
  dir="build/windows-$arch/windows"
  run_wine "$dir" morvane_dll_host.exe "$(realpath --relative-to="$dir" "$runs/$arch")" ||
    fail "$arch: test host under Wine"
  run_wine "$dir" morvane_example_loaded.exe >/dev/null || fail "$arch: minimal_host.c example"
  run_wine "$dir" morvane_example_linked.exe || fail "$arch: linked_host.c against libMorvane.dll.a"
  run_wine "$dir" linked_host_def.exe >/dev/null || fail "$arch: linked_host.c against the .def import library"
done

echo "-- comparing outputs with the Linux reference"
count=$(find "$runs/linux" -name '*.out' | wc -l)
[ "$count" -gt 0 ] || fail "the Linux reference wrote no outputs"
for arch in i686 x86_64; do
  compare_runs "$runs/linux" "$runs/$arch" "$arch"
done

echo "-- version resources"
version=$(project_version)
expected="FileVersion (fixed): $version.0
ProductVersion (fixed): $version.0
FileType: DLL
FileDescription: Morvane: binarization of scanned forms and tables
FileVersion: $version
ProductName: Morvane
ProductVersion: $version
OriginalFilename: Morvane.dll"
for arch in i686 x86_64; do
  dir="build/windows-$arch/windows"
  shown=$(run_wine "$dir" morvane_version_info.exe Morvane.dll | tr -d '\r') ||
    fail "$arch: cannot read the version resource of Morvane.dll"
  [ "$shown" = "$expected" ] || { fail "$arch: the version resource reads"; echo "$shown" >&2; }
done

echo "-- the Windows kit"
kit=$(bash windows/kit/make_kit.sh build/windows-i686 build/windows-x86_64 build/windows-kit)
listing=$(unzip -Z1 "$kit")
name=$(basename "$kit" .zip)
for file in README.txt LICENSE.txt THIRD_PARTY_NOTICES.txt CHANGELOG.md Morvane.def \
            include/morvane.h include/morvane_version.h \
            examples/minimal_host.c examples/linked_host.c \
            dotnet/Morvane.Net.dll dotnet/Morvane.Net.xml dotnet/Morvane.cs delphi/Morvane.pas \
            x86/Morvane.dll x86/Morvane.dll.debug x86/Morvane.lib x86/libmorvane.dll.a \
            x64/Morvane.dll x64/Morvane.dll.debug x64/Morvane.lib x64/libmorvane.dll.a; do
  grep -qx "$name/$file" <<<"$listing" || fail "the kit lacks $file"
done
kit_dir="build/windows-kit/unpacked"
rm -rf "$kit_dir" && mkdir -p "$kit_dir" && unzip -q "$kit" -d "$kit_dir"
kit_dir="$kit_dir/$name"
for pair in "LICENSE.txt LICENSE" "THIRD_PARTY_NOTICES.txt THIRD_PARTY_NOTICES" "CHANGELOG.md CHANGELOG.md"; do
  read -r shipped source <<<"$pair"
  tr -d '\r' <"$kit_dir/$shipped" | cmp -s - "$source" || fail "the kit's $shipped is not $source"
done
# The examples speak of the kit's folders, not of the source tree's.
grep -nE 'windows/|build/' "$kit_dir/examples/"*.c && fail "the kit's examples name folders of the source tree"
# The shipped DLLs carry no DWARF: it lies beside each in Morvane.dll.debug,
# which the DLL's debug link names with its CRC. They are the tested DLLs
# otherwise: the test host runs against each below.
for entry in "x86 i686" "x64 x86_64"; do
  read -r folder arch <<<"$entry"
  dll="$kit_dir/$folder/Morvane.dll"
  # grep -c reads all the listing (grep -q could leave objdump a SIGPIPE).
  "${triplet[$arch]}-objdump" -h "$dll" | grep -c ' \.debug_' >/dev/null && fail "$folder/Morvane.dll holds debug sections"
  "${triplet[$arch]}-objdump" -h "$kit_dir/$folder/Morvane.dll.debug" | grep -c ' \.debug_info' >/dev/null ||
    fail "$folder/Morvane.dll.debug holds no debug information"
  link=$("${triplet[$arch]}-objdump" -s -j .gnu_debuglink "$dll" |
         awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5 && i <= NF; ++i) if ($i ~ /^[0-9a-f]+$/ && length($i) <= 8) printf "%s", $i }')
  crc=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' \
        "$kit_dir/$folder/Morvane.dll.debug")
  # The section: the file name, its NUL and padding to 4 bytes (17 + 3), the
  # CRC little-endian.
  want="$(printf 'Morvane.dll.debug' | od -An -v -tx1 | tr -d ' \n')000000${crc:6:2}${crc:4:2}${crc:2:2}${crc:0:2}"
  [ "$link" = "$want" ] || fail "$folder/Morvane.dll's debug link is $link, not $want"
  size=$(stat -c %s "$dll")
  [ "$size" -lt "$(stat -c %s "build/windows-$arch/src/Morvane.dll")" ] || fail "$folder/Morvane.dll is not smaller than the built one"
  dir="build/windows-kit/host-$folder"
  rm -rf "$dir" "$runs/kit-$arch" && mkdir -p "$dir" "$runs/kit-$arch"
  cp "build/windows-$arch/windows/morvane_dll_host.exe" "$dll" "$dir/"
  run_wine "$dir" morvane_dll_host.exe "$(realpath --relative-to="$dir" "$runs/kit-$arch")" ||
    fail "$folder: test host against the kit's DLL under Wine"
  compare_runs "$runs/linux" "$runs/kit-$arch" "the kit's $folder/Morvane.dll"
  echo "kit: $folder/Morvane.dll $size bytes, debug information apart, outputs as the Linux reference's"
done
# Morvane.lib: the import symbols Microsoft's linker looks for (a leading
# underscore on 32-bit x86, none on x64), and the DLL they import from.
declare -A symbol=([x86]=_Table_Bina_Ex [x64]=Table_Bina_Ex)
declare -A target=([x86]=i686-pc-windows-msvc [x64]=x86_64-pc-windows-msvc)
declare -A kit_arch=([x86]=i686 [x64]=x86_64)
for folder in x86 x64; do
  members=$(llvm-nm "$kit_dir/$folder/Morvane.lib" 2>/dev/null)
  for wanted in "${symbol[$folder]}" "__imp_${symbol[$folder]}"; do
    grep -qE " T $wanted\$| I $wanted\$| [A-Z] $wanted\$" <<<"$members" ||
      fail "$folder/Morvane.lib has no symbol $wanted"
  done
  grep -q "Morvane.dll" <<<"$(strings "$kit_dir/$folder/Morvane.lib")" ||
    fail "$folder/Morvane.lib does not name Morvane.dll"
done
if command -v lld-link >/dev/null && command -v clang >/dev/null; then
  # A host linked with the Microsoft linking model against Morvane.lib alone,
  # run beside the kit's DLL.
  for folder in x86 x64; do
    dir="build/windows-kit/link-$folder"
    mkdir -p "$dir"
    clang --target="${target[$folder]}" -ffreestanding -fno-stack-protector -O1 -Wall -Wextra -Werror \
      -I "$kit_dir/include" -c windows/kit/msvc_link_check.c -o "$dir/link_check.obj" &&
    lld-link /nologo /entry:kit_main /subsystem:console /nodefaultlib \
      "$dir/link_check.obj" "$kit_dir/$folder/Morvane.lib" /out:"$dir/link_check.exe" ||
      { fail "$folder: cannot link a host against Morvane.lib with lld-link"; continue; }
    cp "$kit_dir/$folder/Morvane.dll" "$dir/"
    run_wine "$dir" link_check.exe || fail "$folder: the host linked against Morvane.lib fails under Wine"
  done
  echo "kit: $(basename "$kit"), Morvane.lib linked with lld-link and run for x86 and x64"
else
  echo "kit: $(basename "$kit"), Morvane.lib checked with llvm-nm (no lld-link or clang to link with)"
fi

echo "-- the NuGet package and the managed wrapper under mono"
nupkg=$(bash windows/dotnet/make_nupkg.sh "build/windows-kit/$name" build/windows-linux/src/libmorvane.so."$version" \
        build/windows-arm64/src/libmorvane.so."$version" build/windows-kit)
nuget_dir=build/windows-kit/nuget
rm -rf "$nuget_dir" && mkdir -p "$nuget_dir" && unzip -q "$nupkg" -d "$nuget_dir"
for file in Morvane.Net.nuspec '[Content_Types].xml' _rels/.rels LICENSE.txt THIRD_PARTY_NOTICES.txt CHANGELOG.md \
            lib/netstandard2.0/Morvane.Net.dll runtimes/win-x86/native/Morvane.dll \
            runtimes/win-x64/native/Morvane.dll runtimes/linux-x64/native/libmorvane.so.1 \
            runtimes/linux-arm64/native/libmorvane.so.1; do
  [ -f "$nuget_dir/$file" ] || fail "the NuGet package lacks $file"
done
grep -q '<license type="expression">MIT</license>' "$nuget_dir/Morvane.Net.nuspec" ||
  fail "the .nuspec carries no MIT licence expression"
grep -q "<version>$version</version>" "$nuget_dir/Morvane.Net.nuspec" || fail "the .nuspec is not of version $version"
cmp -s "$nuget_dir/runtimes/win-x86/native/Morvane.dll" "$kit_dir/x86/Morvane.dll" &&
  cmp -s "$nuget_dir/runtimes/win-x64/native/Morvane.dll" "$kit_dir/x64/Morvane.dll" ||
  fail "the NuGet package's DLLs are not the kit's"
file -b "$nuget_dir/runtimes/linux-arm64/native/libmorvane.so.1" | grep -c 'ARM aarch64' >/dev/null ||
  fail "runtimes/linux-arm64/native/libmorvane.so.1 is not an ARM64 library"
# A C# program through the package's assembly and its linux-x64 library:
# the golden pages as the command writes them, and the refused calls as
# the documented exceptions.
cs_dir=build/windows-kit/csharp
rm -rf "$cs_dir" && mkdir -p "$cs_dir/out" "$cs_dir/command"
bash tests/packaging/golden_pages.sh "$root" build/windows-linux/include "$cs_dir/pages"
mcs -optimize+ -warnaserror+ -r:"$nuget_dir/lib/netstandard2.0/Morvane.Net.dll" -out:"$cs_dir/GoldenTest.exe" \
  windows/dotnet/GoldenTest.cs >/dev/null || fail "the C# test does not build against the package's assembly"
MONO_PATH="$nuget_dir/lib/netstandard2.0" LD_LIBRARY_PATH="$nuget_dir/runtimes/linux-x64/native" \
  timeout 300 mono "$cs_dir/GoldenTest.exe" "$cs_dir/pages" "$cs_dir/out" || fail "the C# test under mono"
while read -r page x y w h contrast; do
  build/windows-linux/cli/morvane -q "$cs_dir/pages/$page.pgm" --region "$x,$y,$w,$h" --contrast="$contrast" \
    -o "$cs_dir/command/$page.pbm" || fail "the command on $page"
  cmp -s "$cs_dir/out/$page.pbm" "$cs_dir/command/$page.pbm" || fail "$page: the C# output differs from the command's"
done <"$cs_dir/pages/pages.txt"
python3 tests/packaging/golden_check.py tests/data/golden "$cs_dir/pages/pages.txt" "$cs_dir/out" \
  "the managed wrapper" || fail "the managed wrapper's outputs differ from the golden ones"

# The Delphi unit, compiled by Free Pascal in Delphi mode for Linux, where
# it names libmorvane.so.1: the golden pages through its declaration. The
# link takes the build's libmorvane.so; the run loads the package's library.
pascal_dir=build/windows-kit/delphi
rm -rf "$pascal_dir" && mkdir -p "$pascal_dir/out"
if fpc -Mdelphi -Sew -vw -Fu"$kit_dir/delphi" -FU"$pascal_dir" -Flbuild/windows-linux/src \
     -o"$pascal_dir/golden_test" windows/delphi/golden_test.pas >"$pascal_dir/fpc.log" 2>&1; then
  LD_LIBRARY_PATH="$nuget_dir/runtimes/linux-x64/native" timeout 300 "$pascal_dir/golden_test" \
    "$cs_dir/pages" "$pascal_dir/out" || fail "the Delphi unit's test"
  python3 tests/packaging/golden_check.py tests/data/golden "$cs_dir/pages/pages.txt" "$pascal_dir/out" \
    "the Delphi unit" || fail "the Delphi unit's outputs differ from the golden ones"
else
  cat "$pascal_dir/fpc.log" >&2
  fail "the Delphi unit's test does not compile"
fi

timeout 60 wineserver -w || true
echo "windows: $count outputs compared for i686 and x86_64, $failures failed checks"
[ "$failures" -eq 0 ]
