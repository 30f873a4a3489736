# exit: 2
# stderr: morvane: inputs is required (see --help)
run "$MORVANE" -o "$OUT/x.png"
