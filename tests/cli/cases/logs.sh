# -v: one line per file on standard error; -q: only errors; -V: the version.
cd "$OUT" || exit 1
expect 0 "morvane: */pages.tif: 3 pages, 200 x 150, auto contrast -[0-9]* -[0-9]* -[0-9]*, [0-9]*.[0-9][0-9] s, ok -> p.tif" \
    "$MORVANE" -v "$FIX/pages.tif" -o p.tif
expect 0 "morvane: -: 1 page, 200 x 150, * s, ok -> standard output" \
    bash -c '"$0" -v - -o - --format pbm <"$1" >/dev/null' "$MORVANE" "$FIX/small.png"
# A failure is its one line, with or without -v.
expect 3 "morvane: */missing.png: cannot open: No such file or directory" \
    "$MORVANE" -v "$FIX/missing.png" -o m.png
# -q: a batch with an error says the error only; without errors nothing.
expect 3 "morvane: */missing.png: cannot open: No such file or directory" \
    "$MORVANE" -q "$FIX/small.png" "$FIX/missing.png" -o out/
expect 0 "" "$MORVANE" -q "$FIX/small.png" "$FIX/second.png" -o out/
expect 2 "morvane: -q and -v contradict each other; give one" "$MORVANE" -q -v "$FIX/small.png"
expect 0 "" "$MORVANE" -V
check grep -qx "morvane [0-9]*.[0-9]*.[0-9]*" "$OUT/row.stdout"
