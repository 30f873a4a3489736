# -n skips an input whose output exists (resuming a batch), exit 0; without
# it the output is replaced.
cd "$OUT" || exit 1
"$MORVANE" -q "$FIX/small.png" "$FIX/second.png" -o out/ || status=1
printf 'old' >out/third.png
# -q: nothing on standard error; the two there and the one planted stay.
expect 0 "" \
    "$MORVANE" -n "$FIX/small.png" "$FIX/second.png" "$FIX/third.png" "$FIX/small.pgm" -o out/ -j 1 -q
check test "$(ls out | wc -l)" -eq 4
rm out/small.pbm 2>/dev/null
expect 0 "morvane: */small.png: skipped, out/small.png exists
morvane: */second.png: skipped, out/second.png exists
morvane: */third.png: skipped, out/third.png exists
morvane: */small.pgm: 1 page, 200 x 150, * s, ok -> out/small.pbm
morvane: 1 of 4 files binarized, 3 skipped (output exists)" \
    "$MORVANE" -n -v -j 1 "$FIX/small.png" "$FIX/second.png" "$FIX/third.png" "$FIX/small.pgm" -o out/
check test "$(cat out/third.png)" = old
# One input: skipped says so.
expect 0 "morvane: 0 of 1 files binarized, 1 skipped (output exists)" "$MORVANE" -n "$FIX/third.png" -o out/third.png
check test "$(cat out/third.png)" = old
# ... also named through a folder not made yet and "..".
expect 0 "morvane: 0 of 1 files binarized, 1 skipped (output exists)" \
    "$MORVANE" -n "$FIX/third.png" -o out/nosuch/../third.png
check test "$(cat out/third.png)" = old
check test ! -e out/nosuch
# A PNG set counts as there when any page of it is.
"$MORVANE" "$FIX/pages.tif" -o set.png || status=1
rm set-1.png set-3.png
expect 0 "morvane: 0 of 1 files binarized, 1 skipped (output exists)" "$MORVANE" -n "$FIX/pages.tif" -o set.png
check test ! -e set-1.png
# Without -n the existing output is replaced.
expect 0 "" "$MORVANE" "$FIX/third.png" -o out/third.png
check cmp -s -n 8 out/third.png <(printf '\x89PNG\r\n\x1a\n')
# A stream output is never skipped.
expect 0 "" "$MORVANE" -n "$FIX/small.png" -o /dev/null
