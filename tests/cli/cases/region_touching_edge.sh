# A region ending exactly at the last column and row is inside.
# exit: 0
run "$MORVANE" "$FIX/small.png" --region 100,100,100,50 -o "$OUT/x.pbm"
check test "$(head -c 10 "$OUT/x.pbm")" = "$(printf 'P4\n100 50\n')"
