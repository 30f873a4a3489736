# An output folder holding the input with the output's name: the input is kept.
# exit: 6
# stderr: morvane: */in.png: output */in.png would replace the input
cp "$FIX/small.png" "$OUT/in.png"
run "$MORVANE" "$OUT/in.png" -o "$OUT" --format png
check cmp -s "$OUT/in.png" "$FIX/small.png"
