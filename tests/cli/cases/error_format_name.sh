# exit: 2
# stderr: morvane: --format gif: expected png, tiff, pdf or pbm
run "$MORVANE" "$FIX/small.png" --format gif
