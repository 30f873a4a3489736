# A FIFO as input is read once, into memory: also when its pages must be
# counted first to name the PNG pages.
mkfifo "$OUT/in"
(cat "$FIX/pages.tif" >"$OUT/in" &)
expect 0 "" timeout 60 "$MORVANE" "$OUT/in" --format png -o "$OUT/p.png"
check test -s "$OUT/p-3.png"
(cat "$FIX/small.png" >"$OUT/in" &)
expect 0 "" timeout 60 "$MORVANE" "$OUT/in" -o "$OUT/s.pbm"
check test "$(stat -c %s "$OUT/s.pbm")" -eq $((11 + 150 * 25))
# Past the memory budget, a stream is refused.
expect 4 "morvane: /dev/urandom: more than 16 MB from a stream or device, over the memory budget" \
    "$MORVANE" /dev/urandom --memory 16 -o "$OUT/r.png"
expect 2 "morvane: --memory 15: expected at least 16 (MB)" "$MORVANE" "$FIX/small.png" --memory 15
