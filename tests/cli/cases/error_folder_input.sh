# exit: 3
# stderr: morvane: *: is a folder, not an image file
run "$MORVANE" "$FIX" -o "$OUT/x.png"
