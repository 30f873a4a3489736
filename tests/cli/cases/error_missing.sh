# exit: 3
# stderr: morvane: */nothere.png: cannot open: No such file or directory
run "$MORVANE" "$FIX/nothere.png" -o "$OUT/x.png"
check test ! -e "$OUT/x.png"
