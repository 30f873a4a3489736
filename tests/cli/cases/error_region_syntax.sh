# exit: 2
# stderr: morvane: --region 1,2,3: expected X,Y,W,H (four integers)
run "$MORVANE" "$FIX/small.png" --region 1,2,3 -o "$OUT/x.png"
