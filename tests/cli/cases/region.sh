# --region X,Y,W,H cuts the output to W x H.
# exit: 0
run "$MORVANE" "$FIX/small.png" --region 10,20,37,41 -o "$OUT/r.pbm"
check test "$(head -c 9 "$OUT/r.pbm")" = "$(printf 'P4\n37 41\n')"
