#!/usr/bin/env bash
# Runs one case of the command's tests: run_case.sh CASE MORVANE FIXTURES
#
# A case is a bash file. Its header gives what to expect:
#   # exit: N            the exit code of the command it runs (default 0)
#   # stderr: PATTERN    one line per expected stderr line, in order; bash
#                        glob patterns; with none, stderr must be empty
# Its body calls `run COMMAND...` once (the command under test, its stdout and
# stderr kept in $OUT/stdout and $OUT/stderr) and `check TEST...` for each
# condition afterwards. $MORVANE is the tool, $FIX the fixtures folder and
# $OUT an empty folder of the case's own.
#
# A table case instead calls `expect CODE PATTERN COMMAND...` once per row:
# the row's command must exit with CODE and its stderr match the glob
# PATTERN ("" for none); the header then expects nothing. A table case that
# must drive the command itself (in the background, say) calls `rows_done`.
set -u
case_file=$1
export MORVANE=$2 FIX=$3
OUT=$(mktemp -d)
export OUT
trap 'rm -rf "$OUT"' EXIT

expected_exit=$(sed -n 's/^# exit: *//p' "$case_file" | head -n1)
expected_exit=${expected_exit:-0}
mapfile -t patterns < <(sed -n 's/^# stderr: //p' "$case_file")

status=0
ran=0
actual_exit=
run() {
    ran=1
    "$@" >"$OUT/stdout" 2>"$OUT/stderr" </dev/null
    actual_exit=$?
}
table=0
expect() {
    local code=$1 pattern=$2 got
    shift 2
    ran=1 table=1
    "$@" >"$OUT/row.stdout" 2>"$OUT/row.stderr" </dev/null
    got=$?
    local text
    text=$(cat "$OUT/row.stderr")
    if [ "$got" != "$code" ]; then
        echo "FAILED row: $* exited $got, expected $code" >&2
        status=1
    fi
    # shellcheck disable=SC2053
    if [[ "$text" != $pattern ]]; then
        echo "FAILED row: $*" >&2
        echo "    stderr: '$text'" >&2
        echo "  expected: '$pattern'" >&2
        status=1
    fi
}
rows_done() { ran=1 table=1; }
check() {
    if ! "$@"; then
        echo "FAILED check: $*" >&2
        status=1
    fi
}
# shellcheck disable=SC1090
source "$case_file"

if [ "$ran" -ne 1 ]; then echo "the case never calls run" >&2; exit 1; fi
if [ "$table" -eq 1 ]; then exit "$status"; fi
if [ "$actual_exit" != "$expected_exit" ]; then
    echo "exit code $actual_exit, expected $expected_exit" >&2
    status=1
fi
mapfile -t lines <"$OUT/stderr"
if [ "${#lines[@]}" -ne "${#patterns[@]}" ]; then
    echo "stderr has ${#lines[@]} lines, expected ${#patterns[@]}" >&2
    status=1
fi
for i in "${!patterns[@]}"; do
    # shellcheck disable=SC2053
    if [[ "${lines[$i]:-}" != ${patterns[$i]} ]]; then
        echo "stderr line $((i + 1)): '${lines[$i]:-}'" >&2
        echo "        expected: '${patterns[$i]}'" >&2
        status=1
    fi
done
if [ "$status" -ne 0 ]; then
    echo "--- stdout"; cat "$OUT/stdout"; echo "--- stderr"; cat "$OUT/stderr"
fi
exit "$status"
