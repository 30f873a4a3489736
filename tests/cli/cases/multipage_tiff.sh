# A 3-page TIFF gives a 3-page Group 4 TIFF by default, beside the input.
# exit: 0
cp "$FIX/pages.tif" "$OUT/scan.tif"
run "$MORVANE" "$OUT/scan.tif" --explain "$OUT/back.json"
check test -s "$OUT/scan-bw.tif"
# Read the result back: three pages of 200, 180 and 160 columns.
"$MORVANE" "$OUT/scan-bw.tif" -o "$OUT/again.tif" --explain "$OUT/again.json" || status=1
check test "$(grep -c '"page":' "$OUT/again.json")" -eq 3
check grep -q '"imageWidth": 160' "$OUT/again.json"
