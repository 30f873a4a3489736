# exit: 2
# stderr: morvane: --region -1,0,10,10: X and Y must not be negative
run "$MORVANE" "$FIX/small.png" --region=-1,0,10,10 -o "$OUT/x.png"
