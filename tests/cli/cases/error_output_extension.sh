# exit: 2
# stderr: morvane: -o *x.bmp: cannot tell the output format; name it .png, .tif, .pdf or .pbm, or give --format
run "$MORVANE" "$FIX/small.png" -o "$OUT/x.bmp"
