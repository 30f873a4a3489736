# Several inputs go to a folder; -j runs them in parallel; a damaged file
# fails alone, the others are written, and the exit code reports it. With
# standard error not a terminal (a file here), each file gets its line.
expect 4 "*morvane: */truncated.png: *
*morvane: 4 of 5 files binarized, 1 failed" \
    "$MORVANE" -j 3 "$FIX/small.png" "$FIX/second.png" "$FIX/truncated.png" "$FIX/third.png" \
    "$FIX/small.pgm" -o "$OUT/results"
check test -s "$OUT/results/small.png"
check test -s "$OUT/results/second.png"
check test -s "$OUT/results/third.png"
check test "$(head -c 2 "$OUT/results/small.pbm")" = "P4"
check test "$(ls -A "$OUT/results" | wc -l)" -eq 4
check test "$(grep -c ': 1 page, .* x .*, .* s, ok -> ' "$OUT/row.stderr")" -eq 4
check grep -q "^morvane: .*/third.png: 1 page, 90 x 120, auto contrast -*[0-9]*, [0-9.]* s, ok -> $OUT/results/third.png$" "$OUT/row.stderr"
