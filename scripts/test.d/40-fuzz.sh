#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz, or MORVANE_FUZZ_BUILD) and runs each one for a bounded time
# (MORVANE_FUZZ_SECONDS, default 60) from its seed corpus, after replaying its
# regression cases. Fails on any crash, leak or sanitizer report; the input
# that caused it is copied to fuzz/regressions/<harness>/ to be committed with
# the fix.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
bash scripts/install-deps.sh fuzz
seconds=${MORVANE_FUZZ_SECONDS:-60}
build=${MORVANE_FUZZ_BUILD:-build/fuzz}
mkdir -p "$(dirname "$build")"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DMORVANE_SANITIZE=ON -DMORVANE_BUILD_FUZZ=ON -DMORVANE_WERROR=ON -DBUILD_TESTING=OFF \
  -DMORVANE_BUILD_PYTHON=OFF -DMORVANE_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
harnesses=$(cat "$build/fuzz/harnesses.txt")
targets=()
for h in $harnesses; do targets+=("fuzz_$h"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
summary=()
for h in $harnesses; do
  exe="$build/fuzz/fuzz_$h"
  regressions="fuzz/regressions/$h"
  work="$build/work/$h"
  artifacts="$build/artifacts/$h/"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts" "$regressions"
  log="$build/$h.log"

  cases=$(find "$regressions" -type f ! -name '.*' | sort)
  if [ -n "$cases" ]; then
    echo "-- $h: replaying $(echo "$cases" | wc -l) regression cases"
    # shellcheck disable=SC2086
    "$exe" -runs=1 $cases >"$log.regressions" 2>&1 || { tail -40 "$log.regressions"; status=1; continue; }
  fi

  echo "-- $h: fuzzing for ${seconds}s"
  if "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=512 -max_len=16384 \
       -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$h" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    summary+=("$h: ${runs:-?} executions in ${seconds}s, corpus $(find "$work" -type f | wc -l) new + $(find "fuzz/corpus/$h" -type f | wc -l) seeds")
  else
    tail -60 "$log"
    for crash in "$artifacts"*; do
      [ -f "$crash" ] || continue
      cp "$crash" "$regressions/"
      echo "!! $h: failing input kept as $regressions/$(basename "$crash")"
    done
    summary+=("$h: FAILED (log $log)")
    status=1
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
