# exit: 2
# stderr: morvane: --contrast 51 is outside -50 .. 50
run "$MORVANE" "$FIX/small.png" --contrast 51 -o "$OUT/x.png"
check test ! -e "$OUT/x.png"
