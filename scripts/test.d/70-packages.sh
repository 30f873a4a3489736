#!/usr/bin/env bash
# The Debian packages: builds libmorvaneN, libmorvane-dev and morvane with
# `cpack -G DEB` from a build for /usr (build/packages-deb), fails on any
# lintian error, checks what each package holds (SONAME, shlibs and symbols
# files against the library's exports, headers, .pc, CMake files, the
# command's manual page), then installs them, builds a C consumer against the
# installed files with pkg-config and with CMake, runs `morvane --version`
# from the package and removes the packages again.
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
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DBUILD_TESTING=OFF -DMORVANE_BUILD_PYTHON=OFF -DMORVANE_BUILD_BENCH=OFF \
      -DMORVANE_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
arch=$(dpkg --print-architecture)
declare -A deb=(
  [runtime]="$build/${runtime}_${version}_$arch.deb"
  [dev]="$build/libmorvane-dev_${version}_$arch.deb"
  [cli]="$build/morvane_${version}_$arch.deb")
for package in "${deb[@]}"; do
  [ -f "$package" ] || { echo "cpack made no $package" >&2; exit 1; }
done

echo "-- lintian"
lintian --fail-on error "${deb[@]}" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian reports errors"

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
expect_files runtime "$libdir/libmorvane.so.$version" "$libdir/libmorvane.so.$major" \
  "/usr/share/doc/$runtime/copyright" "/usr/share/doc/$runtime/changelog.gz"
expect_files dev /usr/include/morvane.h /usr/include/morvane_version.h "$libdir/libmorvane.so" \
  "$libdir/pkgconfig/morvane.pc" "$libdir/cmake/Morvane/MorvaneConfig.cmake" \
  "$libdir/cmake/Morvane/MorvaneConfigVersion.cmake" /usr/share/doc/libmorvane-dev/copyright
expect_files cli /usr/bin/morvane /usr/share/man/man1/morvane.1.gz /usr/share/doc/morvane/copyright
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
listed=$(tail -n +2 <<<"$symbols" | awk '{ sub(/@Base$/, "", $1); print $1 }' | sort)
exported=$(nm -D --defined-only "$unpacked/runtime$libdir/libmorvane.so.$version" | awk '{ print $3 }' | sort)
[ "$listed" = "$exported" ] || fail "symbols file lists [$(echo $listed)], the library exports [$(echo $exported)]"
dpkg-deb -x "${deb[cli]}" "$unpacked/cli"
zcat "$unpacked/cli/usr/share/man/man1/morvane.1.gz" | grep -q -- 'contrast' ||
  fail "the manual page does not describe the options"
zcat "$unpacked/cli/usr/share/man/man1/morvane.1.gz" | grep -q "morvane $version" ||
  fail "the manual page does not show version $version"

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
