# --overlay writes a colour PNG of the whole page (colour type 2, 8 bits).
# exit: 0
run "$MORVANE" "$FIX/small.png" -o "$OUT/o.png" --overlay "$OUT/ov.png" --region 5,5,150,120
check test "$(od -An -tx1 -j16 -N10 "$OUT/ov.png" | tr -d ' \n')" = "000000c8000000960802"
