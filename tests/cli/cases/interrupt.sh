# SIGINT, SIGTERM and SIGHUP in the middle of a run remove every temporary
# file before the command exits with 128 + the signal's number.
for row in INT:130 TERM:143 HUP:129; do
    sig=${row%:*} code=${row#*:}
    out="$OUT/$sig"
    mkdir -p "$out"
    "$MORVANE" -q "$FIX/big_pages.tif" -o "$out/r.tif" &
    pid=$!
    # Wait until the result is being written (its temporary file exists).
    for _ in $(seq 1 200); do
        [ -n "$(find "$out" -name '.*' -type f)" ] && break
        sleep 0.02
    done
    check test -n "$(find "$out" -name '.*' -type f)"
    kill -s "$sig" "$pid"
    wait "$pid"
    got=$?
    check test "$got" -eq "$code"
    check test -z "$(ls -A "$out")"
done
rows_done
