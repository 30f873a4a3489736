# Two inputs that would share an output name: the second is refused.
expect 6 "*morvane: */small.jpg: output */small.png is already the output of */small.png
*morvane: 1 of 2 files binarized, 1 failed" \
    "$MORVANE" -j 2 "$FIX/small.png" "$FIX/small.jpg" --format png -o "$OUT/"
