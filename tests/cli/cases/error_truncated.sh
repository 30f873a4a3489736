# A truncated file is refused whole: no output file, not even a partial one.
# exit: 4
# stderr: morvane: */truncated.png: truncated PNG: the data ends before the image does
run "$MORVANE" "$FIX/truncated.png" -o "$OUT/x.png"
check test -z "$(ls -A "$OUT" | grep -v -e '^stdout$' -e '^stderr$')"
