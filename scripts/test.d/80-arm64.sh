#!/usr/bin/env bash
# The library on 64-bit ARM Linux: cross-builds it, its core test suite
# (golden pages, end-to-end forms, allocation failures and the rest of
# morvane_tests) and the host of the Windows suite with g++-aarch64-linux-gnu,
# runs them under qemu-aarch64, and compares every output byte of the host
# with the same program built for x86-64. GoogleTest for the target is built
# here from Debian's sources (/usr/src/googletest) with the cross compiler.
# Exits non-zero on any difference or error.
#
# Needs the packages of scripts/packages/arm64.txt; installs nothing itself.
# Build folders: build/arm64-*.
source "$(dirname "${BASH_SOURCE[0]}")/lib/suite.bash"

require_tools arm64 aarch64-linux-gnu-g++ aarch64-linux-gnu-nm aarch64-linux-gnu-objdump qemu-aarch64
[ -f /usr/src/googletest/CMakeLists.txt ] ||
  { echo "missing /usr/src/googletest: run 'bash scripts/install-deps.sh arm64'" >&2; exit 1; }
toolchain="$root/cmake/toolchains/aarch64-linux-gnu.cmake"
# The emulator is named on each run: a machine need not have binfmt_misc.
arm64() { qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"; }

echo "-- GoogleTest for aarch64 (build/arm64-gtest)"
gtest_prefix="$root/build/arm64-gtest/prefix"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B build/arm64-gtest/build -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build build/arm64-gtest/build -j "$jobs" >/dev/null
  cmake --install build/arm64-gtest/build >/dev/null
fi

echo "-- cross-building the library, morvane_tests and the host (build/arm64)"
# Warnings are errors, as in the native builds: ARM's char is unsigned, and a
# conversion that is harmless on x86 may not be here.
options=(-DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_CLI=OFF -DMORVANE_BUILD_PYTHON=OFF
         -DMORVANE_BUILD_BENCH=OFF -DMORVANE_BUILD_FUZZ=OFF -DMORVANE_BUILD_DLL_REFERENCE=ON
         -DMORVANE_WERROR=ON)
cmake -S . -B build/arm64 "${options[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMORVANE_AARCH64_PREFIX="$gtest_prefix" \
      -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build build/arm64 -j "$jobs" --target morvane morvane_tests morvane_dll_reference >/dev/null
echo "-- the x86-64 reference (build/arm64-x86_64)"
cmake -S . -B build/arm64-x86_64 "${options[@]}" -DBUILD_TESTING=OFF >/dev/null
cmake --build build/arm64-x86_64 -j "$jobs" --target morvane_dll_reference >/dev/null

# What was built is ARM64 code, compiled without contracted multiply-adds:
# ARM has fused multiply-add instructions that GCC uses by default, and they
# round differently.
file_of() { aarch64-linux-gnu-objdump -f "$1" | sed -n 's/.*file format //p'; }
[ "$(file_of build/arm64/src/libmorvane.so)" = elf64-littleaarch64 ] || fail "libmorvane.so is not aarch64"
missing=$(grep '"command":' build/arm64/compile_commands.json | grep '/src/' |
          grep -vc -- ' -ffp-contract=off ' || true)
[ "$missing" = 0 ] || fail "$missing library sources compiled without -ffp-contract=off"
fused=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn build/arm64/src/libmorvane.so |
        grep -cE '\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\s' || true)
[ "$fused" = 0 ] || fail "$fused fused multiply-add instructions in libmorvane.so"
exports=$(aarch64-linux-gnu-nm -D --defined-only build/arm64/src/libmorvane.so | awk '{ print $3 }')
[ "$exports" = Table_Bina_Ex ] || fail "libmorvane.so exports [$(echo $exports)], not [Table_Bina_Ex]"

runs="$root/build/arm64-runs"
rm -rf "$runs" && mkdir -p "$runs/x86_64" "$runs/aarch64"

# Emulated code runs some 25 times slower: the tests are split into one
# shard per core, each test run once. The region of 2^31 pixels is left to
# the native suites (it alone would take minutes here): its address
# arithmetic is the same 64-bit arithmetic on both targets, and the
# extreme-stride cases that run here reach the same limits.
echo "-- morvane_tests under qemu-aarch64 ($jobs shards)"
pids=()
for ((shard = 0; shard < jobs; ++shard)); do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
    arm64 build/arm64/tests/morvane_tests --gtest_brief=1 --gtest_filter='-HugeRegion.*' \
    >"$runs/tests-$shard.log" 2>&1 &
  pids+=($!)
done
for ((shard = 0; shard < jobs; ++shard)); do
  if ! wait "${pids[$shard]}"; then
    cat "$runs/tests-$shard.log" >&2
    fail "morvane_tests under qemu-aarch64 (shard $shard)"
  fi
done
ran=$(cat "$runs"/tests-*.log | sed -n 's/^\[==========\] \([0-9]*\) tests.*/\1/p' | awk '{ n += $1 } END { print n }')

echo "-- the host under qemu-aarch64, against x86-64"
build/arm64-x86_64/windows/morvane_dll_reference "$runs/x86_64" >/dev/null || fail "x86-64 reference"
arm64 build/arm64/windows/morvane_dll_reference "$runs/aarch64" >/dev/null || fail "aarch64 host under qemu"
count=$(find "$runs/x86_64" -name '*.out' | wc -l)
[ "$count" -gt 0 ] || fail "the x86-64 reference wrote no outputs"
compare_runs "$runs/x86_64" "$runs/aarch64" aarch64

echo "arm64: ${ran:-0} tests run under qemu-aarch64, $count outputs compared with x86-64, $failures failed checks"
[ "$failures" -eq 0 ]
