# The image is written; the explain file cannot be, and the exit code says so.
# exit: 6
# stderr: morvane: */nofolder/e.json: cannot write: No such file or directory
run "$MORVANE" "$FIX/small.png" -o "$OUT/x.png" --explain "$OUT/nofolder/e.json"
check test -s "$OUT/x.png"
