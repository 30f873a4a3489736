# A named input that cannot be opened stops the run before any file is
# written (exit 3), however many other inputs the run has; the last of two
# names, not there and named as an image, is taken for a misplaced output.
cd "$OUT" || exit 1
cp "$FIX/small.png" in.png
expect 3 "morvane: */nothere.png: cannot open: No such file or directory" "$MORVANE" "$FIX/nothere.png" -o x.png
expect 3 "morvane: out.png: cannot open: No such file or directory; to write to it, give -o out.png" \
    "$MORVANE" in.png out.png
check test ! -e in-bw.png
expect 3 "morvane: OUT.JPG: cannot open: No such file or directory; to write to it, give -o OUT.JPG" \
    "$MORVANE" in.png OUT.JPG
# No suggestion: not an image's name, not the last name, three names, -o given.
expect 3 "morvane: out.txt: cannot open: No such file or directory" "$MORVANE" in.png out.txt
expect 3 "morvane: gone.png: cannot open: No such file or directory" "$MORVANE" gone.png in.png
expect 3 "morvane: out.tif: cannot open: No such file or directory" "$MORVANE" in.png "$FIX/small.pgm" out.tif
expect 3 "morvane: out.png: cannot open: No such file or directory" "$MORVANE" in.png out.png -o o/
# Every missing input of a batch is named; the folder -o names is not made.
expect 3 "morvane: gone.png: cannot open: No such file or directory
morvane: gone.tif: cannot open: No such file or directory" \
    "$MORVANE" in.png gone.png "$FIX/second.png" gone.tif -o batch/
check test ! -e batch
check test "$(find . -name '*-bw*' | wc -l)" -eq 0
