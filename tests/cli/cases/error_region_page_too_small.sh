# A page under 5 x 5 cannot be binarized at all.
# exit: 5
# stderr: morvane: */tiny.png: the page is 4 x 4 pixels, under the smallest region of 5 x 5
run "$MORVANE" "$FIX/tiny.png" -o "$OUT/x.png"
