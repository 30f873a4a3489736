# A header declaring 100000 x 100000 pixels is refused before the page is allocated.
# exit: 4
# stderr: morvane: */huge.pgm: PNM declares 100000 x 100000 pixels, over the limit of 100000 per side and 1073741824 in all
run "$MORVANE" "$FIX/huge.pgm" -o "$OUT/x.png"
