# exit: 5
# stderr: morvane: */small.png: region 100,100,101,10 is outside the image (200 x 150)
run "$MORVANE" "$FIX/small.png" --region 100,100,101,10 -o "$OUT/x.png"
check test ! -e "$OUT/x.png"
