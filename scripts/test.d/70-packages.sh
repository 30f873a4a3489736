#!/usr/bin/env bash
# The Debian packages: builds libmorvaneN, libmorvane-dev and morvane and
# their -dbgsym packages with `cpack -G DEB` from a build for /usr with
# Debian's hardening flags (build/packages-deb), fails on any lintian error
# or warning and on lintian's hardening notes, checks what each package holds
# (SONAME, shlibs and symbols files against the library's exports, headers,
# .pc, CMake files, the command's manual page, the licence, notices and
# changelog, the debug information apart by build ID), then installs them,
# builds a C consumer against the installed files with pkg-config and with
# CMake, holds the packaged command and the packaged C example to the golden
# outputs, runs `morvane --version` from the package and removes the
# packages again.
#
# They are installed with dpkg into a staging root (dpkg --root), which
# leaves the machine as it was; with CI=true as root (a throwaway machine)
# or MORVANE_PACKAGE_INSTALL=system, into the machine itself with dpkg -i
# and dpkg --purge. Needs the packages of scripts/packages/packaging.txt.
source "$(dirname "${BASH_SOURCE[0]}")/lib/suite.bash"

require_tools packaging cpack lintian help2man dpkg-deb dpkg-shlibdeps pkg-config readelf
version=$(project_version)
major=${version%%.*}
runtime=libmorvane$major

build=build/packages-deb
echo "-- building the packages ($build)"
# Debian's flags, as a package build gets them: -g for the -dbgsym packages,
# the hardening set (fortify, stack protector, relro, bindnow). Given on the
# command line, so that a build folder configured before takes them too; the
# project's own flags (-ffp-contract=off, -O3) come after them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DBUILD_TESTING=OFF -DMORVANE_BUILD_PYTHON=OFF -DMORVANE_BUILD_BENCH=OFF \
      -DMORVANE_BUILD_FUZZ=OFF -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB >/dev/null)
arch=$(dpkg --print-architecture)
declare -A deb=(
  [runtime]="$build/${runtime}_${version}_$arch.deb"
  [dev]="$build/libmorvane-dev_${version}_$arch.deb"
  [cli]="$build/morvane_${version}_$arch.deb")
declare -A dbgsym=(
  [runtime]="$build/${runtime}-dbgsym_${version}_$arch.ddeb"
  [cli]="$build/morvane-dbgsym_${version}_$arch.ddeb")
for package in "${deb[@]}" "${dbgsym[@]}"; do
  [ -f "$package" ] || { echo "cpack made no $package" >&2; exit 1; }
done
[ ! -e "$build/libmorvane-dev-dbgsym_${version}_$arch.ddeb" ] ||
  fail "a -dbgsym package for libmorvane-dev, which holds no binary"

echo "-- lintian"
# Errors and warnings fail (the ldconfig calls of cpack's maintainer scripts
# were one), and so do the hardening notes, which lintian gives as info.
report=$(lintian -I --fail-on warning "${deb[@]}" "${dbgsym[@]}" 2>&1) || fail "lintian reports warnings or errors"
report=$(grep -v 'running with root privileges' <<<"$report" || true)
[ -z "$report" ] || echo "$report"
grep -E ': hardening-' <<<"$report" && fail "lintian finds hardening flags missing"

echo "-- package contents"
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
control() { dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
expect_files() {  # package, files...
  local package=$1 list; shift
  list=$(contents "${deb[$package]}")
  for file in "$@"; do
    grep -qx -- "$file" <<<"$list" || fail "$package package lacks $file"
  done
}
doc_files() {  # package name: what every package carries in its doc folder
  local doc
  for doc in copyright changelog.gz CHANGELOG.md.gz THIRD_PARTY_NOTICES.gz; do
    echo "/usr/share/doc/$1/$doc"
  done
}
expect_files runtime "$libdir/libmorvane.so.$version" "$libdir/libmorvane.so.$major" \
  $(doc_files "$runtime")
expect_files dev /usr/include/morvane.h /usr/include/morvane_version.h "$libdir/libmorvane.so" \
  "$libdir/pkgconfig/morvane.pc" "$libdir/cmake/Morvane/MorvaneConfig.cmake" \
  "$libdir/cmake/Morvane/MorvaneConfigVersion.cmake" $(doc_files libmorvane-dev) \
  /usr/share/doc/libmorvane-dev/examples/binarize_pgm.c
expect_files cli /usr/bin/morvane /usr/share/man/man1/morvane.1.gz $(doc_files morvane) \
  /usr/share/doc/morvane/cli.md.gz
# The runtime package holds the library and nothing to build with; the
# command's package none of the library's files.
contents "${deb[runtime]}" | grep -E '\.h$|/libmorvane\.so$|\.pc$|\.cmake$' &&
  fail "the runtime package holds development files"
contents "${deb[cli]}" | grep -E 'libmorvane|/include/' && fail "the command's package holds library files"
[ "$(dpkg-deb -f "${deb[dev]}" Depends)" = "$runtime (= $version)" ] ||
  fail "libmorvane-dev depends on '$(dpkg-deb -f "${deb[dev]}" Depends)', not '$runtime (= $version)'"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "${deb[runtime]}" "$unpacked/runtime"
soname=$(readelf -d "$unpacked/runtime$libdir/libmorvane.so.$version" |
         sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libmorvane.so.$major" ] || fail "SONAME is '$soname', not libmorvane.so.$major"
[ "$(control "${deb[runtime]}" shlibs)" = "libmorvane $major $runtime (>= $version)" ] ||
  fail "shlibs file is '$(control "${deb[runtime]}" shlibs)'"
# The symbols file lists exactly what the library exports.
symbols=$(control "${deb[runtime]}" symbols)
[ "$(head -1 <<<"$symbols")" = "libmorvane.so.$major $runtime #MINVER#" ] ||
  fail "symbols file starts '$(head -1 <<<"$symbols")'"
grep -qx '\* Build-Depends-Package: libmorvane-dev' <<<"$symbols" ||
  fail "symbols file names no Build-Depends-Package"
listed=$(tail -n +2 <<<"$symbols" | grep -v '^\*' | awk '{ sub(/@Base$/, "", $1); print $1 }' | sort)
exported=$(nm -D --defined-only "$unpacked/runtime$libdir/libmorvane.so.$version" | awk '{ print $3 }' | sort)
[ "$listed" = "$exported" ] || fail "symbols file lists [$(echo $listed)], the library exports [$(echo $exported)]"
dpkg-deb -x "${deb[cli]}" "$unpacked/cli"
zcat "$unpacked/cli/usr/share/man/man1/morvane.1.gz" | grep -q -- 'contrast' ||
  fail "the manual page does not describe the options"
zcat "$unpacked/cli/usr/share/man/man1/morvane.1.gz" | grep -q "morvane $version" ||
  fail "the manual page does not show version $version"
for section in '"EXIT STATUS"' EXAMPLES ENVIRONMENT FILES '"SEE ALSO"'; do
  zcat "$unpacked/cli/usr/share/man/man1/morvane.1.gz" | grep -qx ".SH $section" ||
    fail "the manual page has no $section section"
done
zcat "$unpacked/cli/usr/share/man/man1/morvane.1.gz" | grep -qF '/usr/share/doc/morvane/cli.md.gz' ||
  fail "the manual page does not name the installed reference"
dpkg-deb -x "${deb[dev]}" "$unpacked/dev"

# The licence: MIT in every package's copyright file, the notices and the
# changelog as shipped, and the terms of the command binary as a whole.
for package in runtime dev cli; do
  name=$(dpkg-deb -f "${deb[$package]}" Package)
  doc="$unpacked/$package/usr/share/doc/$name"
  [ -d "$doc" ] || dpkg-deb -x "${deb[$package]}" "$unpacked/$package"
  cmp -s "$doc/copyright" cmake/debian/copyright || fail "$name: copyright is not cmake/debian/copyright"
  zcat "$doc/THIRD_PARTY_NOTICES.gz" | cmp -s - THIRD_PARTY_NOTICES || fail "$name: THIRD_PARTY_NOTICES differs"
  zcat "$doc/CHANGELOG.md.gz" | cmp -s - CHANGELOG.md || fail "$name: CHANGELOG.md differs"
done
copyright="$unpacked/runtime/usr/share/doc/$runtime/copyright"
grep -qx 'License: MIT' "$copyright" || fail "the copyright file has no MIT licence paragraph"
grep -q '^ binary /usr/bin/morvane as a whole is distributed under the terms of the$' "$copyright" ||
  fail "the copyright file does not give the terms of /usr/bin/morvane as a whole"
# Every library the command loads is named in the copyright file.
for needed in $(readelf -d "$unpacked/cli/usr/bin/morvane" | sed -n 's/.*(NEEDED).*\[lib\([a-z+]*\).*/\1/p'); do
  case "$needed" in c | m | gcc_s | stdc++) continue ;; esac
  grep -qi "lib$needed" "$copyright" || fail "the copyright file does not name lib$needed, which the command loads"
done
[ "$(head -1 CHANGELOG.md)" = "# Changelog" ] && grep -q "^## \[$version\] - " CHANGELOG.md ||
  fail "CHANGELOG.md has no entry for $version"
zcat "$unpacked/cli/usr/share/doc/morvane/cli.md.gz" | cmp -s - docs/cli.md || fail "cli.md differs from docs/cli.md"

# Debug information apart: each binary stripped of it, and its -dbgsym
# package holding it under the binary's build ID.
# (grep -c reads all of readelf's output: grep -q would stop early, and the
# SIGPIPE readelf then gets fails the pipeline under pipefail.)
has_section() { readelf -S "$1" 2>/dev/null | grep -c -- "$2" >/dev/null; }
declare -A binary=([runtime]="$libdir/libmorvane.so.$version" [cli]=/usr/bin/morvane)
for package in runtime cli; do
  file="$unpacked/$package${binary[$package]}"
  has_section "$file" '\.debug_info' && fail "${binary[$package]} still holds its debug information"
  id=$(readelf -n "$file" 2>/dev/null | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -n "$id" ] || { fail "${binary[$package]} has no build ID"; continue; }
  dpkg-deb -x "${dbgsym[$package]}" "$unpacked/$package-dbgsym"
  debug="$unpacked/$package-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [ -f "$debug" ] || { fail "$(basename "${dbgsym[$package]}") lacks .build-id/${id:0:2}/${id:2}.debug"; continue; }
  has_section "$debug" '\.debug_info' || fail "$debug holds no debug information"
  has_section "$file" '\.gnu_debuglink' || fail "${binary[$package]} has no debug link"
done

# The licence as an SPDX expression: in the CMake package (the variable and
# the imported target's property) and in cpack's metadata.
cmake_dir="$unpacked/dev$libdir/cmake/Morvane"
grep -qx 'set(Morvane_SPDX_LICENSE "MIT")' "$cmake_dir/MorvaneConfig.cmake" &&
  grep -qx '  SPDX_LICENSE "MIT"' "$cmake_dir/MorvaneTargets.cmake" ||
  fail "the CMake package does not carry the licence MIT"
grep -qx 'set(CPACK_RPM_PACKAGE_LICENSE "MIT")' "$build/CPackConfig.cmake" ||
  fail "cpack's metadata does not carry the licence MIT"

# pkg-config: the packaged morvane.pc names the system folders themselves.
pc_unpacked="$unpacked/dev$libdir/pkgconfig"
shown=$(PKG_CONFIG_PATH="$pc_unpacked" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 pkg-config --cflags morvane | xargs)
[ "$shown" = "-I/usr/include" ] || fail "pkg-config --cflags morvane prints '$shown', not '-I/usr/include'"
shown=$(PKG_CONFIG_PATH="$pc_unpacked" pkg-config --libs morvane | xargs)
[ "$shown" = "-lmorvane" ] || fail "pkg-config --libs morvane prints '$shown', not '-lmorvane'"

echo "-- the staged DESTDIR install of the same build (multiarch library folder)"
bash tests/packaging/install_and_consume.sh "$root" "$build" || fail "install and consume ($build)"

mode=${MORVANE_PACKAGE_INSTALL:-staged}
if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then mode=system; fi
packages=("$runtime" libmorvane-dev morvane)
if [ "$mode" = system ]; then
  echo "-- installing the packages into the machine (dpkg -i), then purging them"
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  # Whatever happens below, the machine is left without them.
  trap 'dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$unpacked"' EXIT
  dpkg -i "${deb[@]}" >/dev/null || fail "dpkg -i"
  installed=/usr
  dpkg_root=()
  query_root=()
else
  echo "-- installing the packages into a staging root (dpkg --root), then purging them"
  stage="$unpacked/root"
  mkdir -p "$stage/var/lib/dpkg/info" "$stage/var/lib/dpkg/updates"
  touch "$stage/var/lib/dpkg/status" "$stage/var/lib/dpkg/available"
  # The staging root has no other package, so dpkg is told to ignore the
  # dependencies; each one must be installed on this machine instead.
  for package in "${deb[@]}"; do
    dpkg-deb -f "$package" Depends | tr ',' '\n' | awk '{ print $1 }' | while read -r dependency; do
      case "$dependency" in "$runtime" | libmorvane-dev | morvane) continue ;; esac
      dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q 'install ok installed' ||
        echo "FAIL: $(basename "$package") depends on $dependency, which this machine lacks" >&2
    done
  done 2>&1 | grep FAIL >&2 && fail "dependencies that Debian does not satisfy here"
  dpkg_root=(--root="$stage" --force-script-chrootless --force-depends --log=/dev/null)
  query_root=(--root="$stage")
  dpkg "${dpkg_root[@]}" -i "${deb[@]}" >/dev/null 2>"$unpacked/dpkg.log" ||
    { cat "$unpacked/dpkg.log" >&2; fail "dpkg --root -i"; }
  installed=$stage/usr
fi
for package in "${packages[@]}"; do
  [ "$(dpkg-query "${query_root[@]}" -W -f='${Status}' "$package" 2>/dev/null)" = "install ok installed" ] ||
    fail "$package is not installed"
done
shown=$(LD_LIBRARY_PATH="$installed/lib/$multiarch" "$installed/bin/morvane" --version) ||
  fail "the packaged morvane does not run"
[ "$shown" = "morvane $version" ] || fail "the packaged morvane --version shows '$shown'"
bash tests/packaging/install_and_consume.sh "$root" --tree package "$installed" ||
  fail "a consumer of the installed packages"

# Built with Debian's flags, the packaged library and command give the
# golden outputs: the command itself, and the C example of libmorvane-dev
# built against the installed package.
echo "-- the golden pages through the packaged command and the packaged C example"
golden="$unpacked/golden"
bash tests/packaging/golden_pages.sh "$root" "$build/include" "$golden"
if [ "$installed" = /usr ]; then sysroot=""; else sysroot=${installed%/usr}; fi
example_flags=$(PKG_CONFIG_PATH="$installed/lib/$multiarch/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$sysroot" \
                pkg-config --cflags --libs morvane)
# The example as the package holds it (a machine may keep dpkg from
# installing /usr/share/doc), built against the installed files.
# shellcheck disable=SC2086  # the flags are words
cc -std=c11 -Wall -Wextra -Werror -O2 "$unpacked/dev/usr/share/doc/libmorvane-dev/examples/binarize_pgm.c" \
  $example_flags -o "$golden/binarize_pgm" || fail "the packaged C example does not build"
mkdir -p "$golden/command" "$golden/example"
while read -r name x y w h contrast; do
  LD_LIBRARY_PATH="$installed/lib/$multiarch" "$installed/bin/morvane" -q "$golden/$name.pgm" \
    --region "$x,$y,$w,$h" --contrast="$contrast" -o "$golden/command/$name.pbm" ||
    fail "the packaged command on $name"
  LD_LIBRARY_PATH="$installed/lib/$multiarch" "$golden/binarize_pgm" "$golden/$name.pgm" \
    "$golden/example/$name.pbm" "$contrast" "$x" "$y" "$w" "$h" || fail "the packaged C example on $name"
done <"$golden/pages.txt"
python3 tests/packaging/golden_check.py tests/data/golden "$golden/pages.txt" "$golden/command" \
  "packaged command" || fail "the packaged command's outputs differ from the golden ones"
python3 tests/packaging/golden_check.py tests/data/golden "$golden/pages.txt" "$golden/example" \
  "packaged C example" || fail "the packaged C example's outputs differ from the golden ones"
dpkg "${dpkg_root[@]}" --purge "${packages[@]}" >/dev/null || fail "dpkg --purge"
for package in "${packages[@]}"; do
  status=$(dpkg-query "${query_root[@]}" -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in "" | "unknown ok not-installed") ;;
    *) fail "$package is still '$status' after dpkg --purge" ;;
  esac
done
for file in "$libdir/libmorvane.so.$major" /usr/include/morvane.h /usr/bin/morvane; do
  [ ! -e "${installed%/usr}$file" ] || fail "$file is left after dpkg --purge"
done

echo "packages: ${#deb[@]} packages built, installed and removed ($mode), $failures failed checks"
[ "$failures" -eq 0 ]
