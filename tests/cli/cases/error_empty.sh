# exit: 4
# stderr: morvane: */empty.png: the file is empty
run "$MORVANE" "$FIX/empty.png" -o "$OUT/x.png"
