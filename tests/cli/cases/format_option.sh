# --format overrides the name and the input's family.
# exit: 0
run "$MORVANE" "$FIX/pages.tif" --format pbm -o "$OUT/out.img"
check test "$(head -c 2 "$OUT/out.img")" = "P4"
