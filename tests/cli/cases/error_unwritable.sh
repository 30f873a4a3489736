# The output's folder is a regular file: nothing can be written there.
# exit: 6
# stderr: morvane: */small.png: output */small.png/x.png: cannot write: Not a directory
run "$MORVANE" "$FIX/small.png" -o "$FIX/small.png/x.png"
