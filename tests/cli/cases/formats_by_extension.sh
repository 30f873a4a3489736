# The -o extension picks the writer: TIFF (little- or big-endian header) and PBM.
# exit: 0
run "$MORVANE" "$FIX/small.jpg" -o "$OUT/a.tif"
check grep -qaE '^(II\*|MM)' <(head -c 4 "$OUT/a.tif")
"$MORVANE" "$FIX/small.pgm" -o "$OUT/b.PBM" || status=1
check test "$(head -c 11 "$OUT/b.PBM")" = "$(printf 'P4\n200 150\n')"
# 150 rows of 25 bytes after the 11-byte header
check test "$(stat -c %s "$OUT/b.PBM")" -eq $((11 + 150 * 25))
