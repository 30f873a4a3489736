# Two inputs that would share an output name: the second is refused.
# exit: 6
# stderr: morvane: */small.jpg: output */small.png is already the output of */small.png
# stderr: morvane: 1 of 2 files binarized, 1 failed
run "$MORVANE" -j 2 "$FIX/small.png" "$FIX/small.jpg" --format png -o "$OUT/"
