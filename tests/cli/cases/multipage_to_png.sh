# PNG holds one page: a 3-page input gives NAME-1.png .. NAME-3.png.
# exit: 0
run "$MORVANE" "$FIX/pages.tif" -o "$OUT/p.png"
check test -s "$OUT/p-1.png"
check test -s "$OUT/p-2.png"
check test -s "$OUT/p-3.png"
check test ! -e "$OUT/p.png"
