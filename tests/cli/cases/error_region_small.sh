# exit: 2
# stderr: morvane: --region 0,0,4,10: the region must be at least 5 x 5 pixels
run "$MORVANE" "$FIX/small.png" --region 0,0,4,10 -o "$OUT/x.png"
